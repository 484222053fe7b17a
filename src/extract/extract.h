// The extraction engine: the per-entry loop, the entry writer, folder creation
// and the password check of the traditional encryption.
#ifndef SFX_EXTRACT_EXTRACT_H
#define SFX_EXTRACT_EXTRACT_H

#include <stdint.h>
#include "base/context.h"

int32_t ExtractAll();                    // always 0; ctx.cancelFlag tells a stop

int32_t WriteEntry(const char* path, OsFile volume, int32_t dataOffset, uint16_t method,
                   int32_t size, int32_t encrypted);    // 1 written, 0 not
// The name for the file system of a path "folder\entry": the folder part
// (ctx.entryNameStart bytes) as it is, the entry name from the OEM code page
// or, with ctx.entryNameUtf8, from UTF-8, to ANSI. fsPath holds kDialogTextSize.
void EntryFsPath(const char* path, char* fsPath);

// Changes the components of a cleaned entry name (len bytes, '\\' separators,
// cap bytes of room) that Windows would take for a device or strip of
// trailing dots and spaces (reserved.cpp). Returns the new length, or -1 when
// the changed name does not fit.
int32_t GuardReservedNames(char* name, int32_t len, int32_t cap);

void CreateParentFolders(char* path);
int32_t CreateFolderTree(const char* path); // non-zero when the folder itself was created

// Sets ctx.keys from ctx.entryPassword and checks the entry's encryption
// header against the check byte, the high byte of crc.
int32_t CheckEncryptionHeader(const uint8_t header[12], uint32_t crc); // 1 password fits

#endif
