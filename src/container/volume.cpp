// The volume reader: the one read primitive for entry data (ReadArchiveBytes,
// the decoder's input port of decode/inflate.h), the scan for the next local
// file header, and the switch to the next volume of a set.
#include "base/text.h"
#include "base/ui.h"
#include "container/container.h"
#include "decode/inflate.h"
#include "decode/input.h"
#include "os/os.h"

enum { kScanWindow = 1000, kPromptPathSize = 300 };

// A signer appends its certificate table to the file, behind the archive
// bytes, and names it in the PE header; the table counts only where a signer
// puts it, at the very end. The signer first pads the file to a multiple of 8
// bytes with up to 7 zeros, which stay in: an encrypted stretch ignores them,
// and mksfx warns about a split size that would put them inside entry data.
OsPos VolumeDataEnd(OsFile volume) {
    OsPos size = OsSeek(volume, 0, kOsSeekEnd);
    uint8_t h[kPeHeaderReadSize];
    if (size < 0 || OsSeek(volume, kPeHeaderOffsetField, kOsSeekSet) < 0 || OsRead(volume, h, 4) != 4) return size;
    uint32_t pe = Get32(h);
    if (pe > (OsSize)size || OsSeek(volume, (OsPos)pe, kOsSeekSet) < 0 ||
        OsRead(volume, h, kPeHeaderReadSize) != kPeHeaderReadSize || Get32(h) != kPeSignature ||
        Get16(h + kPeMagicOffset) != kPe32Magic)
        return size;
    uint32_t table = Get32(h + kPeCertEntryOffset), tableSize = Get32(h + kPeCertEntryOffset + 4);
    if (tableSize == 0 || table > (OsSize)size || tableSize != (OsSize)size - table) return size;
    return (OsPos)table;
}

// Reads from the open volume. In a set, the reads of a volume stop at volEnd,
// before a signature, where the next volume takes over.
int32_t ReadVolumeBytes(uint8_t* buffer, int32_t count) {
    if (ctx.cfgMultiVolume) {
        OsPos pos = OsSeek(ctx.volHandle, 0, kOsSeekCur);
        if (pos < 0) return -1;
        if (pos >= ctx.volEnd) return 0;
        if (count > ctx.volEnd - pos) count = (int32_t)(ctx.volEnd - pos);
    }
    return OsRead(ctx.volHandle, buffer, count);
}

int32_t ReadArchiveBytes(uint8_t* buffer, int32_t count) {
    if (ctx.cancelFlag) return -1;
    int32_t n = ReadVolumeBytes(buffer, count);
    if (n > 0) {
        ctx.volBytesRead += n;
        return n;
    }
    // Only the end of a volume leads to the next one: after a failed read the
    // rest of this volume would be skipped and the entry patched together
    // from two places.
    if (n < 0 || !ctx.cfgMultiVolume) return -1;
    SwitchVolume();
    if (ctx.walkEnded) return -1;
    n = ReadVolumeBytes(buffer, count);
    if (n <= 0) return -1;
    ctx.volBytesRead += n;
    return n;
}

// Scans the open volume from archivePos up to volEnd for a local header
// signature; 1 when found (archivePos then holds its offset). Nothing behind
// volEnd is looked at: a signer's certificate table is no part of the set.
// The last 4 bytes of a window are read again with the next, so a signature
// across two windows is still found. A failed seek or read is no end of the
// volume: it stops the extraction (cancelFlag), so that the entries behind it
// are not silently left out.
static int32_t ScanVolume() {
    uint8_t* window = ctx.inBuffer;
    while (ctx.archivePos < ctx.volEnd) {
        int32_t n = -1, want = ctx.volEnd - ctx.archivePos < kScanWindow ? (int32_t)(ctx.volEnd - ctx.archivePos) : kScanWindow;
        if (OsSeek(ctx.volHandle, ctx.archivePos, kOsSeekSet) >= 0) n = OsRead(ctx.volHandle, window, want);
        if (n < 0) StopExtraction(kStopReadFailed);
        if (n <= 0) return 0;
        int32_t i = FindSignature(window, n, kLocalHeaderSig, 0);
        if (i >= 0) {
            ctx.archivePos += i;
            return 1;
        }
        ctx.archivePos += n > kSignatureSpan - 1 ? n - (kSignatureSpan - 1) : n;
        // The last bytes of the volume, read again, hold no signature.
        if (ctx.archivePos + kSignatureSpan - 1 >= ctx.volEnd) return 0;
    }
    return 0;
}

void FindNextLocalHeader() {
    ctx.volBytesRead = 0;
    if (ctx.walkEnded) return;
    if (ScanVolume()) return;
    if (!ctx.cfgMultiVolume || ctx.cancelFlag) {
        ctx.walkEnded = 1;
        return;
    }
    if (ctx.volHandle >= 0) OsClose(ctx.volHandle);
    ctx.volHandle = -1;
    SwitchVolume();
    if (ctx.walkEnded) return;
    if (!ScanVolume()) ctx.walkEnded = 1;
}

int32_t ReadNextLocalHeader(EntryHeader* local) {
    FindNextLocalHeader();
    if (ctx.walkEnded) return 0;
    uint8_t raw[kLocalHeaderSize];
    // Only entry data runs over into the next volume: a name or extra field
    // past the volume's archive bytes is a damaged header.
    return OsSeek(ctx.volHandle, ctx.archivePos, kOsSeekSet) >= 0 &&
           ReadLocalHeader(raw, OsRead(ctx.volHandle, raw, kLocalHeaderSize), local) &&
           (int64_t)ctx.archivePos + local->recordSize <= ctx.volEnd;
}

// A damaged size must not lead the scan back, where the same headers would
// come round again, nor past kOsPosMax.
void StepOverEntryData(OsSize compSize, int32_t encrypted) {
    int64_t next = ScanPosBehindData(ctx.archivePos, ctx.splitRemainder, compSize, encrypted);
    if (next > ctx.archivePos) ctx.archivePos = next > kOsPosMax ? kOsPosMax : (OsPos)next;
}

void PassEntryData(const EntryHeader* local, int32_t head) {
    ctx.splitEntrySize = ctx.splitRemainder = 0;
    if (ctx.walkEnded || OsSeek(ctx.volHandle, ctx.archivePos + head, kOsSeekSet) < 0) {
        StopExtraction(kStopReadFailed);
        return;
    }
    // As the extraction reads it: a size the header does not record is
    // taken over from the continuation volume the data runs into.
    BeginEntrySource(LocalSizeKnown(local) ? (OsPos)(local->compSize - (uint32_t)head) : (OsPos)kUnknownEntryLength, 0);
    while (ctx.inDelivered < ctx.inLimit) {
        OsPos left = ctx.inLimit - ctx.inDelivered;
        if (!RefillInput(left < kInBufferSize ? (int32_t)left : kInBufferSize)) break;
        OsPos n = ctx.inLimit - ctx.inDelivered;
        ctx.inDelivered += n < ctx.inFill ? (n < 0 ? 0 : n) : ctx.inFill;
    }
    if (!ctx.walkEnded) StepOverEntryData(local->compSize, (local->flags & kFlagEncrypted) != 0);
}

// 1 when the stamp of the file at path makes it volume `wanted` of this
// set: the number and, where the first volume has one, the set's identity. A
// volume with the number of another set is named in ctx.foreignVolume.
static int32_t IsWanted(const uint8_t* stamp, const char* path, int32_t wanted) {
    if ((int32_t)Get16(stamp) != wanted) return 0;
    if (ctx.setIdentity != 0 && Get32(stamp + (kStampIdentityOffset - kStampNumberOffset)) != ctx.setIdentity) {
        TextCopy(ctx.foreignVolume, path, kPathSize);
        return 0;
    }
    return 1;
}

// The file at path, open, its stamp (kStampSize bytes from
// kStampNumberOffset) read into stamp; -1 when it cannot be read (the OS
// layer opens no folder, FIFO or device).
static OsFile OpenStamped(const char* path, uint8_t* stamp) {
    OsFile f = OsOpenRead(path);
    if (OsSeek(f, kStampNumberOffset, kOsSeekSet) >= 0 && OsRead(f, stamp, kStampSize) == kStampSize) return f;
    OsClose(f);
    return -1;
}

// The file at path, open, when it is volume `wanted` of this set; else -1.
static OsFile OpenIfVolume(const char* path, int32_t wanted) {
    uint8_t stamp[kStampSize];
    OsFile f = OpenStamped(path, stamp);
    if (f >= 0 && IsWanted(stamp, path, wanted)) return f;
    OsClose(f);
    return -1;
}

// folder\name into out (kPathSize bytes); 0 when it does not fit. A folder
// of "" or "." leaves the name bare.
static int32_t JoinPath(char* out, const char* folder, const char* name) {
    out[0] = 0;
    if (folder[0] && !(folder[0] == '.' && folder[1] == 0)) {
        TextCopy(out, folder, kPathSize);
        int32_t n = TextLength(out);
        if (n && out[n - 1] != '\\' && !TextAppend(out, "\\", kPathSize)) return 0;
    }
    return TextAppend(out, name, kPathSize);
}

// What the volume search remembers of each place it looked (a folder and the
// name pattern looked for there): the files its last listing found and the
// stamp each held, so that a set of N renamed volumes costs one listing and
// N stamp reads, not a listing per volume. A remembered file is opened and
// its stamp read again before it is taken, and a volume that none of them
// holds is looked for in a fresh listing: a file changed since (a disk
// changed, a volume copied in) is never taken for what it was. A listing
// that does not fit (a few thousand names) is not remembered: that place is
// listed again for each volume.
enum { kListings = 3, kListingBytes = 65536 };
struct VolumeListing {
    char place[kPathSize];       // folder\pattern; "" none
    int32_t used;
    uint8_t records[kListingBytes]; // per file: its stamp (kStampSize bytes), its name, NUL
};
static VolumeListing listings[kListings];
static int32_t nextListing;

// Lists place afresh into l, reading each file's stamp once; the first file
// that is volume `wanted` goes to result.
static int32_t ListVolumes(VolumeListing* l, const char* folder, const char* place, int32_t wanted, char* result) {
    TextCopy(l->place, place, kPathSize);
    l->used = 0;
    int32_t found = 0;
    char path[kPathSize];
    uint8_t stamp[kStampSize];
    OsFindData data;
    OsFind find = OsFindFirst(place, &data);
    for (int32_t more = find != 0; more; more = OsFindNext(find, &data)) {
        int32_t need = kStampSize + TextLength(data.name) + 1;
        uint8_t* r = l->used + need <= kListingBytes ? l->records + l->used : stamp;
        OsFile f = JoinPath(path, folder, data.name) ? OpenStamped(path, r) : -1;
        if (f < 0) continue;
        OsClose(f);
        if (!found && IsWanted(r, path, wanted)) found = TextCopy(result, path, kPathSize);
        if (r == stamp) {
            l->place[0] = 0;
            continue;
        }
        TextCopy((char*)r + kStampSize, data.name, need - kStampSize);
        l->used += need;
    }
    OsFindClose(find);
    return found;
}

// The first file of l's listing that was volume `wanted`; its path into result.
static int32_t LookUp(const VolumeListing* l, const char* folder, int32_t wanted, char* result) {
    for (int32_t at = 0; at < l->used;) {
        const uint8_t* r = l->records + at;
        const char* name = (const char*)r + kStampSize;
        if (JoinPath(result, folder, name) && IsWanted(r, result, wanted)) return 1;
        at += kStampSize + TextLength(name) + 1;
    }
    return 0;
}

// Volume `wanted` in folder, open, or -1: with fresh 0, the builder's name
// for it first, then the remembered listing of the pattern of `name` (listed
// now when there is none); with fresh 1, a new listing. result holds the
// path tried last (kPathSize bytes).
static OsFile FindVolume(const char* folder, const char* name, int32_t wanted, int32_t fresh, char* result) {
    char place[kPathSize], expected[kPathSize];
    if (!VolumePattern(name, expected) || !JoinPath(place, folder, expected)) return -1;
    if (!fresh) {
        ExpectedVolumeName(LastPathComponent(ctx.selfPath), wanted, expected);
        OsFile f = expected[0] && JoinPath(result, folder, expected) ? OpenIfVolume(result, wanted) : -1;
        if (f >= 0) return f;
    }
    VolumeListing* l = 0;
    for (int32_t i = 0; i < kListings; i++)
        if (TextSame(listings[i].place, place)) l = &listings[i];
    if (!l) {
        l = &listings[nextListing];
        nextListing = (nextListing + 1) % kListings;
        fresh = 1;
    }
    int32_t found = fresh ? ListVolumes(l, folder, place, wanted, result) : LookUp(l, folder, wanted, result);
    return found ? OpenIfVolume(result, wanted) : -1;
}

// The remembered listing first, then a fresh one.
// The volume opened is remembered (ctx.volumePath) for the check at the end
// of the set, which reads the last volumes again.
static OsFile OpenVolumeIn(const char* folder, const char* name, int32_t wanted, char* result) {
    OsFile f = FindVolume(folder, name, wanted, 0, result);
    if (f < 0) f = FindVolume(folder, name, wanted, 1, result);
    if (f >= 0) TextCopy(ctx.volumePath, result, kPathSize);
    return f;
}

int32_t FindVolumeFile(const char* folder, const char* name, int32_t wanted, char* result) {
    OsFile f = OpenVolumeIn(folder, name, wanted, result);
    OsClose(f);
    return f >= 0;
}

// The folder of a volume's path: "." for a bare name, "X:\\" for a file in a
// drive's root. The first volume's is where the further volumes are looked
// for first.
static void FolderOf(const char* path, char* folder) {
    TextCopy(folder, path, kPathSize);
    if (LastPathComponent(path) == path) TextCopy(folder, ".", kPathSize);
    else if (LastPathComponent(path) - path <= 3) folder[LastPathComponent(path) - path] = 0;
    else StripLastComponent(folder);
}

static OsFile OpenSetVolume(int32_t n) {
    if (n == 1) return OsOpenRead(ctx.selfPath);
    // The volume path is written only once a volume is found.
    char folder[kPathSize], match[kPathSize];
    FolderOf(ctx.volumePath, folder);
    OsFile f = OpenVolumeIn(folder, LastPathComponent(ctx.volumePath), n, match);
    FolderOf(ctx.selfPath, folder);
    return f >= 0 ? f : OpenVolumeIn(folder, LastPathComponent(ctx.selfPath), n, match);
}

// Asks the user until the next volume opens; -1 when the user cancels.
static OsFile AskForVolume(int32_t wanted, int32_t drive) {
    char path[kPromptPathSize] = "";
    for (;;) {
        if (drive < 2) {
            if (!AskInsertDisk(wanted, drive)) return -1;
            TextCopy(path, ctx.selfPath, kPromptPathSize);
        } else {
            if (path[0] == 0) TextCopy(path, ctx.selfPath, kPromptPathSize);
            if (ctx.foreignVolume[0]) ReportForeignVolume(ctx.foreignVolume);
            ctx.foreignVolume[0] = 0;
            if (!AskPartLocation(path, kPromptPathSize, wanted)) return -1;
            if (path[0] == 0) TextCopy(path, ctx.selfPath, kPromptPathSize);
        }
        // The folder and name copies hold 259 characters; a longer text cannot
        // name a volume and is asked for again.
        if (TextLength(path) >= kPathSize) continue;
        char folder[kPathSize], name[kPathSize];
        TextCopy(folder, path, kPathSize);
        int32_t a = OsGetAttributes(path);
        if (a != -1 && (a & kAttrDirectory)) {
            // A folder is searched for the first volume's name pattern.
            TextCopy(name, LastPathComponent(ctx.selfPath), kPathSize);
        } else {
            StripLastComponent(folder);
            // A bare name is looked for in the current folder.
            if (LastPathComponent(path) == path) TextCopy(folder, ".", kPathSize);
            TextCopy(name, LastPathComponent(path), kPathSize);
        }
        char match[kPathSize];
        OsFile f = OpenVolumeIn(folder, name, wanted, match);
        if (f >= 0) return f;
    }
}

// Makes f, volume `number` of the set, the open volume: archivePos at its
// data start (the first volume's archive start, else behind the marker and
// the split entry size), its body unwrapped; -1 with the extraction stopped
// when it cannot be read as a volume.
static void TakeVolume(OsFile f, int32_t number) {
    ctx.volHandle = f;
    ctx.walkEnded = 0;
    uint8_t more = 0;
    int32_t stampRead = OsSeek(f, kStampMoreOffset, kOsSeekSet) >= 0 && OsRead(f, &more, 1) == 1;
    ctx.moreVolumes = more;
    ctx.volEnd = VolumeDataEnd(f);
    OsPos marker = FindMarker(f);
    uint8_t size[kSplitSizeField] = {0, 0, 0, 0};
    ctx.volNumber = number;
    // A file without a marker is no volume of this set, and one that cannot be
    // read is no volume at all: either stops the extraction rather than being
    // taken for the end of the set.
    if (!stampRead || ctx.volEnd < 0 || marker == 0 || OsSeek(f, marker + kMarkerSize, kOsSeekSet) < 0 ||
        OsRead(f, size, kSplitSizeField) != kSplitSizeField) {
        ctx.walkEnded = 1;
        StopExtraction(kStopMissingVolume);
        return;
    }
    ctx.splitEntrySize = (int32_t)Get32(size);
    ctx.archivePos = number == 1 ? ctx.setDataStart : marker + kMarkerSize + kSplitSizeField;
    if (ctx.cfgEncrypted && !UnwrapEncryptedBody()) ctx.walkEnded = 1;
}

void SwitchVolume() {
    if (ctx.moreVolumes == 0) {
        ctx.walkEnded = 1;
        return;
    }
    int32_t wanted = ctx.volNumber + 1;
    // Beside the first volume, then in the current folder, then where the
    // user says.
    // A set on floppy disks (drive A: or B:) asks for each disk first: the
    // drive holds the disk of the volume before.
    char folder[kPathSize], c = ctx.selfPath[0];
    int32_t drive = ctx.selfPath[1] != ':' ? 2 : (c >= 'A' && c <= 'Z') ? c - 'A' : (c >= 'a' && c <= 'z') ? c - 'a' : 2;
    FolderOf(ctx.selfPath, folder);
    ctx.foreignVolume[0] = 0;
    OsFile f = -1;
    char match[kPathSize];
    if (drive >= 2) f = OpenVolumeIn(folder, LastPathComponent(ctx.selfPath), wanted, match);
    if (f < 0) f = OpenVolumeIn(".", LastPathComponent(ctx.selfPath), wanted, match);
    if (f < 0) f = AskForVolume(wanted, drive);
    if (f < 0) {
        StopExtraction(kStopMissingVolume);  // the prompt has set cancelFlag
        ctx.walkEnded = 1;
        return;
    }
    if (ctx.volHandle >= 0) OsClose(ctx.volHandle);
    RemoveTempFolder();
    TakeVolume(f, wanted);
}

int32_t ReopenVolume(int32_t n) {
    OsFile f = OpenSetVolume(n);
    if (f < 0) return 0;
    if (ctx.volHandle >= 0) OsClose(ctx.volHandle);
    TakeVolume(f, n);
    // A body's plaintext ends before the volume's archive bytes do.
    if (ctx.cfgEncrypted && !ctx.walkEnded) ctx.volEnd = OsSeek(ctx.volHandle, 0, kOsSeekEnd);
    return !ctx.walkEnded && ctx.volEnd >= 0 && OsSeek(ctx.volHandle, ctx.archivePos, kOsSeekSet) >= 0;
}
