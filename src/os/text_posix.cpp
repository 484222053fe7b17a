// Text of the POSIX OS layer: native file names are UTF-8 and kept as stored.
#include <string.h>

#include "os/os.h"

void OsOemToAnsi(const char* in, char* out) {
    if (in != out) memmove(out, in, strlen(in) + 1);
}

void OsUtf8ToAnsi(const char* in, char* out, int32_t capacity) {
    size_t n = strlen(in);
    if (capacity <= 0) return;
    if (n >= (size_t)capacity) n = (size_t)capacity - 1;
    memmove(out, in, n);
    out[n] = 0;
}

// Native builds treat text as a single-byte code page.
int32_t OsIsLeadByte(uint8_t) { return 0; }
