// Entry names to UTF-8, the form of every name inside the program.
#include "extract/extract.h"
#include "base/cipher.h"
#include "base/text.h"
#include "os/os.h"
#include "zip/records.h"

// The Unicode Path field: its name counts only when the CRC-32 of the raw
// name matches (a tool that renamed the entry without knowing the field
// leaves a stale one behind) and it is UTF-8 without a NUL.
static int32_t UnicodePathName(const char* raw, int32_t rawLen, const uint8_t* extra, int32_t extraLen,
                               char* out, int32_t cap) {
    int32_t pos = 0, data = 0, size = 0;
    uint32_t id = 0;
    while (NextExtraBlock(extra, extraLen, &pos, &id, &data, &size)) {
        if (id != kExtraUnicodePath || size < kUnicodePathHead || extra[data] != 1) continue;
        uint32_t crc = 0xFFFFFFFFu;
        for (int32_t i = 0; i < rawLen; i++) crc = Crc32Step(crc, (uint8_t)raw[i]);
        int32_t n = size - kUnicodePathHead, beyond = 0;
        if ((crc ^ 0xFFFFFFFFu) != Get32(extra + data + 1) || n >= cap) return 0;
        for (int32_t i = 0; i < n; i++) out[i] = (char)extra[data + kUnicodePathHead + i];
        out[n] = 0;
        return TextLength(out) == n && TextUtf8Valid(out, &beyond);
    }
    return 0;
}

int32_t DecodeEntryName(const char* raw, int32_t rawLen, uint32_t flags, uint32_t versionMadeBy, const uint8_t* extra,
                        int32_t extraLen, int32_t streaming, char* out, int32_t cap) {
    int32_t beyond = 0;
    // A name marked UTF-8 that is not falls back to the OEM code page.
    if (!streaming && (flags & kFlagUtf8Name) && TextUtf8Valid(raw, &beyond)) return TextCopy(out, raw, cap);
    if (UnicodePathName(raw, rawLen, extra, extraLen, out, cap)) return 1;
    // Info-ZIP zip, Go, Perl, rubyzip and the macOS archiver store a Unix
    // system's UTF-8 names as they are, without bit 11. An OEM name with
    // letters beyond ASCII is valid UTF-8 only by rare chance.
    if ((versionMadeBy >> 8) == kHostUnix && TextUtf8Valid(raw, &beyond)) return TextCopy(out, raw, cap);
    return OsOemToUtf8(raw, out, cap);
}
