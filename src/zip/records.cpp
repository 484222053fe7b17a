// Reading the ZIP records: every field is taken only after the
// bytes at hand are known to hold the whole fixed part of its record.
#include "zip/records.h"

#include <stddef.h>

int32_t FindSignature(const uint8_t* window, int32_t n, uint32_t sig, int32_t backward) {
    int32_t last = n - kSignatureSpan;
    for (int32_t k = 0; k <= last; k++) {
        int32_t i = backward ? last - k : k;
        if (Get32(window + i) == sig) return i;
    }
    return -1;
}

OsPos FindEndRecord(RecordReader read, void* source, OsPos floor, OsPos end, uint8_t* window, int32_t windowSize) {
    OsPos nearest = -1;
    // Below this no record can have its comment reach the end.
    OsPos exactFloor = end - kEndRecordSize - (int32_t)kZip64Mark16;
    OsPos top = end;             // the window is [p, top)
    while (top - floor >= kEndRecordSize) {
        OsPos p = top - windowSize > floor ? top - windowSize : floor;
        int32_t n = read(source, p, window, (int32_t)(top - p));
        // A candidate has its whole record in the window: windows that are
        // read one after another overlap by kEndRecordSize - 1 bytes.
        for (int32_t i = n - kEndRecordSize; i >= 0; i--) {
            if (Get32(window + i) != kEndRecordSig) continue;
            if (p + i + kEndRecordSize + (int32_t)Get16(window + i + kEndCommentLen) == end) return p + i;
            if (nearest < 0) nearest = p + i;
        }
        if (p <= floor || (nearest >= 0 && p <= exactFloor)) break;
        top = p + kEndRecordSize - 1;
    }
    return nearest;
}

struct MemorySource {
    const uint8_t* bytes;
};

static int32_t ReadMemory(void* source, OsPos pos, uint8_t* out, int32_t n) {
    const uint8_t* from = ((MemorySource*)source)->bytes + pos;
    for (int32_t i = 0; i < n; i++) out[i] = from[i];
    return n;
}

int32_t FindEndRecordIn(const uint8_t* bytes, int32_t n) {
    MemorySource source = {bytes};
    uint8_t window[4096];
    return (int32_t)FindEndRecord(ReadMemory, &source, 0, n, window, (int32_t)sizeof window);
}

int32_t NextExtraBlock(const uint8_t* extra, int32_t len, int32_t* pos, uint32_t* id, int32_t* data, int32_t* size) {
    int32_t at = *pos;
    if (at < 0 || len - at < kExtraBlockHead) return 0;
    int32_t n = (int32_t)Get16(extra + at + 2);
    if (n > len - at - kExtraBlockHead) return 0;
    *id = Get16(extra + at);
    *data = at + kExtraBlockHead;
    *size = n;
    *pos = *data + n;
    return 1;
}

int32_t ReadAesField(const uint8_t* extra, int32_t len, AesField* f) {
    int32_t pos = 0, data, size;
    uint32_t id;
    f->version = 0;
    while (NextExtraBlock(extra, len, &pos, &id, &data, &size)) {
        if (id != kExtraAes || size < kAesBlockDataSize) continue;
        const uint8_t* p = extra + data;
        f->strength = p[kAesStrength];
        f->method = Get16(p + kAesRealMethod);
        // Versions 1 and 2, strengths 1 to 3.
        uint32_t version = Get16(p + kAesVendorVersion);
        if (version - 1 < 2 && f->strength - 1 < 3 && Get16(p + kAesVendorId) == kAesVendorIdValue) f->version = version;
        break;
    }
    return f->version != 0;
}

// The methods of the application note (4.4.5) with a name: each name after
// the byte of its method and before its zero, in one string rather than a
// table of pointers, which the stub's compiler made a 400-byte switch table
// with an address (and a relocation) for each of its names.
static const char kMethodNames[] =
    "\x00" "stored\0"
    "\x01" "Shrink\0"
    "\x02" "Reduce\0"           // 2 to 5: Reduce with compression factors 1 to 4
    "\x06" "Implode\0"
    "\x08" "Deflate\0"
    "\x09" "Deflate64\0"
    "\x0A" "PKWARE DCL Implode\0"
    "\x0C" "bzip2\0"
    "\x0E" "LZMA\0"
    "\x10" "IBM z/OS CMPSC\0"
    "\x12" "IBM TERSE\0"
    "\x13" "IBM LZ77\0"
    "\x5D" "Zstandard\0"
    "\x5E" "MP3\0"
    "\x5F" "XZ\0"
    "\x60" "JPEG\0"
    "\x61" "WavPack\0"
    "\x62" "PPMd\0"
    "\x63" "AES encryption\0"
    "\xFF";                     // the end: no method of that number has a name

const char* CompressionMethodName(uint32_t method) {
    if (method >= 2 && method <= 5) method = 2;
    if (method >= 0xFF) return 0;
    for (const char* p = kMethodNames; (uint8_t)*p != 0xFF;) {
        const char* name = p + 1;
        if ((uint8_t)*p == method) return name;
        for (p = name; *p; p++) {
        }
        p++;
    }
    return 0;
}

static uint32_t ExtendedModTime(const uint8_t* extra, int32_t len) {
    int32_t pos = 0, data = 0, size = 0;
    uint32_t id = 0;
    while (NextExtraBlock(extra, len, &pos, &id, &data, &size)) {
        if (id != kExtraTimestamp || size < 5 || !(extra[data] & kTimestampHasModTime)) continue;
        int32_t t = (int32_t)Get32(extra + data + 1);
        return t > 0 ? (uint32_t)t : 0;
    }
    return 0;
}

// Seconds from 1601-01-01 to 1970-01-01.
static const uint64_t kFileTimeEpoch = 11644473600ull;

// Whole seconds of a FILETIME (100 ns units): a shift by 7 and a long
// division by 78,125 (10^7 = 2^7 * 5^7) in 15-bit steps, whose partial
// remainders stay in 32 bits. A 64-bit division would bring the compiler's
// division routine and its unwind table into the stub, 1 KiB.
static uint64_t FileTimeSeconds(uint64_t fileTime) {
    uint64_t x = fileTime >> 7, q = 0;
    uint32_t r = 0;
    for (int shift = 60; shift >= 0; shift -= 15) {
        uint32_t cur = (r << 15) | (uint32_t)((x >> shift) & 0x7FFF);
        q = (q << 15) | (cur / 78125u);
        r = cur % 78125u;
    }
    return q;
}

static uint32_t NtfsModTime(const uint8_t* extra, int32_t len) {
    int32_t pos = 0, data = 0, size = 0;
    uint32_t id = 0;
    while (NextExtraBlock(extra, len, &pos, &id, &data, &size)) {
        if (id != kExtraNtfs) continue;
        // The attributes within the block: a 16-bit tag, a 16-bit size, data.
        for (int32_t at = data + kNtfsReserved; at + kNtfsTagHead <= data + size;) {
            uint32_t tag = Get16(extra + at), tagSize = Get16(extra + at + 2);
            if (tagSize > (uint32_t)(data + size - at - kNtfsTagHead)) break;
            if (tag == kNtfsTagTimes && tagSize >= kNtfsTimesSize) {
                uint64_t ft = (uint64_t)Get32(extra + at + kNtfsTagHead) |
                              (uint64_t)Get32(extra + at + kNtfsTagHead + 4) << 32;
                uint64_t seconds = FileTimeSeconds(ft);
                if (seconds <= kFileTimeEpoch || seconds - kFileTimeEpoch > 0xFFFFFFFFull) return 0;
                return (uint32_t)(seconds - kFileTimeEpoch);
            }
            at += kNtfsTagHead + (int32_t)tagSize;
        }
    }
    return 0;
}

uint32_t ExtraModTime(const uint8_t* extra, int32_t len) {
    uint32_t t = ExtendedModTime(extra, len);
    return t ? t : NtfsModTime(extra, len);
}

// The shared fields, at p laid out as a local header.
static void ReadSharedFields(const uint8_t* p, EntryHeader* h) {
    h->versionNeeded = Get16(p + kLocVersionNeeded);
    h->flags = Get16(p + kLocFlags);
    h->method = Get16(p + kLocMethod);
    h->time = Get16(p + kLocTime);
    h->date = Get16(p + kLocDate);
    h->crc = Get32(p + kLocCrc);
    h->compSize = Get32(p + kLocCompSize);
    h->size = Get32(p + kLocSize);
    h->nameLen = Get16(p + kLocNameLen);
    h->extraLen = Get16(p + kLocExtraLen);
}

int32_t ReadCentralHeader(const uint8_t* p, int32_t avail, EntryHeader* h) {
    if (avail < kCentralHeaderSize || Get32(p) != kCentralHeaderSig) return 0;
    ReadSharedFields(p + kCenShift, h);
    h->versionMadeBy = Get16(p + kCenVersionMadeBy);
    h->commentLen = Get16(p + kCenCommentLen);
    h->diskStart = Get16(p + kCenDiskStart);
    h->attributes = Get32(p + kCenExtAttr);
    h->localOffset = Get32(p + kCenLocalOffset);
    h->recordSize = kCentralHeaderSize + h->nameLen + h->extraLen + h->commentLen;
    return 1;
}

int32_t ReadLocalHeader(const uint8_t* p, int32_t avail, EntryHeader* h) {
    if (avail < kLocalHeaderSize || Get32(p) != kLocalHeaderSig) return 0;
    ReadSharedFields(p, h);
    h->versionMadeBy = h->commentLen = h->diskStart = h->attributes = h->localOffset = 0;
    h->recordSize = kLocalHeaderSize + h->nameLen + h->extraLen;
    return 1;
}


int32_t ReadZip64Fields(const uint8_t* extra, int32_t len, EntryHeader* h) {
    // The 8-byte values' fields in the block's order.
    static const uint8_t kFieldAt[3] = {offsetof(EntryHeader, size), offsetof(EntryHeader, compSize),
                                        offsetof(EntryHeader, localOffset)};
    int32_t pos = 0, data = 0, size = -1, found = 0;
    uint32_t id = 0;
    while (!found && NextExtraBlock(extra, len, &pos, &id, &data, &size)) found = id == kExtraZip64;
    if (!found) size = -1;
    // Each value is taken only where the block holds it whole; in the stub
    // (32-bit positions) as two halves: it has no 64-bit arithmetic.
    const uint8_t* p = extra + data;
    for (int32_t i = 0; i < 3; i++) {
        OsSize* field = (OsSize*)((uint8_t*)h + kFieldAt[i]);
        if (*field != kZip64Mark32) continue;
        if ((size -= 8) < 0) return 0;
        uint32_t low = Get32(p), high = Get32(p + 4);
        uint64_t v = (uint64_t)high << 32 | low;
        if (kOsPositions64) *field = v >= kZip64Beyond ? kZip64Beyond : (OsSize)v;
        else *field = high || low >= kZip64Beyond ? kZip64Beyond : low;
        p += 8;
    }
    if (h->diskStart == kZip64Mark16) {
        if (size < 4) return 0;
        h->diskStart = Get32(p);
    }
    return 1;
}
