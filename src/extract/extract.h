// The extraction engine: the per-entry loop, the entry writer, folder creation
// and the traditional PKWARE decryption.
#ifndef SFX_EXTRACT_EXTRACT_H
#define SFX_EXTRACT_EXTRACT_H

#include <stdint.h>
#include "app/context.h"

int32_t ExtractAll();                    // always 0; ctx.cancelFlag tells a stop

int32_t WriteEntry(const char* path, OsFile volume, int32_t dataOffset, uint16_t method,
                   int32_t size, int32_t encrypted);    // 1 written, 0 not
void ReportOutputProgress(int32_t count);

// The name of an entry in UTF-8 (names.cpp), from its raw bytes (rawLen of
// them, NUL-terminated), the general-purpose flags and the extra field of the
// header it was read from: flag bit 11 marks a UTF-8 name (not in streaming
// mode, where the flags' high byte holds the attributes); else an Info-ZIP
// Unicode Path field whose CRC-32 matches the raw name gives it; else it is
// OEM text. Returns 0 when the name does not fit cap bytes.
int32_t DecodeEntryName(const char* raw, int32_t rawLen, uint32_t flags, const uint8_t* extra,
                        int32_t extraLen, int32_t streaming, char* out, int32_t cap);

void CreateParentFolders(char* path);
int32_t CreateFolderTree(const char* path); // non-zero when the folder itself was created

// Traditional PKWARE encryption (ZIP application note, section 6.1).
extern const uint32_t Crc32Table[256];
static inline uint32_t Crc32Step(uint32_t crc, uint8_t b) {
    return Crc32Table[(crc ^ b) & 0xFF] ^ (crc >> 8);
}
static inline void UpdateKeys(uint8_t plain) {
    ctx.key0 = Crc32Step(ctx.key0, plain);
    ctx.key1 = (ctx.key1 + (ctx.key0 & 0xFF)) * 134775813u + 1;
    ctx.key2 = Crc32Step(ctx.key2, (uint8_t)(ctx.key1 >> 24));
}
static inline uint8_t KeyStreamByte() {
    // Only the low 16 bits of key2 matter; t * (t ^ 1) is taken modulo 2^16.
    uint32_t t = (ctx.key2 | 2) & 0xFFFF;
    return (uint8_t)(((t * (t ^ 1)) & 0xFFFF) >> 8);
}
// 1 when ctx.entryPassword, in one of its forms (PasswordForm), fits the header.
int32_t CheckEncryptionHeader(const uint8_t header[12], uint32_t crc);

#endif
