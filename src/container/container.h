// The self-extractor container: configuration block, central directory
// scan, volume reader and encrypted-body unwrapping. The layout of the
// volumes is described in zip/sfxlayout.h. A volume signed with Authenticode
// ends in the signer's certificate table (see VolumeDataEnd).
#ifndef SFX_CONTAINER_CONTAINER_H
#define SFX_CONTAINER_CONTAINER_H

#include <stdint.h>
#include "base/aes.h"
#include "base/context.h"
#include "zip/records.h"
#include "zip/sfxlayout.h"

// The configuration's fields hold each string whole, and the folder is a path.
static_assert((int32_t)kConfigFolderChars == (int32_t)kPathChars && (int32_t)kConfigFolderSize == (int32_t)kPathSize,
              "the configured folder is a path of the OS layer");
static_assert((int32_t)kConfigWindow == (int32_t)kPathSize + kRunAfterSize + kTitleSize + kWelcomeTextSize,
              "the window holds the four fields");

// The marker is assembled at run time so that its 8 bytes never stand in a
// row anywhere in the stub's image (the search would otherwise find the stub).
void GetSfxMarker(uint8_t out[kMarkerSize]);

// Where a PE file names its certificate table (PE32: optional header magic
// 0x10B, data directory entry 4 = file offset and size of the table).
enum {
    kPeHeaderOffsetField = 0x3C, kPeSignature = 0x00004550, kPeMagicOffset = 24, kPe32Magic = 0x10B,
    kPeCertEntryOffset = 152, kPeHeaderReadSize = 160
};

OsPos FindMarker(OsFile volume);         // offset of the first marker, 0 when none
// End of the archive bytes, -1 when unknown (in the stub: the file ends at
// 4 GiB or beyond).
OsPos VolumeDataEnd(OsFile volume);
// What LoadConfiguration found. kConfigReady and kConfigStopped leave the
// volume open (volHandle), the others none.
enum ConfigResult {
    kConfigReady = 0,            // read; the body unwrapped; a single volume's directory scanned
    kConfigNoArchive,            // the file holds no marker: the stub run on its own
    kConfigUnreadable,           // the file cannot be read, or its configuration block is unusable
    kConfigStopped               // the body was not unwrapped: its password prompt cancelled
                                 // (cancelFlag), or its temporary file not made (kStopReadFailed)
};
ConfigResult LoadConfiguration();
void ScanCentralDirectory();
// The central header at pos of the open volume into *h, with the values of
// its ZIP64 block (0x0001) in the fields that hold the mark; the volume then
// stands behind the header's fixed part. 1 read; 0 when no whole signed
// header stands there, or a marked field has no value in the first
// kZip64ExtraWindow bytes of its extra field, or a compressed size or offset
// that would lie past kOsPosMax, so past the file (damaged); kEntryBeyondReach
// for an entry larger than that, which the program cannot write (and in a
// build without the ZIP64 reader, kReadsZip64, for any marked field).
enum { kZip64ExtraWindow = 1024, kEntryBeyondReach = -1, kZip64Refused = -2 };
int32_t ReadCentralEntry(OsPos pos, EntryHeader* h);
// A RecordReader (zip/records.h) over the open volume: n bytes at pos.
int32_t ReadOpenVolumeAt(void*, OsPos pos, uint8_t* out, int32_t n);

// The spans of an archive's entries and directory, [start, end) in the
// volume, for the overlap check (overlap.cpp). EndSpans returns 1 when no two
// of them share a byte and frees the list.
struct SpanList {
    OsPos* pairs;                // start, end of each span; null without memory
    int32_t count, ordered;
    OsPos lastEnd;
};
void BeginSpans(SpanList* s, int32_t total);
void AddSpan(SpanList* s, OsPos start, uint64_t end);
int32_t EndSpans(SpanList* s);

// The walk of a split set: one cursor (volHandle, archivePos) over the
// volumes' archive bytes, each volume's bounded by VolumeDataEnd (volEnd),
// for the extraction, the listing and the set check alike.
void FindNextLocalHeader();              // result in ctx.archivePos, or walkEnded
// The next local header into *local, archivePos at it: 1 found; 0 at the end
// of the set (walkEnded; cancelFlag set when a volume was missing or
// unreadable) or when the header is cut short or runs past its volume's
// archive bytes (archivePos at it).
int32_t ReadNextLocalHeader(EntryHeader* local);
// With archivePos at an entry's data (or at the data start of the
// continuation volume it ran into, splitRemainder its bytes there): moves it
// behind the data of compSize bytes.
void StepOverEntryData(OsSize compSize, int32_t encrypted);
// The rules of that walk as arithmetic, for the builder's check of a layout
// before it is written (tools/mksfx/walk.cpp) as well. Whether the local
// header records the data's size: else it is taken over from the
// continuation volume the data runs into (its split entry size).
static inline int32_t LocalSizeKnown(const EntryHeader* local) { return local->compSize != 0 || local->size == 0; }
// Where the scan goes on behind an entry's data, from pos at its data (or at
// the data start of the volume it ran into, remainder its bytes there): the
// step is the data's recorded size, the encryption header's 12 bytes
// counted in it, which the reader of the data has passed already.
static inline int64_t ScanPosBehindData(int64_t pos, int64_t remainder, OsSize compSize, int32_t encrypted) {
    // In the stub a size of 2^31 or more is the negative one it always was.
    int64_t next = pos + (remainder ? remainder : (OsPos)compSize);
    return encrypted && next >= kEncryptionHeaderSize ? next - kEncryptionHeaderSize : next;
}
// The bytes in front of the data of the entry of a local header and its
// extra field: an AES entry's salt and verifier, the traditional encryption
// header, or none. A split entry size counts the bytes behind them.
// (Inline: mksfx's check of a layout takes it without the volume reader.)
static inline int32_t DataHeadSize(const EntryHeader* local, const uint8_t* extra, int32_t extraLen) {
    AesField aes;
    if (!(local->flags & kFlagEncrypted)) return 0;
    if (local->method == kMethodAes && ReadAesField(extra, extraLen, &aes))
        return ZipAesSaltSize((int32_t)aes.strength) + kZipAesVerifierSize;
    return kEncryptionHeaderSize;
}
// With archivePos behind the local header and its head bytes in front of the
// data (DataHeadSize): passes over the entry's data the way the extraction
// reads it, over volumes, and steps behind it.
void PassEntryData(const EntryHeader* local, int32_t head);
void SwitchVolume();                     // result in ctx.archivePos, or walkEnded
// Volume n of the set found again, without a question (n = 1: the program's
// own file; else where the last volume was found, ctx.volumePath, then
// beside the first volume) and made the open volume, for a
// second look at its archive bytes: the file at its data start
// (archivePos), volEnd at their end (an encrypted body unwrapped again, with
// the form that opened the first). 0 when it is not found or not read.
int32_t ReopenVolume(int32_t n);
// Reads from the open volume's position, in a set up to volEnd: bytes read,
// 0 at volEnd, -1 on a failure.
int32_t ReadVolumeBytes(uint8_t* buffer, int32_t count);
// Volume `wanted` of the set in folder ("." the current one): the name the
// builder gives it (ExpectedVolumeName) first, then the regular files of the
// pattern of `name` (VolumePattern), picked by their stamp's number and set
// identity: those of the folder's last listing, then, when none is the
// volume, of a new one. 1 found, its path in result (kPathSize bytes).
int32_t FindVolumeFile(const char* folder, const char* name, int32_t wanted, char* result);
// The pattern of the further volumes' names (pattern holds kPathSize bytes):
// the first min(L - 4, 4) bytes of name, '*', its last 4, each part cut back
// to whole UTF-8 characters. 0 when name is 4 bytes or shorter.
int32_t VolumePattern(const char* name, char* pattern);
// The builder's name of volume `number` of the set whose first volume is
// named `first`: "NAME-N.ext" for "NAME.ext" (out holds kPathSize bytes).
void ExpectedVolumeName(const char* first, int32_t number, char* out);
const char* LastPathComponent(const char* path);
char* StripLastComponent(char* path);

// The end-of-set check (setcheck.cpp), for the extraction's walk: begun with
// archivePos at the first volume's archive start (its body unwrapped), each
// entry noted once when it has been handled (nameCrc: Crc32Update of its name
// from 0xFFFFFFFF, nothing for names of kEntryNameRead bytes or more), and
// ended once the walk has reached the end of the set and closed the last
// volume, before the temporary folder goes: ctx.setCheck says what it found,
// and a set found incomplete or mixed is marked damaged (archiveDamaged).
// The list (ctx.setEntries) is the caller's to free.
enum { kEntryNameRead = 1024 };
void BeginSetCheck();
void NoteSetEntry(const EntryHeader* local, uint32_t nameCrc);
void EndSetCheck();

int32_t UnwrapEncryptedBody();           // 1 volHandle reads the plaintext, 0 cancelled
// One attempt with form `form` (PasswordForm) of the password in
// ctx.archivePassword: [start, end) of volume decrypted into the new
// temporary file `name`. Returns that file at position 0; -1 when the
// password has no such form; kBodyUnwritable when the file could not be
// made, or the body not read or written whole (no password can help then).
// The decryptor reads with a buffer of its own: a continuation volume is
// unwrapped in the middle of a read whose caller owns ctx.inBuffer.
enum { kBodyUnwritable = -2 };
OsFile DecryptBody(OsFile volume, OsPos start, OsPos end, const char* name, int32_t form);
// The decrypted body of volume N is "tempN.fxe" in ctx.tempFolder, a folder
// this run made inside ctx.tempParent (or in the current folder when no
// parent is given). The folder is new when made and the file is created as a
// new name, so no file of the user's is ever replaced or deleted; the system
// deletes the file when its handle (volHandle) closes.
enum { kTempNameSize = kPathSize };
void TempBodyName(char* name, int32_t volume); // name holds kTempNameSize bytes
// Removes the run's folder once it is empty: after volHandle has closed the
// body. A killed run leaves the empty folder behind.
void RemoveTempFolder();

// The byte forms in which a typed password (UTF-8) is tried, form 0 first:
// its ANSI bytes, as older builders keyed their archives, then, when it has
// characters beyond ASCII, its UTF-8 bytes. Writes form number `form` into
// out (cap bytes); returns 0 when there is no such form (password.cpp).
enum { kPasswordForms = 2 };
int32_t PasswordForm(const char* typed, int32_t form, char* out, int32_t cap);

#endif
