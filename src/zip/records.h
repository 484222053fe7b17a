// The ZIP records (ZIP application note, 4.3.7 local file header, 4.3.12
// central file header, 4.3.14 and 4.3.15 the ZIP64 end record and its
// locator, 4.3.16 end of central directory record): signatures,
// sizes, field offsets and bits, the one signature scanner, the one search
// for the end record, the reading of a central or a local file header into
// an EntryHeader and the writing of each record from the same fields.
//
// Plain C++ over stdint.h, with neither the context record nor the OS layer,
// so that the builder and the tools take the same facts from here.
#ifndef SFX_ZIP_RECORDS_H
#define SFX_ZIP_RECORDS_H

#include <stdint.h>
#include "os/os.h"

// Signatures as read little-endian: "PK\3\4", "PK\1\2", "PK\5\6", "PK\6\6", "PK\6\7".
enum : uint32_t {
    kLocalHeaderSig = 0x04034B50u,
    kCentralHeaderSig = 0x02014B50u,
    kEndRecordSig = 0x06054B50u,
    kZip64EndSig = 0x06064B50u,
    kZip64LocatorSig = 0x07064B50u
};

enum {
    kLocalHeaderSize = 30,
    kCentralHeaderSize = 46,
    kEndRecordSize = 22,
    kZip64EndSize = 56,          // without the extensible data sector behind it
    kZip64LocatorSize = 20,      // stands right in front of the end record
    kEncryptionHeaderSize = 12,  // traditional encryption header in front of the data
    // A signature counts only where a fifth byte follows it in the bytes
    // examined; windows that are read one after another overlap by
    // kSignatureSpan - 1 bytes so that every start position is examined.
    kSignatureSpan = 5
};

// Field offsets.
enum {
    kEndDiskNumber = 4, kEndCdDisk = 6, kEndDiskEntries = 8, kEndTotalEntries = 10, kEndCdSize = 12,
    kEndCdOffset = 16, kEndCommentLen = 20,
    kCenVersionMadeBy = 4, kCenVersionNeeded = 6, kCenFlags = 8, kCenMethod = 10, kCenTime = 12, kCenDate = 14, kCenCrc = 16, kCenCompSize = 20, kCenSize = 24,
    kCenNameLen = 28, kCenExtraLen = 30, kCenCommentLen = 32, kCenDiskStart = 34, kCenExtAttr = 38,
    kCenLocalOffset = 42, kCenIntAttr = 36,
    kLocVersionNeeded = 4, kLocFlags = 6, kLocMethod = 8, kLocTime = 10, kLocDate = 12, kLocCrc = 14,
    kLocCompSize = 18, kLocSize = 22, kLocNameLen = 26, kLocExtraLen = 28,
    // The ZIP64 end record: the size of the record behind this field, then
    // the end record's fields widened (counts and offsets 8 bytes, disks 4).
    kEnd64RecordSize = 4, kEnd64VersionMadeBy = 12, kEnd64VersionNeeded = 14, kEnd64DiskNumber = 16,
    kEnd64CdDisk = 20, kEnd64DiskEntries = 24, kEnd64TotalEntries = 32, kEnd64CdSize = 40, kEnd64CdOffset = 48,
    // Its locator: the disk holding it, its offset, the number of disks.
    kLoc64EndDisk = 4, kLoc64EndOffset = 8, kLoc64Disks = 16
};

// General-purpose flag bits and methods.
enum {
    kFlagEncrypted = 0x0001,         // traditional encryption
    kFlagLzmaEndMarker = 0x0002,     // method 14: the stream ends in the end marker
    kFlagDataDescriptor = 0x0008,    // sizes and CRC follow the data
    kFlagStrongEncryption = 0x0040,
    kFlagUtf8Name = 0x0800,          // name and comment are UTF-8
    kMethodStored = 0,
    kMethodDeflate = 8,
    kMethodDeflate64 = 9,            // Deflate with a 64 KiB window (APPNOTE 4.4.5)
    kMethodLzma = 14,                // LZMA (APPNOTE 5.8); flag bit 1: the stream ends in its end marker
    kMethodAes = 99                  // AES encryption (APPNOTE 7.2); the real method is in its extra field
};

// The data of an LZMA entry starts with the encoder's version (2 bytes), the
// size of the LZMA properties (2 bytes, 5) and the properties: the lc/lp/pb
// byte and the dictionary size (ZIP application note, 5.8.8).
enum { kLzmaPropertiesSize = 5, kLzmaHeaderSize = 4 + kLzmaPropertiesSize };

// The name of a compression method of the ZIP application note (4.4.5) in
// words, for messages ("bzip2", "Deflate64", "AES encryption", ...); null for
// a number the note gives no name.
const char* CompressionMethodName(uint32_t method);

// Methods whose data ends by itself, so that an entry of a split set may
// leave its sizes to a data descriptor.
static inline int32_t MethodEndsItself(uint32_t method) {
    return method == kMethodDeflate || method == kMethodDeflate64 || method == kMethodLzma;
}

// The local headers of a multi-volume set carry the entry's attribute byte
// in the high byte of the general-purpose flags (only bit 0 and the size
// rules of the low byte are read there).
enum { kStreamAttributeShift = 8 };

// The data descriptor behind an entry's data when flag bit 3 is set (ZIP
// application note, 4.3.9): an optional signature, then the CRC-32, the
// compressed and the uncompressed size, 4 bytes each; 8 each behind a local
// header whose sizes stand in a ZIP64 field (4.3.9.2).
enum : uint32_t { kDataDescriptorSig = 0x08074B50u };
enum { kDataDescriptorSize = 16, kDescCrc = 0, kDescCompSize = 4, kDescSize = 8 };
enum { kDataDescriptor64Size = 24, kDesc64Size = 12 };

// A field too small for its value holds all ones, and the value stands in
// the ZIP64 records (ZIP application note, 4.4.1.4: the ZIP64 extra field
// 0x0001 of an entry, the ZIP64 end record of the archive).
enum : uint32_t { kZip64Mark16 = 0xFFFFu, kZip64Mark32 = 0xFFFFFFFFu };

// From the version needed to the extra field's length the central header
// repeats the local header's fields in the same order, two bytes further on
// (behind the "version made by").
enum { kCenShift = kCenFlags - kLocFlags };
static_assert(kCenVersionNeeded - kLocVersionNeeded == kCenShift && kCenMethod - kLocMethod == kCenShift && kCenTime - kLocTime == kCenShift &&
                  kCenDate - kLocDate == kCenShift && kCenCrc - kLocCrc == kCenShift &&
                  kCenCompSize - kLocCompSize == kCenShift && kCenSize - kLocSize == kCenShift &&
                  kCenNameLen - kLocNameLen == kCenShift && kCenExtraLen - kLocExtraLen == kCenShift,
              "the shared fields stand in the same order in both headers");

// The high byte of "version made by": the system whose attributes and name
// conventions the entry follows (ZIP application note, 4.4.2).
enum { kHostMsDos = 0, kHostUnix = 3 };

// The attribute bit of a folder in the external attributes (MS-DOS).
enum { kEntryAttrDirectory = 0x10 };

// Always inlined: a call to either costs the stub more bytes than the load.
static inline __attribute__((always_inline)) uint32_t Get16(const uint8_t* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
static inline __attribute__((always_inline)) uint32_t Get32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static inline void Set16(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
static inline void Set32(uint8_t* p, uint32_t v) {
    Set16(p, v & 0xFFFF);
    Set16(p + 2, v >> 16);
}
static inline uint64_t Get64(const uint8_t* p) { return (uint64_t)Get32(p) | (uint64_t)Get32(p + 4) << 32; }
static inline void Set64(uint8_t* p, uint64_t v) {
    Set32(p, (uint32_t)v);
    Set32(p + 4, (uint32_t)(v >> 32));
}

// The extra field (ZIP application note, 4.5): a run of blocks, each a 16-bit
// id, a 16-bit data size and the data. The Info-ZIP Unicode Path block holds
// version 1, the CRC-32 of the header's name and the name in UTF-8.
enum {
    kExtraBlockHead = 4,
    kExtraUnicodePath = 0x7075,
    kUnicodePathHead = 5         // version, CRC-32; the name follows
};
// Writes the head of a Unicode Path block (kExtraBlockHead + kUnicodePathHead
// bytes at p) for a UTF-8 name of utf8Len bytes, which follows it, and a
// header name whose CRC-32 is storedNameCrc. Inline: only the builder writes.
static inline void WriteUnicodePathHead(uint8_t* p, uint32_t utf8Len, uint32_t storedNameCrc) {
    Set16(p, kExtraUnicodePath);
    Set16(p + 2, kUnicodePathHead + utf8Len);
    p[kExtraBlockHead] = 1;
    Set32(p + kExtraBlockHead + 1, storedNameCrc);
}

// Whether the stub's build reads ZIP64 records (about 600 bytes of its
// code). A build without them refuses an archive that marks a ZIP64 value
// (kStopZip64) but for an end record's count of 65,535 without ZIP64
// records, and mksfx, whose output the stub must read, then neither writes
// nor copies ZIP64 records. The native build reads them.
enum { kStubReadsZip64 = 1 };
#if defined(_WIN32)
enum { kReadsZip64 = kStubReadsZip64 };
#else
enum { kReadsZip64 = 1 };
#endif

// The ZIP64 block (0x0001, ZIP application note 4.5.3) holds, in this order,
// the uncompressed size, the compressed size, the local header's offset
// (8 bytes each) and the disk start (4 bytes), each only when its field in
// the header holds the mark (a local header marks both sizes or neither).
enum { kExtraZip64 = 0x0001 };

// The extended-timestamp block (0x5455): a flags byte, then, when bit 0 is
// set, the modification time as signed seconds since 1970 in UTC (the
// central copy holds only that time).
enum { kExtraTimestamp = 0x5455, kTimestampHasModTime = 1 };

// The NTFS block (0x000A, ZIP application note 4.5.5): 4 reserved bytes,
// then tagged attributes; tag 1 holds the modification, access and creation
// times as FILETIMEs (100 ns units since 1601, UTC). 7-Zip writes it, and
// fills the MS-DOS time with the summer-time offset in force when it runs,
// not the one of the file's date, so this block is the file's real time.
enum {
    kExtraNtfs = 0x000A, kNtfsReserved = 4, kNtfsTagTimes = 1, kNtfsTimesSize = 24,
    kNtfsTagHead = 4
};

// The AES encryption block (0x9901, ZIP application note 7.2.3): the vendor
// version (AE-1 or AE-2), the vendor id "AE", the strength (1, 2, 3:
// AES-128, -192, -256) and the entry's real compression method. An AE-2
// entry records a CRC-32 of 0: its authentication code is its only check.
enum {
    kExtraAes = 0x9901, kAesBlockDataSize = 7,
    kAesVendorVersion = 0, kAesVendorId = 2, kAesStrength = 4, kAesRealMethod = 5,
    kAesVendorAe1 = 1, kAesVendorAe2 = 2,
    kAesVendorIdValue = 0x4541       // "AE" read little-endian
};

struct AesField {
    uint32_t version, strength, method;   // version 0: no AES block of a known kind
};

// The AES block of extra[0..len) into f; 1 when one stands there whose
// vendor version, vendor id and strength are known (f->version 0 otherwise).
int32_t ReadAesField(const uint8_t* extra, int32_t len, AesField* f);

// The UTC modification time of extra[0..len) in seconds since 1970: the
// extended-timestamp block's, else the NTFS block's; 0 when neither holds
// one from 1970 on.
uint32_t ExtraModTime(const uint8_t* extra, int32_t len);

// The block of extra[0..len) at *pos: 1 with its id, the offset of its data and
// the data's size when the whole block stands there, and *pos moved behind it;
// 0 at the end or at a block that runs past len (*pos stays on it).
int32_t NextExtraBlock(const uint8_t* extra, int32_t len, int32_t* pos, uint32_t* id, int32_t* data, int32_t* size);

// Offset in window[0..n) of the first signature sig (backward: the last one)
// that has kSignatureSpan bytes in the window, or -1.
int32_t FindSignature(const uint8_t* window, int32_t n, uint32_t sig, int32_t backward);

// The one search for the end record, for the core and every tool. Of the
// signatures with a whole record before `end` and not below `floor`: the
// one nearest to the end whose comment ends exactly at `end` (a comment is
// at most 65535 bytes, so only the last kEndRecordSize + 65535 bytes are
// looked at for it); failing that, the one nearest to the end (bytes may
// follow an archive). So a comment that holds the signature, or a whole
// record, is not taken for the archive's end. `read` reads n bytes at pos of
// source into out and returns how many it read (-1 on a failure, which
// counts as no signature there); `window` of windowSize bytes, at least
// 2 * kEndRecordSize, is its buffer. Returns the record's offset or -1.
typedef int32_t (*RecordReader)(void* source, OsPos pos, uint8_t* out, int32_t n);
OsPos FindEndRecord(RecordReader read, void* source, OsPos floor, OsPos end, uint8_t* window, int32_t windowSize);
// The same over bytes[0..n) in memory.
int32_t FindEndRecordIn(const uint8_t* bytes, int32_t n);

// The fields of one file header. A local header leaves commentLen,
// attributes and localOffset at 0.
struct EntryHeader {
    uint32_t versionMadeBy, versionNeeded; // a local header has no "version made by" (0)
    uint32_t flags, method, time, date, crc;
    OsSize compSize, size;           // with their ZIP64 values (natively 64-bit)
    uint32_t nameLen, extraLen, commentLen;
    uint32_t diskStart, attributes;
    OsSize localOffset;
    uint32_t recordSize;             // fixed part, name, extra field and comment
};

// The fields of h that hold the mark (size, compressed size, local offset,
// disk start), in the order of their values in the ZIP64 block.
enum { kMarkSize = 1, kMarkCompSize = 2, kMarkOffset = 4, kMarkDisk = 8 };
static inline uint32_t Zip64Marks(const EntryHeader* h) {
    return (h->size == kZip64Mark32 ? kMarkSize : 0) | (h->compSize == kZip64Mark32 ? kMarkCompSize : 0) |
           (h->localOffset == kZip64Mark32 ? kMarkOffset : 0) | (h->diskStart == kZip64Mark16 ? kMarkDisk : 0);
}
// Puts the values of the ZIP64 block of extra[0..len) into the fields of h
// that hold the mark; a value of kZip64Beyond or more, past every size and
// offset the program reaches, as kZip64Beyond. 0 when a marked field has no
// value there (no block, or one too short): the header is damaged.
// kZip64Beyond is 2^62 with 64-bit positions (so that an offset, a size and
// a header's lengths add up to no more than kOsPosMax), 2^31 in the stub.
static const OsSize kZip64Beyond = kOsPositions64 ? ((OsSize)kOsPosMax >> 1) + 1 : (OsSize)kOsPosMax + 1;
int32_t ReadZip64Fields(const uint8_t* extra, int32_t len, EntryHeader* h);

// Fill h from the header at p, of which avail bytes are at hand. 1 when they
// hold the fixed part and it starts with its signature; h is then complete.
int32_t ReadCentralHeader(const uint8_t* p, int32_t avail, EntryHeader* h);
int32_t ReadLocalHeader(const uint8_t* p, int32_t avail, EntryHeader* h);

// Write the fixed part of a record at p (kLocalHeaderSize, kCentralHeaderSize
// or kEndRecordSize bytes) from h, the mirror of the readers: the name, extra
// field and comment follow it. The internal attributes are written as 0; a
// local header takes no versionMadeBy, commentLen, diskStart, attributes or
// localOffset. Inline, so that whatever builds the readers has the writers
// (the stub calls none of them).
static inline void WriteSharedFields(uint8_t* p, const EntryHeader* h) {
    Set16(p + kLocVersionNeeded, h->versionNeeded);
    Set16(p + kLocFlags, h->flags);
    Set16(p + kLocMethod, h->method);
    Set16(p + kLocTime, h->time);
    Set16(p + kLocDate, h->date);
    Set32(p + kLocCrc, h->crc);
    Set32(p + kLocCompSize, h->compSize);
    Set32(p + kLocSize, h->size);
    Set16(p + kLocNameLen, h->nameLen);
    Set16(p + kLocExtraLen, h->extraLen);
}

static inline void WriteLocalHeader(uint8_t* p, const EntryHeader* h) {
    Set32(p, kLocalHeaderSig);
    WriteSharedFields(p, h);
}

static inline void WriteCentralHeader(uint8_t* p, const EntryHeader* h) {
    Set32(p, kCentralHeaderSig);
    Set16(p + kCenVersionMadeBy, h->versionMadeBy);
    WriteSharedFields(p + kCenShift, h);
    Set16(p + kCenCommentLen, h->commentLen);
    Set16(p + kCenDiskStart, h->diskStart);
    Set16(p + kCenIntAttr, 0);
    Set32(p + kCenExtAttr, h->attributes);
    Set32(p + kCenLocalOffset, h->localOffset);
}

// The end record of a single-disk archive.
static inline void WriteEndRecord(uint8_t* p, uint32_t entries, uint32_t cdSize, uint32_t cdOffset,
                                  uint32_t commentLen) {
    Set32(p, kEndRecordSig);
    Set16(p + kEndDiskNumber, 0);
    Set16(p + kEndCdDisk, 0);
    Set16(p + kEndDiskEntries, entries);
    Set16(p + kEndTotalEntries, entries);
    Set32(p + kEndCdSize, cdSize);
    Set32(p + kEndCdOffset, cdOffset);
    Set16(p + kEndCommentLen, commentLen);
}

// Offset in extra[0..len) of the ZIP64 block's value for the field `mark`
// of h, which h marks; -1 when the block does not hold it whole.
static inline int32_t Zip64ValueOffset(const EntryHeader* h, const uint8_t* extra, int32_t len, uint32_t mark) {
    uint32_t marks = Zip64Marks(h);
    int32_t pos = 0, data = 0, size = 0, at = 0;
    uint32_t id = 0;
    if (!(marks & mark)) return -1;
    while (NextExtraBlock(extra, len, &pos, &id, &data, &size)) {
        if (id != kExtraZip64) continue;
        for (uint32_t m = 1; m < mark; m <<= 1) at += (marks & m) ? 8 : 0;
        return at + (mark == kMarkDisk ? 4 : 8) <= size ? data + at : -1;
    }
    return -1;
}

// The ZIP64 block for the fields `marks` of v at p, in the order the format
// fixes; returns its length, header included.
struct Zip64Values {
    uint64_t size, compSize, localOffset;
    uint32_t diskStart;
};
static inline int32_t WriteZip64Block(uint8_t* p, const Zip64Values* v, uint32_t marks) {
    int32_t n = kExtraBlockHead;
    if (marks & kMarkSize) Set64(p + n, v->size), n += 8;
    if (marks & kMarkCompSize) Set64(p + n, v->compSize), n += 8;
    if (marks & kMarkOffset) Set64(p + n, v->localOffset), n += 8;
    if (marks & kMarkDisk) Set32(p + n, v->diskStart), n += 4;
    Set16(p, kExtraZip64);
    Set16(p + 2, (uint32_t)(n - kExtraBlockHead));
    return n;
}

// The ZIP64 end record (version needed 4.5) of a single-disk archive, and
// the locator naming it at offset end64.
static inline void WriteZip64End(uint8_t* p, uint32_t versionMadeBy, uint64_t entries, uint64_t cdSize,
                                 uint64_t cdOffset) {
    Set32(p, kZip64EndSig);
    Set64(p + kEnd64RecordSize, kZip64EndSize - 12);
    Set16(p + kEnd64VersionMadeBy, versionMadeBy);
    Set16(p + kEnd64VersionNeeded, 45);
    Set32(p + kEnd64DiskNumber, 0);
    Set32(p + kEnd64CdDisk, 0);
    Set64(p + kEnd64DiskEntries, entries);
    Set64(p + kEnd64TotalEntries, entries);
    Set64(p + kEnd64CdSize, cdSize);
    Set64(p + kEnd64CdOffset, cdOffset);
}

static inline void WriteZip64Locator(uint8_t* p, uint64_t end64) {
    Set32(p, kZip64LocatorSig);
    Set32(p + kLoc64EndDisk, 0);
    Set64(p + kLoc64EndOffset, end64);
    Set32(p + kLoc64Disks, 1);
}

#endif
