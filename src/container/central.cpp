// The central directory scan of a single-volume archive: the backward search
// for the end of central directory record, then one walk over the central
// file headers to count and total the entries.
#include "base/text.h"
#include "container/container.h"
#include "os/os.h"

int32_t ReadOpenVolumeAt(void*, OsPos pos, uint8_t* out, int32_t n) {
    return OsSeek(ctx.volHandle, pos, kOsSeekSet) >= 0 ? OsRead(ctx.volHandle, out, n) : -1;
}

// The end of an entry's data: behind its local header, name, extra field and
// compressed size (an encrypted entry's counts its 12-byte header). A local
// header that cannot be read spans its fixed part at least; the extraction
// reports the entry.
static uint64_t EntryDataEnd(OsPos local, OsSize compSize) {
    uint8_t raw[kLocalHeaderSize];
    EntryHeader h;
    uint32_t head = kLocalHeaderSize;
    if (ReadLocalHeader(raw, ReadOpenVolumeAt(0, local, raw, kLocalHeaderSize), &h))
        head = h.recordSize;
    // Unsigned: local and compSize lie below 2^63 each.
    return (uint64_t)local + head + compSize;
}

// A folder entry: the MS-DOS folder attribute, or an empty entry whose name
// ends in a slash (APPNOTE 4.3.8: no data, the name marks it). Only an empty
// entry costs a read of its name's last byte.
static int32_t IsFolderHeader(OsPos headerPos, const EntryHeader& h) {
    if (h.attributes & kEntryAttrDirectory) return 1;
    if (h.size != 0 || h.nameLen == 0) return 0;
    uint8_t last = 0;
    return ReadOpenVolumeAt(0, headerPos + kCentralHeaderSize + (int32_t)h.nameLen - 1, &last, 1) == 1 &&
           (last == '/' || last == '\\');
}

int32_t ReadCentralEntry(OsPos pos, EntryHeader* h) {
    uint8_t raw[kCentralHeaderSize];
    if (!ReadCentralHeader(raw, ReadOpenVolumeAt(0, pos, raw, kCentralHeaderSize), h)) return 0;
    // Zip64Marks(h) as a test that costs the stub less.
    if (h->size != kZip64Mark32 && h->compSize != kZip64Mark32 && h->localOffset != kZip64Mark32 &&
        h->diskStart != kZip64Mark16)
        return 1;
    if (!kReadsZip64) return kEntryBeyondReach;
    // Only the first kZip64ExtraWindow bytes of the extra field are looked
    // at, as the extraction looks at no more of it. pos lies below
    // kOsPosMax - 2^17, and so does what a header's lengths add to it.
    uint8_t extra[kZip64ExtraWindow];
    int32_t n = h->extraLen < sizeof extra ? (int32_t)h->extraLen : (int32_t)sizeof extra;
    if (ReadOpenVolumeAt(0, pos + kCentralHeaderSize + (int32_t)h->nameLen, extra, n) != n || !ReadZip64Fields(extra, n, h) ||
        OsSeek(ctx.volHandle, pos + kCentralHeaderSize, kOsSeekSet) < 0)
        return 0;
    // The file ends below kZip64Beyond (in the stub 2 GiB; its end was
    // reached): data or a header past that is past the file.
    if ((h->compSize | h->localOffset) >= kZip64Beyond) return 0;
    return h->size >= kZip64Beyond ? kEntryBeyondReach : 1;
}

// The count and the directory's offset that the ZIP64 end record gives for
// the fields of the end record at `end` that hold the mark; its locator
// stands right in front of the end record. *dirEnd becomes the ZIP64 end
// record's offset: the directory lies before it. 1 done; -1 when there is
// no locator; kZip64Refused in a build without the ZIP64 reader; 0 when the record it names is not a whole signed record
// inside the archive and before the locator, or holds a count of 2^31 or
// more or an offset of kZip64Beyond or more, past the file. In the stub (32-bit
// positions) 64-bit values are read as two halves.
static uint32_t Zip64Half(const uint8_t* p) { return kOsPositions64 ? 0 : Get32(p + 4); }
static OsSize Zip64Value(const uint8_t* p) { return kOsPositions64 ? (OsSize)Get64(p) : Get32(p); }
static int32_t ReadZip64End(OsPos floor, OsPos end, uint32_t* total, OsSize* cdOffset, OsPos* dirEnd) {
    uint8_t z[kZip64EndSize];
    OsPos locator = end - kZip64LocatorSize;
    if (locator < floor || ReadOpenVolumeAt(0, locator, z, kZip64LocatorSize) != kZip64LocatorSize || Get32(z) != kZip64LocatorSig) return -1;
    if (!kReadsZip64) return kZip64Refused;
    // Subtracted unsigned: an offset below the body's base wraps past the file.
    OsSize at = Zip64Value(z + kLoc64EndOffset) - (ctx.cfgEncrypted ? (OsSize)ctx.bodyBase : 0);
    if (Zip64Half(z + kLoc64EndOffset) || at < (OsSize)floor || at > (OsSize)locator ||
        (OsSize)locator - at < kZip64EndSize || ReadOpenVolumeAt(0, (OsPos)at, z, kZip64EndSize) != kZip64EndSize || Get32(z) != kZip64EndSig)
        return 0;
    uint32_t count = Get32(z + kEnd64TotalEntries);
    OsSize offset = Zip64Value(z + kEnd64CdOffset);
    if ((Get32(z + kEnd64TotalEntries + 4) | Zip64Half(z + kEnd64CdOffset)) || count >= 0x80000000u || offset >= kZip64Beyond)
        return 0;
    if (*total == kZip64Mark16) *total = count;
    if (*cdOffset == kZip64Mark32) *cdOffset = offset;
    *dirEnd = (OsPos)at;
    return 1;
}

void ScanCentralDirectory() {
    // The search stays inside the archive: the stub's own image in front of
    // it holds the signature bytes as constants.
    OsPos floor = ctx.archivePos > 0 ? ctx.archivePos : 0;
    ctx.volEnd = VolumeDataEnd(ctx.volHandle);
    ctx.cdOffset = 0;
    // With the stub's 32-bit positions a file of 4 GiB or more has no end
    // (OsSeek): it is too large for the stub, not damaged.
    if (ctx.volEnd < 0) {
        if (kOsPositions64) ctx.archiveDamaged = 1;
        else StopExtraction(kStopZip64);
        return;
    }
    // The search window reuses the shared input buffer: nothing else reads
    // the archive meanwhile.
    OsPos end = FindEndRecord(ReadOpenVolumeAt, 0, floor, ctx.volEnd, ctx.inBuffer, kInBufferSize);
    uint8_t rec[kEndRecordSize];
    if (end < 0 || ReadOpenVolumeAt(0, end, rec, kEndRecordSize) != kEndRecordSize) {
        ctx.archiveDamaged = 1;
        return;
    }
    // A count or directory offset too large for the end record holds the
    // mark, and the value stands in the ZIP64 end record. A count of 65,535
    // without ZIP64 records is what a writer without them puts there for
    // 65,535 entries or more: the headers are counted up to the end record.
    uint32_t total = Get16(rec + kEndTotalEntries);
    OsSize offset = Get32(rec + kEndCdOffset);
    OsPos dirEnd = end;
    int32_t counted = 0, zip64 = 1;
    if (total == kZip64Mark16 || offset == kZip64Mark32) zip64 = ReadZip64End(floor, end, &total, &offset, &dirEnd);
    if (zip64 == kZip64Refused) {
        StopExtraction(kStopZip64);
        return;
    }
    if (zip64 < 0 && offset != kZip64Mark32) counted = 1;
    else if (zip64 <= 0) {
        ctx.archiveDamaged = 1;
        return;
    }
    if (total == 0) return;
    OsPos q = (OsPos)offset;
    if (ctx.cfgEncrypted) q -= ctx.bodyBase;
    ctx.cdOffset = q;
    if (q < floor || q > dirEnd) {
        ctx.archiveDamaged = 1;
        return;
    }
    // Each header takes kCentralHeaderSize bytes at least: a count that the
    // directory cannot hold is damaged, and is cut to what it can hold
    // before it sizes the span list.
    OsSize room = (OsSize)(dirEnd - q) / kCentralHeaderSize;
    if (counted || total > room) {
        if (!counted) ctx.archiveDamaged = 1;
        total = room > 0x7FFFFFFFu ? 0x7FFFFFFFu : (uint32_t)room;
    }

    // Every header must be whole and signed, and lie before the end record; the
    // count covers only the headers that are. A directory that breaks off
    // marks the archive damaged, so that the extraction reports it.
    uint64_t sum = 0;
    int32_t good = 0, files = 0;
    EntryHeader h;
    SpanList spans;
    BeginSpans(&spans, total);
    while (counted ? q < dirEnd : good < (int32_t)total) {
        int32_t read = q >= floor && q <= dirEnd - kCentralHeaderSize ? ReadCentralEntry(q, &h) : 0;
        if (read == kEntryBeyondReach) {
            StopExtraction(kStopZip64);
            break;
        }
        int64_t next = (int64_t)q + h.recordSize;
        if (!read || next > dirEnd) {
            ctx.archiveDamaged = 1;
            break;
        }
        OsPos local = (OsPos)h.localOffset;
        if (ctx.cfgEncrypted) local -= ctx.bodyBase;
        AddSpan(&spans, local, EntryDataEnd(local, h.compSize));
        sum += h.size;           // sizes below 2^63: held there, the sum never wraps
        if (kOsPositions64 && sum > (uint64_t)kOsPosMax) sum = kOsPosMax;
        if (!IsFolderHeader(q, h)) files++;
        good++;
        q = (OsPos)next;
    }
    // The directory with its end record is a span too: no entry may reach it.
    AddSpan(&spans, ctx.cdOffset, (uint64_t)end + kEndRecordSize);
    if (!EndSpans(&spans)) {
        ctx.archiveDamaged = 1;
        good = files = 0;
        sum = 0;
    }
    ctx.entryCount = good;
    ctx.fileCount = files;
    // A total past kOsPosMax is held at the largest value (it only scales
    // the progress bar).
    ctx.totalSize = sum > (uint64_t)kOsPosMax ? kOsPosMax : (OsPos)sum;
}
