// The few C++ runtime pieces the stub needs, so that it links with the C
// driver and no part of libstdc++. Allocation failure returns null (there are
// no exceptions); the one allocating caller checks the result.
#include "base/cipher.h"
#include <windows.h>

#include <new>

void* operator new(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size ? size : 1); }
void* operator new[](size_t size) { return HeapAlloc(GetProcessHeap(), 0, size ? size : 1); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return operator new(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return operator new(size); }

void operator delete(void* p) noexcept {
    if (p) HeapFree(GetProcessHeap(), 0, p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

// The copies, fills and lengths the compiler calls on its own (a loop it
// turns into a call, the window's slide in the Deflate decoder), with the stub's calling
// convention (cmake/stub_calls.h), in place of the C runtime's, which take
// their arguments on the stack. The string instructions are as fast as any
// loop on today's processors for the sizes at hand; memmove copies backwards
// only when the destination overlaps the source from above.
extern "C" void* memmove(void* dst, const void* src, size_t n) {
    char* d = (char*)dst;
    const char* s = (const char*)src;
    if ((size_t)(d - s) < n) {
        d += n - 1;
        s += n - 1;
        __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
    } else {
        __asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
    }
    return dst;
}
extern "C" void* memcpy(void* dst, const void* src, size_t n) {
    void* d = dst;
    __asm__ volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
    return dst;
}
extern "C" void* memset(void* dst, int c, size_t n) {
    void* d = dst;
    __asm__ volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(c) : "memory");
    return dst;
}
// A loop of this form the compiler would make a call to strlen again.
extern "C" __attribute__((optimize("no-tree-loop-distribute-patterns"))) size_t strlen(const char* s) {
    const char* p = s;
    while (*p) p++;
    return (size_t)(p - s);
}

// Called through a vtable slot of a pure virtual function, which a correct
// program never does.
extern "C" void __cxa_pure_virtual() { ExitProcess(3); }

// A self-extractor is run from folders anyone can write to (Downloads), and a
// library that is not a Known DLL (uxtheme, which user32 loads with the first
// window; what the folder browser brings in) is looked for beside the program
// first. SetDefaultDllDirectories (Windows 8, or 7 with update KB2533623)
// limits every later load to the system folder; without it, SetDllDirectory
// with an empty string at least takes the current folder out of the search.
static void RestrictLibrarySearch() {
    typedef BOOL(WINAPI * SetDefaultDllDirectoriesProc)(DWORD);
    SetDefaultDllDirectoriesProc setDefault = (SetDefaultDllDirectoriesProc)(void (*)())GetProcAddress(
        GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories");
    if (!setDefault || !setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) SetDllDirectoryA("");
}

// Process entry, in place of the C runtime's start-up: the stub needs no
// command line parsing, no static constructors and no stdio, so it calls
// WinMain directly and ends the process with its result.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);

extern "C" void __stdcall SfxEntry() {
    RestrictLibrarySearch();
    Crc32Prepare();              // no C runtime start-up computes it here
    ExitProcess((UINT)WinMain(GetModuleHandleA(NULL), NULL, GetCommandLineA(), SW_SHOWDEFAULT));
}
