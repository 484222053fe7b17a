# The portable core and the ways it is built.
#
# The core is every source file in the folders of src/ except the platform
# files, whose names end in _win32.cpp or _posix.cpp, plus the OS layer of one
# platform (src/os/*_<platform>.cpp). A new folder under src/ joins it as it
# is. The other _win32.cpp files are the Windows program around the core: its
# entry, its runtime and the wizard (sfx_windows_program_sources).
#
#   sfx_add_core(NAME STATIC|OBJECT win32|posix [OPTIONS opt...] [DEFINITIONS def...]
#                [HOT_FILES regex HOT_OPTIONS opt...] [ONLY folder...])
#
# builds one flavour of the core as the library NAME: with the options every
# flavour has (the core uses neither exceptions nor RTTI), the flavour's own
# OPTIONS (for its files only) and DEFINITIONS (for whatever links it too, so
# that the headers read the same there). The files whose paths match
# HOT_FILES get HOT_OPTIONS after the others (STATIC only): a second flavour
# of the same files in the same folder cannot differ by source properties.
# ONLY keeps the files of those folders of src/ (and the OS layer): a part of
# the core that must build without the rest.

get_filename_component(SFX_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

function(sfx_core_sources out platform)
    set(folders ${ARGN})
    if(NOT folders)
        set(folders *)
    endif()
    list(TRANSFORM folders REPLACE "(.+)" "${SFX_SOURCE_ROOT}/src/\\1/*.cpp" OUTPUT_VARIABLE patterns)
    file(GLOB sources CONFIGURE_DEPENDS ${patterns})
    list(FILTER sources EXCLUDE REGEX "_(win32|posix)\\.cpp$")
    file(GLOB os_side CONFIGURE_DEPENDS ${SFX_SOURCE_ROOT}/src/os/*_${platform}.cpp)
    set(${out} ${sources} ${os_side} PARENT_SCOPE)
endfunction()

# The Windows program's own files; without the entry and the runtime (for a
# test program that brings the normal ones) when NO_ENTRY is given.
function(sfx_windows_program_sources out)
    cmake_parse_arguments(ARG "NO_ENTRY" "" "" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${SFX_SOURCE_ROOT}/src/*/*_win32.cpp)
    list(FILTER sources EXCLUDE REGEX "/src/os/")
    if(ARG_NO_ENTRY)
        list(FILTER sources EXCLUDE REGEX "/(winmain|runtime)_win32\\.cpp$")
    endif()
    set(${out} ${sources} PARENT_SCOPE)
endfunction()

function(sfx_add_core name type platform)
    cmake_parse_arguments(ARG "" "HOT_FILES" "OPTIONS;DEFINITIONS;HOT_OPTIONS;ONLY" ${ARGN})
    if(NOT platform MATCHES "^(win32|posix)$")
        message(FATAL_ERROR "sfx_add_core: platform is win32 or posix, not ${platform}")
    endif()
    sfx_core_sources(sources ${platform} ${ARG_ONLY})
    set(options -fno-exceptions -fno-rtti -Wall -Wextra ${ARG_OPTIONS})
    if(ARG_HOT_FILES)
        if(NOT type STREQUAL STATIC)
            message(FATAL_ERROR "sfx_add_core: HOT_FILES needs a STATIC library")
        endif()
        set(hot ${sources})
        list(FILTER hot INCLUDE REGEX "${ARG_HOT_FILES}")
        list(FILTER sources EXCLUDE REGEX "${ARG_HOT_FILES}")
        add_library(${name}_hot OBJECT ${hot})
        target_include_directories(${name}_hot PRIVATE ${SFX_SOURCE_ROOT}/src)
        target_compile_options(${name}_hot PRIVATE ${options} ${ARG_HOT_OPTIONS})
        target_compile_definitions(${name}_hot PRIVATE ${ARG_DEFINITIONS})
        list(APPEND sources $<TARGET_OBJECTS:${name}_hot>)
    endif()
    add_library(${name} ${type} ${sources})
    target_include_directories(${name} PUBLIC ${SFX_SOURCE_ROOT}/src)
    target_compile_options(${name} PRIVATE ${options})
    target_compile_definitions(${name} PUBLIC ${ARG_DEFINITIONS})
    # The core needs no library: its CRC-32 is its own (base/cipher.cpp).
    # Whatever uses zlib (the tests' reference writers, the benchmark) links it itself.
endfunction()
