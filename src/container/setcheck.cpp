// The end-of-set check of streaming mode.
//
// A split set is walked by its local headers, so nothing in the walk tells a
// set that is whole from one that ends early or holds a volume of its own set
// in the wrong place (a copy renumbered or renamed: same set identity): each
// volume found is taken. The central directory at the end of the last volume
// lists what the set holds. Each entry handled is kept (the CRC-32 of its
// name and its local header's CRC-32 and size, 16 bytes) and, once the walk
// has reached the end, compared in order with the directory's entries. An
// entry whose local header leaves its CRC-32 0 behind a data descriptor is
// compared by name only (its values were checked against the descriptor).
// Names of kEntryNameRead bytes or more are compared by length: the walk does
// not read them.
#include "container/container.h"
#include "base/text.h"
#include "os/os.h"

void BeginSetCheck() {
    ctx.setCheck = kSetWhole;
    ctx.setHandled = 0;
    ctx.setDataStart = ctx.cfgEncrypted ? ctx.bodyBase : ctx.archivePos;
    ctx.setEntries = (SetEntry*)OsAlloc(kSetEntriesKept * sizeof(SetEntry));
}

void NoteSetEntry(const EntryHeader* local, uint32_t nameCrc) {
    if (ctx.setEntries && ctx.setHandled < kSetEntriesKept) {
        SetEntry* e = &ctx.setEntries[ctx.setHandled];
        int32_t described = (local->flags & kFlagDataDescriptor) && local->crc == 0;
        e->nameCrc = nameCrc;
        e->crc = described ? 0 : local->crc;
        e->size = described ? 0 : local->size;
        e->nameLen = local->nameLen | (described ? (uint32_t)kSetEntryDescribed : 0u);
    }
    ctx.setHandled++;
}

namespace {

// Takes count bytes of the directory from the open volume (on into the next
// one, up to volume `last`, at a volume's end), into out, or only into the
// CRC-32 *crc when out is null; 0 when they are not there, or reach past the
// `*left` bytes the end record gives the directory.
int32_t TakeDirectory(uint8_t* out, uint32_t count, uint32_t* crc, uint32_t* left, int32_t last) {
    if (count > *left) return 0;
    *left -= count;
    uint8_t chunk[256];
    while (count > 0) {
        uint8_t* to = out ? out : chunk;
        int32_t n = ReadVolumeBytes(to, count < sizeof chunk ? (int32_t)count : (int32_t)sizeof chunk);
        if (n == 0 && ctx.volNumber < last && ReopenVolume(ctx.volNumber + 1)) continue;
        if (n <= 0) return 0;
        if (crc) *crc = Crc32Update(*crc, to, n);
        count -= (uint32_t)n;
        if (out) out += n;
    }
    return 1;
}

// The comparison over the directory from the open volume's position.
SetCheck CompareEntries(uint32_t left, int32_t last) {
    for (int32_t i = 0; i < ctx.setListed; i++) {
        ctx.setCheckAt = i + 1;
        uint8_t raw[kCentralHeaderSize];
        EntryHeader h;
        uint32_t nameCrc = 0xFFFFFFFFu;
        if (!TakeDirectory(raw, kCentralHeaderSize, 0, &left, last) || !ReadCentralHeader(raw, kCentralHeaderSize, &h) ||
            !TakeDirectory(0, h.nameLen, h.nameLen < kEntryNameRead ? &nameCrc : 0, &left, last) ||
            !TakeDirectory(0, h.extraLen + h.commentLen, 0, &left, last))
            return kSetDirectoryDamaged;
        if (i >= ctx.setHandled) return kSetEntryMissing;
        if (!ctx.setEntries || i >= kSetEntriesKept) continue;
        const SetEntry* e = &ctx.setEntries[i];
        if ((e->nameLen & ~kSetEntryDescribed) != h.nameLen || (h.nameLen < kEntryNameRead && e->nameCrc != nameCrc) ||
            (!(e->nameLen & kSetEntryDescribed) && (e->crc != h.crc || e->size != h.size)))
            return kSetEntryDiffers;
    }
    ctx.setCheckAt = 0;
    return ctx.setHandled > ctx.setListed ? kSetMoreEntries : kSetWhole;
}

SetCheck CheckDirectory() {
    // The walk ends at the first volume without a further local header: the
    // volumes behind it hold the rest of the directory, up to the one that
    // says no other follows.
    int32_t last = ctx.volNumber - 1;
    do {
        ctx.setCheckAt = ++last;
        if (!ReopenVolume(last)) return kSetUnreadable;
    } while (ctx.moreVolumes);
    // The search window reuses the shared input buffer: the walk is over.
    OsPos end = FindEndRecord(ReadOpenVolumeAt, 0, ctx.archivePos, ctx.volEnd, ctx.inBuffer, kInBufferSize);
    uint8_t rec[kEndRecordSize];
    // The builder leaves the directory out of a set where its bytes would
    // mislead the walk (and says so); a damaged last volume loses it too.
    if (end < 0 || ReadOpenVolumeAt(0, end, rec, kEndRecordSize) != kEndRecordSize) return kSetUnchecked;
    ctx.setListed = (int32_t)Get16(rec + kEndTotalEntries);
    uint32_t size = Get32(rec + kEndCdSize), before = size;
    // The directory may begin on earlier volumes: it is found from its end
    // back, then read forward.
    while (before > (OsSize)(end - ctx.archivePos)) {
        before -= (uint32_t)(end - ctx.archivePos);
        ctx.setCheckAt = ctx.volNumber - 1;
        if (ctx.setCheckAt < 1) return kSetDirectoryDamaged;
        if (!ReopenVolume(ctx.setCheckAt)) return kSetUnreadable;
        end = ctx.volEnd;
    }
    if (OsSeek(ctx.volHandle, end - (OsPos)before, kOsSeekSet) < 0) return kSetUnreadable;
    return CompareEntries(size, last);
}

}  // namespace

void EndSetCheck() {
    ctx.setCheck = CheckDirectory();
    if (ctx.volHandle >= 0) OsClose(ctx.volHandle);
    ctx.volHandle = -1;
    if (ctx.setCheck > kSetUnchecked) ctx.archiveDamaged = 1;
}
