// Names Windows would not take as they stand. A component whose base name
// (before its first dot, trailing spaces removed) is a device name opens the
// device in any folder and with any extension: COM1.txt writes to the serial
// port, nul.txt into nothing. Trailing dots and spaces of a component are
// dropped by Windows, so "a." would replace "a". Such components are
// extracted under a changed name, as 7-Zip does: the device name gets a '_'
// in front ("_COM1.txt"), each trailing dot or space becomes '_' ("a_").
#include "extract/extract.h"
#include "base/text.h"

static uint8_t Upper(uint8_t c) { return c >= 'a' && c <= 'z' ? (uint8_t)(c - 32) : c; }

// 1 when s[0..n) (UTF-8) names a device in any case: CON, PRN, AUX, NUL,
// CONIN$, CONOUT$, and COM and LPT with a digit 0-9 or a superscript digit
// (U+00B9, U+00B2, U+00B3, which Windows documents as reserved there too).
static int32_t IsDeviceName(const char* s, int32_t n) {
    static const char kDevices[] = "CON\0PRN\0AUX\0NUL\0CONIN$\0CONOUT$\0COM\1\0LPT\1\0";
    for (const char* d = kDevices; *d; d += TextLength(d) + 1) {
        int32_t len = TextLength(d), i = 0;
        int32_t numbered = d[len - 1] == 1;  // COMn, LPTn: a digit follows
        while (i < len - numbered && i < n && Upper((uint8_t)s[i]) == (uint8_t)d[i]) i++;
        if (i != len - numbered) continue;
        if (!numbered && n == len) return 1;
        if (!numbered) continue;
        const uint8_t* digit = (const uint8_t*)s + i;
        if (n == len && digit[0] >= '0' && digit[0] <= '9') return 1;
        if (n == len + 1 && digit[0] == 0xC2 && (digit[1] == 0xB9 || digit[1] == 0xB2 || digit[1] == 0xB3)) return 1;
    }
    return 0;
}

int32_t GuardReservedNames(char* name, int32_t len, int32_t cap) {
    for (int32_t start = 0; start < len;) {
        int32_t end = start;
        while (end < len && name[end] != '\\') end++;
        for (int32_t i = end - 1; i >= start && (name[i] == '.' || name[i] == ' '); i--) name[i] = '_';
        int32_t base = start;
        while (base < end && name[base] != '.') base++;
        while (base > start && name[base - 1] == ' ') base--;
        if (IsDeviceName(name + start, base - start)) {
            if (len + 1 > cap - 1) return -1;
            for (int32_t i = len; i >= start; i--) name[i + 1] = name[i];
            name[start] = '_';
            len++;
            end++;
        }
        start = end + 1;
    }
    return len;
}
