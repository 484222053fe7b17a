// The ZIP records (ZIP application note, 4.3.7 local file header, 4.3.12
// central file header, 4.3.16 end of central directory record): signatures,
// sizes, field offsets and bits, the one signature scanner, the one search
// for the end record, the reading of a central or a local file header into
// an EntryHeader and the writing of each record from the same fields.
//
// Plain C++ over stdint.h, with neither the context record nor the OS layer,
// so that the builder and the tools take the same facts from here.
#ifndef SFX_ZIP_RECORDS_H
#define SFX_ZIP_RECORDS_H

#include <stdint.h>

// Signatures as read little-endian: "PK\3\4", "PK\1\2", "PK\5\6", "PK\6\7".
enum : uint32_t {
    kLocalHeaderSig = 0x04034B50u,
    kCentralHeaderSig = 0x02014B50u,
    kEndRecordSig = 0x06054B50u,
    kZip64LocatorSig = 0x07064B50u
};

enum {
    kLocalHeaderSize = 30,
    kCentralHeaderSize = 46,
    kEndRecordSize = 22,
    kZip64LocatorSize = 20,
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
    kLocCompSize = 18, kLocSize = 22, kLocNameLen = 26, kLocExtraLen = 28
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
// compressed and the uncompressed size, 4 bytes each (8 each in ZIP64).
enum : uint32_t { kDataDescriptorSig = 0x08074B50u };
enum { kDataDescriptorSize = 16, kDescCrc = 0, kDescCompSize = 4, kDescSize = 8 };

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
typedef int32_t (*RecordReader)(void* source, int32_t pos, uint8_t* out, int32_t n);
int32_t FindEndRecord(RecordReader read, void* source, int32_t floor, int32_t end, uint8_t* window,
                      int32_t windowSize);
// The same over bytes[0..n) in memory.
int32_t FindEndRecordIn(const uint8_t* bytes, int32_t n);

// The fields of one file header. A local header leaves commentLen,
// attributes and localOffset at 0.
struct EntryHeader {
    uint32_t versionMadeBy, versionNeeded; // a local header has no "version made by" (0)
    uint32_t flags, method, time, date, crc, compSize, size;
    uint32_t nameLen, extraLen, commentLen;
    uint32_t diskStart, attributes, localOffset;
    uint32_t recordSize;             // fixed part, name, extra field and comment
};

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

#endif
