// The self-extractor container: file layout, configuration block, central
// directory scan, volume reader and encrypted-body unwrapping.
//
// File layout of the first volume (M found by FindMarker):
//   0      M      the stub's image; VolumeStamp at 992..994 of its header area
//   M      8      SfxMarker 99 1A B2 7C EE F6 D9 42
//   M+8    4      flags: confirm overwrite, unattended, multi-volume, encrypted
//   M+12   ...    four NUL-terminated strings: folder, run-after, title, text
//   A      ...    the ZIP archive (offsets absolute in this file), or an
//                 encrypted file whose plaintext is that archive
// A continuation volume has the marker followed by a 4-byte split entry size
// and the next stretch of archive bytes.
#ifndef SFX_CONTAINER_CONTAINER_H
#define SFX_CONTAINER_CONTAINER_H

#include <stdint.h>
#include "app/context.h"

enum {
    kMarkerSize = 8,
    kStampNumberOffset = 992,    // volume number, unsigned 16-bit
    kStampMoreOffset = 994,      // non-zero: another volume follows
    // The four strings with their NULs fit here, each in its UTF-8 form.
    kConfigWindow = kPathSize + kRunAfterSize + kTitleSize + kWelcomeTextSize,
    kEndRecordSize = 22,
    kCentralHeaderSize = 46,
    kLocalHeaderSize = 30,
    kEncryptionHeaderSize = 12
};

// The marker is assembled at run time so that its 8 bytes never stand in a
// row anywhere in the stub's image (the search would otherwise find the stub).
void GetSfxMarker(uint8_t out[kMarkerSize]);

// Field offsets of the ZIP records as the program reads them.
enum {
    kEndTotalEntries = 10, kEndCdOffset = 16,
    kCenFlags = 8, kCenMethod = 10, kCenTime = 12, kCenDate = 14, kCenCompSize = 20, kCenSize = 24,
    kCenNameLen = 28, kCenExtraLen = 30, kCenCommentLen = 32, kCenExtAttr = 38, kCenLocalOffset = 42,
    kLocFlags = 6, kLocMethod = 8, kLocTime = 10, kLocDate = 12, kLocCrc = 14,
    kLocCompSize = 18, kLocSize = 22, kLocNameLen = 26, kLocExtraLen = 28
};

int32_t FindMarker(OsFile volume);       // offset of the first marker, 0 when none
// 1 ready, 0 failure. On failure archivePos tells why: 0 the file holds no
// marker (the stub run on its own), -1 it cannot be read or its block is
// unusable; cancelFlag is set when the body password was cancelled.
int32_t LoadConfiguration();
void ScanCentralDirectory();

int32_t ReadArchiveBytes(uint8_t* buffer, int32_t count); // > 0 bytes, or -1
void FindNextLocalHeader();              // result in ctx.archivePos
void SwitchVolume();                     // result in ctx.archivePos
int32_t FindVolumeFile(const char* name, int32_t wanted, char* result); // 1 found
const char* LastPathComponent(const char* path);
char* StripLastComponent(char* path);

int32_t UnwrapEncryptedBody();

// The byte forms in which a typed password (UTF-8) is tried, form 0 first:
// its ANSI bytes, as older builders keyed their archives, then, when it has
// characters beyond ASCII, its UTF-8 bytes. Writes form number `form` into
// out (cap bytes); returns 0 when there is no such form.
int32_t PasswordForm(const char* typed, int32_t form, char* out, int32_t cap);           // 1 volHandle reads the plaintext, 0 cancelled

#endif
