// The central directory scan of a single-volume archive: the backward search
// for the end of central directory record, then one walk over the central
// file headers to count and total the entries.
#include "base/text.h"
#include "container/container.h"
#include "os/os.h"

int32_t ReadOpenVolumeAt(void*, int32_t pos, uint8_t* out, int32_t n) {
    return OsSeek(ctx.volHandle, pos, kOsSeekSet) >= 0 ? OsRead(ctx.volHandle, out, n) : -1;
}

// The end of an entry's data: behind its local header, name, extra field and
// compressed size (an encrypted entry's counts its 12-byte header). A local
// header that cannot be read spans its fixed part at least; the extraction
// reports the entry.
static int64_t EntryDataEnd(int32_t local, uint32_t compSize) {
    uint8_t raw[kLocalHeaderSize];
    EntryHeader h;
    int64_t head = kLocalHeaderSize;
    if (OsSeek(ctx.volHandle, local, kOsSeekSet) >= 0 &&
        ReadLocalHeader(raw, OsRead(ctx.volHandle, raw, kLocalHeaderSize), &h))
        head = h.recordSize;
    return (int64_t)local + head + compSize;
}

// A folder entry: the MS-DOS folder attribute, or an empty entry whose name
// ends in a slash (APPNOTE 4.3.8: no data, the name marks it). Only an empty
// entry costs a read of its name's last byte.
static int32_t IsFolderHeader(int32_t headerPos, const EntryHeader& h) {
    if (h.attributes & kEntryAttrDirectory) return 1;
    if (h.size != 0 || h.nameLen == 0) return 0;
    uint8_t last = 0;
    return OsSeek(ctx.volHandle, headerPos + kCentralHeaderSize + (int32_t)h.nameLen - 1, kOsSeekSet) >= 0 &&
           OsRead(ctx.volHandle, &last, 1) == 1 && (last == '/' || last == '\\');
}

void ScanCentralDirectory() {
    // The search stays inside the archive: the stub's own image in front of
    // it holds the signature bytes as constants.
    int32_t floor = ctx.archivePos > 0 ? ctx.archivePos : 0;
    ctx.volEnd = VolumeDataEnd(ctx.volHandle);
    ctx.cdOffset = 0;
    if (ctx.volEnd < 0) {
        ctx.archiveDamaged = 1;
        return;
    }
    // The search window reuses the shared input buffer: nothing else reads
    // the archive meanwhile.
    int32_t end = FindEndRecord(ReadOpenVolumeAt, 0, floor, ctx.volEnd, ctx.inBuffer, kInBufferSize);
    uint8_t rec[kEndRecordSize];
    if (end < 0 || OsSeek(ctx.volHandle, end, kOsSeekSet) < 0 ||
        OsRead(ctx.volHandle, rec, kEndRecordSize) != kEndRecordSize) {
        ctx.archiveDamaged = 1;
        return;
    }
    // A ZIP64 archive whose count or directory offset does not fit the end
    // record marks them 0xFFFF and 0xFFFFFFFF and keeps the real values in its
    // ZIP64 records, which the program does not read.
    if (Get16(rec + kEndTotalEntries) == kZip64Mark16 || Get32(rec + kEndCdOffset) == kZip64Mark32) {
        StopExtraction(kStopZip64);
        return;
    }
    int32_t total = (int32_t)Get16(rec + kEndTotalEntries);
    if (total == 0) return;
    int32_t q = (int32_t)Get32(rec + kEndCdOffset);
    if (ctx.cfgEncrypted) q -= ctx.bodyBase;
    ctx.cdOffset = q;

    // Every header must be whole and signed, and lie before the end record; the
    // count covers only the headers that are. A directory that breaks off
    // marks the archive damaged, so that the extraction reports it.
    int64_t sum = 0;
    int32_t good = 0, files = 0;
    uint8_t raw[kCentralHeaderSize];
    EntryHeader h;
    SpanList spans;
    BeginSpans(&spans, total);
    while (good < total) {
        if (q < floor || q > end - kCentralHeaderSize || OsSeek(ctx.volHandle, q, kOsSeekSet) < 0 ||
            !ReadCentralHeader(raw, OsRead(ctx.volHandle, raw, kCentralHeaderSize), &h)) {
            ctx.archiveDamaged = 1;
            break;
        }
        int64_t next = (int64_t)q + h.recordSize;
        if (next > end) {
            ctx.archiveDamaged = 1;
            break;
        }
        // An entry of 4 GiB or more, or one that begins past 4 GiB, is ZIP64
        // in its central header alone when the end record needs no mark.
        if (h.compSize == kZip64Mark32 || h.size == kZip64Mark32 || h.localOffset == kZip64Mark32) {
            StopExtraction(kStopZip64);
            break;
        }
        int32_t local = (int32_t)h.localOffset;
        if (ctx.cfgEncrypted) local -= ctx.bodyBase;
        AddSpan(&spans, local, EntryDataEnd(local, h.compSize));
        sum += h.size;           // unsigned: a size of 2 GiB or more is no negative number
        if (!IsFolderHeader(q, h)) files++;
        good++;
        q = (int32_t)next;
    }
    // The directory with its end record is a span too: no entry may reach it.
    AddSpan(&spans, ctx.cdOffset, (int64_t)end + kEndRecordSize);
    if (!EndSpans(&spans)) {
        ctx.archiveDamaged = 1;
        good = files = 0;
        sum = 0;
    }
    ctx.entryCount = good;
    ctx.fileCount = files;
    // Sizes are signed 32-bit; a total past 2 GiB is held at the largest value
    // (it only scales the progress bar).
    ctx.totalSize = sum > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)sum;
}
