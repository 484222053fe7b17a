// Text of the POSIX OS layer: native file names are UTF-8 and kept as stored
// (the code page conversions are in codepage_posix.cpp).
#include "os/os.h"

// Native builds treat text as a single-byte code page.
int32_t OsIsLeadByte(uint8_t) { return 0; }
