// Code pages of the native build: 437 stands for the OEM code page (as
// Info-ZIP unzip reads the names of MS-DOS archives), unless the tool names
// another (OsPosixSetOemCodePage, through iconv), and 1252 for the ANSI code
// page of a western Windows system.
#include <errno.h>
#include <iconv.h>
#include <string.h>

#include "os/os.h"
#include "os/os_posix.h"

// The characters of bytes 0x80..0xFF, from the code pages' published tables.
// Code page 1252 leaves 81, 8D, 8F, 90 and 9D unassigned; Windows maps them
// to the C1 controls of the same value, and so does this table.
const uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

static const uint16_t kCp1252High[128] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

namespace {

// Appends code point c as UTF-8; 0 when it does not fit.
int32_t PutUtf8(uint32_t c, char* out, int32_t* len, int32_t capacity) {
    int32_t n = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    if (*len + n >= capacity) return 0;
    char* p = out + *len;
    if (n == 1) p[0] = (char)c;
    if (n == 2) p[0] = (char)(0xC0 | (c >> 6)), p[1] = (char)(0x80 | (c & 0x3F));
    if (n == 3) p[0] = (char)(0xE0 | (c >> 12)), p[1] = (char)(0x80 | ((c >> 6) & 0x3F)), p[2] = (char)(0x80 | (c & 0x3F));
    *len += n;
    return 1;
}

int32_t SingleByteToUtf8(const uint16_t* high, const char* in, char* out, int32_t capacity) {
    int32_t len = 0;
    for (const uint8_t* p = (const uint8_t*)in; *p; p++) {
        if (!PutUtf8(*p < 0x80 ? *p : high[*p - 0x80], out, &len, capacity)) {
            if (capacity > 0) out[0] = 0;
            return 0;
        }
    }
    if (capacity <= 0) return 0;
    out[len] = 0;
    return 1;
}

// The next code point of UTF-8 text (valid, as all text inside the program).
uint32_t NextCodePoint(const uint8_t** p) {
    uint32_t c = *(*p)++;
    int32_t more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (more) c &= 0x3F >> more;
    for (; more > 0 && (**p & 0xC0) == 0x80; more--) c = (c << 6) | (*(*p)++ & 0x3F);
    return c;
}

// The converter of the OEM code page the tool named; none: code page 437.
iconv_t oemConverter = (iconv_t)-1;

enum { kConvertedBadInput = -1, kConvertedTooLong = 0, kConverted = 1 };

// in (NUL-terminated) to UTF-8 through c.
int32_t IconvToUtf8(iconv_t c, const char* in, char* out, int32_t capacity) {
    if (capacity <= 0) return kConvertedTooLong;
    iconv(c, nullptr, nullptr, nullptr, nullptr);   // the initial shift state
    char* src = const_cast<char*>(in);
    size_t srcLeft = strlen(in), dstLeft = (size_t)capacity - 1;
    char* dst = out;
    size_t r = iconv(c, &src, &srcLeft, &dst, &dstLeft);
    if (r != (size_t)-1) r = iconv(c, nullptr, nullptr, &dst, &dstLeft);
    if (r == (size_t)-1) {
        out[0] = 0;
        return errno == E2BIG ? kConvertedTooLong : kConvertedBadInput;
    }
    *dst = 0;
    return kConverted;
}

}  // namespace

int32_t OsPosixSetOemCodePage(const char* name) {
    if (!name || !*name) {
        if (oemConverter != (iconv_t)-1) iconv_close(oemConverter);
        oemConverter = (iconv_t)-1;
        return 1;
    }
    iconv_t c = iconv_open("UTF-8", name);
    if (c == (iconv_t)-1) return 0;
    // Names need ASCII as it is (separators, dots, the letters of reserved
    // names): a code page that makes another character of a byte below 0x80
    // (UTF-16, or strict Shift_JIS with its yen sign at 0x5C) cannot be the
    // OEM code page of a ZIP.
    char ascii[128], back[4 * 128];
    for (int32_t i = 1; i < 128; i++) ascii[i - 1] = (char)i;
    ascii[127] = 0;
    if (IconvToUtf8(c, ascii, back, sizeof back) != kConverted || strcmp(ascii, back) != 0) {
        iconv_close(c);
        return 0;
    }
    if (oemConverter != (iconv_t)-1) iconv_close(oemConverter);
    oemConverter = c;
    return 1;
}

int32_t OsOemToUtf8(const char* in, char* out, int32_t capacity) {
    if (oemConverter == (iconv_t)-1) return SingleByteToUtf8(kCp437High, in, out, capacity);
    // A name with bytes the named code page does not define (a name of
    // another code page among them) is read in code page 437, so that it
    // still has one.
    int32_t r = IconvToUtf8(oemConverter, in, out, capacity);
    return r == kConvertedBadInput ? SingleByteToUtf8(kCp437High, in, out, capacity) : r;
}

int32_t OsAnsiToUtf8(const char* in, char* out, int32_t capacity) {
    return SingleByteToUtf8(kCp1252High, in, out, capacity);
}

int32_t OsPosixFromUtf8(const uint16_t* high, const char* in, char* out, int32_t capacity) {
    int32_t len = 0;
    for (const uint8_t* p = (const uint8_t*)in; *p;) {
        uint32_t c = NextCodePoint(&p);
        int32_t b = c < 0x80 ? (int32_t)c : -1;
        for (int32_t i = 0; b < 0 && i < 128; i++)
            if (high[i] == c) b = 0x80 + i;
        if (b < 0 || len + 1 >= capacity) {
            if (capacity > 0) out[0] = 0;
            return 0;
        }
        out[len++] = (char)b;
    }
    if (capacity <= 0) return 0;
    out[len] = 0;
    return 1;
}

int32_t OsUtf8ToAnsi(const char* in, char* out, int32_t capacity) {
    return OsPosixFromUtf8(kCp1252High, in, out, capacity);
}
