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
// The name for the file system of a path "folder\entry": the folder part
// (ctx.entryNameStart bytes) as it is, the entry name from the OEM code page
// or, with ctx.entryNameUtf8, from UTF-8, to ANSI. fsPath holds kDialogTextSize.
void EntryFsPath(const char* path, char* fsPath);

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
int32_t CheckEncryptionHeader(const uint8_t header[12], uint32_t crc); // 1 password fits

#endif
