// Entry names to UTF-8, the form of every name inside the program.
#include "extract/extract.h"
#include "base/cipher.h"
#include "base/text.h"
#include "os/os.h"
#include "zip/records.h"

enum {
    kUnicodePathId = 0x7075,     // Info-ZIP Unicode Path extra field
    kUnicodePathHead = 5         // version (1), CRC-32 of the header's name
};

// The Unicode Path field: its name counts only when the CRC-32 of the raw
// name matches (a tool that renamed the entry without knowing the field
// leaves a stale one behind) and it is UTF-8 without a NUL.
static int32_t UnicodePathName(const char* raw, int32_t rawLen, const uint8_t* extra, int32_t extraLen,
                               char* out, int32_t cap) {
    for (int32_t pos = 0; pos + 4 <= extraLen;) {
        int32_t id = (int32_t)Get16(extra + pos), size = (int32_t)Get16(extra + pos + 2);
        pos += 4;
        if (size > extraLen - pos) return 0;
        if (id == kUnicodePathId && size >= kUnicodePathHead && extra[pos] == 1) {
            uint32_t crc = 0xFFFFFFFFu;
            for (int32_t i = 0; i < rawLen; i++) crc = Crc32Step(crc, (uint8_t)raw[i]);
            int32_t n = size - kUnicodePathHead, beyond = 0;
            if ((crc ^ 0xFFFFFFFFu) != Get32(extra + pos + 1) || n >= cap) return 0;
            for (int32_t i = 0; i < n; i++) out[i] = (char)extra[pos + kUnicodePathHead + i];
            out[n] = 0;
            return TextLength(out) == n && TextUtf8Valid(out, &beyond);
        }
        pos += size;
    }
    return 0;
}

int32_t DecodeEntryName(const char* raw, int32_t rawLen, uint32_t flags, const uint8_t* extra,
                        int32_t extraLen, int32_t streaming, char* out, int32_t cap) {
    int32_t beyond = 0;
    // A name marked UTF-8 that is not falls back to the OEM code page.
    if (!streaming && (flags & kFlagUtf8Name) && TextUtf8Valid(raw, &beyond)) return TextCopy(out, raw, cap);
    if (UnicodePathName(raw, rawLen, extra, extraLen, out, cap)) return 1;
    return OsOemToUtf8(raw, out, cap);
}
