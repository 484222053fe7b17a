# Writes OUT, a C++ file that holds the bytes of STUB as an array, or an empty
# array when STUB does not exist (mksfx then needs --stub). The file is
# rewritten only when its content changes, so a rebuild of mksfx follows a
# rebuild of the stub and nothing else.
if(EXISTS "${STUB}")
    file(READ "${STUB}" hex HEX)
    string(LENGTH "${hex}" len)
    math(EXPR size "${len} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
else()
    set(size 0)
    set(bytes "0")
endif()
set(text "// Generated from ${STUB} by embed_stub.cmake.\nextern const unsigned char mksfx_embedded_stub[] = {\n${bytes}\n};\nextern const unsigned long mksfx_embedded_stub_size = ${size}UL;\n")
if(EXISTS "${OUT}")
    file(READ "${OUT}" old)
    if(old STREQUAL text)
        return()
    endif()
endif()
file(WRITE "${OUT}" "${text}")
