# cmake -DMAP=<linker map> -P stub_link_check.cmake
#
# The stub is built with -mregparm=3 (cmake/stub_calls.h): a function of the
# C runtime or of libgcc called by the compiler would be given its arguments
# in registers and read them from the stack. The link map names every
# archive member the link took; of the system's libraries only the DLLs'
# import stubs and libgcc's stack probe (called with its size in EAX) may be
# among them.
file(STRINGS "${MAP}" lines REGEX "\\.a\\([^)]+\\)")
set(bad "")
foreach(line IN LISTS lines)
    string(REGEX MATCHALL "[^ /\\\\]+\\.a\\([^)]+\\)" members "${line}")
    foreach(member IN LISTS members)
        if(member MATCHES "^lib(kernel32|user32|gdi32|shell32|comctl32|comdlg32|advapi32|ole32)\\.a\\(" OR
           member STREQUAL "libgcc.a(_chkstk_ms.o)" OR member MATCHES "^objects\\.a\\(")
            continue()
        endif()
        list(APPEND bad "${member}")
    endforeach()
endforeach()
if(bad)
    list(REMOVE_DUPLICATES bad)
    message(FATAL_ERROR "The stub links code that takes its arguments on the stack, which its "
                        "calls (-mregparm=3) do not give it: ${bad}. Give the stub its own "
                        "version of it (src/app/runtime_win32.cpp).")
endif()
