// Read first by every C++ file of the stub (-include), which is built with
// -mregparm=3: its own functions take their first three arguments in
// registers, which drops the argument stores at each call and the loads
// from the stack in each function (3.7 KiB of code). Only what the system
// calls or is called through keeps the stack: every Win32 function, and
// every callback the system calls (window and dialog procedures, the thread
// of the closers, the entry), is declared __stdcall, which means "no
// argument in a register" here. __cdecl keeps the registers, as the
// compiler's own calls to memmove, memcpy, memset and strlen (a loop it
// turns into one, a copy of a record) have them whatever the declaration
// says: those are the stub's own (src/app/runtime_win32.cpp), and nothing
// else of the C runtime or of libgcc (its 64-bit division) may be linked,
// since it takes its arguments on the stack (cmake/stub_link_check.cmake).
#undef __stdcall
#undef _stdcall
#define __stdcall __attribute__((__stdcall__, __regparm__(0)))
#define _stdcall __stdcall
