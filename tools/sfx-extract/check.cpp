// Checks of every entry sfx-extract writes, made as each file is closed.
//
// Damaged data, or a wrong password that passed the one-byte check of the
// encryption header, must not pass without a word. The core checks each
// entry's CRC-32 as it writes it; these checks look at what reached the disk,
// its size as well. The OS layer reports the size of every file it created
// and wrote in one sequential run when it closes it (the core writes each
// entry that way), and the core keeps the CRC-32 of the bytes it wrote; the
// entry's own values are read from its header when the core takes it up: the
// central header in central-directory mode, the local header in streaming
// mode. Only the entry at hand is kept, so memory does
// not grow with the number of entries; streaming mode keeps 12 bytes per
// entry for the comparison with the central directory at the end.
//
// Streaming mode (a multi-volume set) has no directory to go by while it
// runs: a damaged local size can make the scan step over entries, and a
// volume of another set or volumes out of order give other entries than the
// set holds. The central directory at the end of the last volume tells what
// the set holds; the entries handled are compared with it, in order.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/cipher.h"
#include "base/context.h"
#include "base/text.h"
#include "base/ui.h"
#include "container/container.h"
#include "extract/extract.h"
#include "os/os.h"
#include "os/os_posix.h"
#include "tools/sfx-extract/term.h"

namespace {

// What the streaming comparison needs of an entry.
struct HandledEntry {
    uint32_t nameCrc, crc, size;
    bool described;                  // its CRC-32 and sizes stand in a data descriptor, which the core checked
};

struct CheckState {
    bool streaming = false;
    int32_t cdCursor = 0;            // central-directory mode: the next entry's central header
    int32_t firstDataStart = 0;      // streaming: the archive start A of the first volume
    std::vector<HandledEntry> handled;
    // The entry at hand
    bool known = false;              // its header gave the CRC-32 and size to expect
    bool encrypted = false;
    uint32_t crc = 0, size = 0, method = 0;
    char mapped[4096] = "";          // its output file as the OS layer names it
    bool wrote = false;              // the OS layer reported the file
    uint32_t wroteCrc = 0;
    int64_t wroteSize = 0;
    // The core's temporary files
    int tempClosed = 0;              // temporary files written since the last look
    bool tempFailed = false;
    std::string tempFolder;
};
CheckState check;

// Reads from the open volume without moving the position the core reads at.
bool ReadVolumeAt(int32_t pos, uint8_t* buf, int32_t n) {
    int32_t saved = OsSeek(ctx.volHandle, 0, kOsSeekCur);
    bool ok = saved >= 0 && pos >= 0 && OsSeek(ctx.volHandle, pos, kOsSeekSet) == pos &&
              OsRead(ctx.volHandle, buf, n) == n;
    if (saved >= 0) OsSeek(ctx.volHandle, saved, kOsSeekSet);
    return ok;
}

uint32_t NameCrc(const uint8_t* name, uint32_t len) { return ~Crc32Update(0xFFFFFFFFu, name, (int32_t)len); }

// The entry's file, or the file of its replacement (the name with
// kPartSuffix), which the core moves over the old file once it is checked.
bool IsEntryFile(const char* mappedPath) {
    size_t n = strlen(check.mapped);
    return n > 0 && strncmp(mappedPath, check.mapped, n) == 0 &&
           (mappedPath[n] == 0 || strcmp(mappedPath + n, kPartSuffix) == 0);
}

void OnFileWritten(const char* mappedPath, int64_t size, int64_t sizeOnDisk) {
    if (term.havePass && IsEntryFile(mappedPath)) {
        check.wrote = true;
        check.wroteSize = size;
        // The core's CRC-32 of the bytes it handed to the writes, which went
        // out whole and in one run (else the layer would not report the file).
        check.wroteCrc = ~ctx.entryCrc;
        // --test keeps nothing; the file is still open, its data goes with the last handle.
        if (term.testOnly) unlink(mappedPath);
        return;
    }
    // A temporary file of the core (the decrypted body; its name is gone):
    // shorter than what was written to it means a write failed.
    check.tempClosed++;
    if (sizeOnDisk < size) {
        check.tempFailed = true;
        const char* slash = strrchr(mappedPath, '/');
        char cwd[4096];
        if (!slash) check.tempFolder = getcwd(cwd, sizeof cwd) ? cwd : ".";
        else check.tempFolder = slash == mappedPath ? "/" : std::string(mappedPath, (size_t)(slash - mappedPath));
    }
}

// ---- Streaming mode: the last volume's central directory -----------------

// The archive bytes of one volume, as a file the OS layer reads: the volume
// itself from its data start, or its decrypted body from 0.
struct Segment {
    OsFile file = -1;
    int32_t begin = 0, end = 0;      // the stretch within file
};

// The core finds volume n beside the first one, in the current folder or
// where the user said the previous one was (FindVolumeFile picks it by its
// stamp and set identity); so does this.
std::string FindVolume(int32_t n) {
    if (n == 1) return ctx.selfPath;
    std::string places[3] = {ctx.selfPath, ".\\x", term.lastPartPath};
    for (const std::string& place : places) {
        if (place.empty() || place.size() >= (size_t)kPathSize) continue;
        char folder[kPathSize], match[kPathSize];
        TextCopy(folder, place.c_str(), kPathSize);
        StripLastComponent(folder);
        if (FindVolumeFile(folder[0] ? folder : "\\", LastPathComponent(ctx.selfPath), n, match)) return match;
    }
    return "";
}

bool OpenSegment(int32_t n, Segment* s) {
    std::string path = FindVolume(n);
    OsFile f = path.empty() ? -1 : OsOpenRead(path.c_str());
    if (f < 0) return false;
    int32_t end = VolumeDataEnd(f);
    int32_t begin = n == 1 ? check.firstDataStart : FindMarker(f);
    if (n != 1 && begin > 0) begin += kMarkerSize + kSplitSizeField;
    if (end < 0 || begin <= 0 || begin > end) {
        OsClose(f);
        return false;
    }
    if (!ctx.cfgEncrypted) {
        s->file = f;
        s->begin = begin;
        s->end = end;
        return true;
    }
    char name[kTempNameSize + 8];
    TextFormatNumber(name, sizeof name, "check%d.fxe", n);
    // The core's decryption, with the form of the password that opened the
    // first volume's body: the typed text alone keys no body written with
    // another form of it.
    s->file = DecryptBody(f, begin, end, name, ctx.archivePasswordForm);
    OsClose(f);
    if (s->file < 0) return false;
    s->begin = 0;
    s->end = OsSeek(s->file, 0, kOsSeekEnd);
    return s->end >= 0;
}

// The archive bytes of the last volumes read as one stretch: segs[0] is the
// earliest; offsets count from its beginning.
struct Tail {
    std::vector<Segment> segs;       // earliest first
    int64_t Size() const {
        int64_t n = 0;
        for (const Segment& s : segs) n += s.end - s.begin;
        return n;
    }
    bool Read(int64_t pos, uint8_t* buf, int32_t count) {
        for (const Segment& s : segs) {
            int64_t len = s.end - s.begin;
            while (count > 0 && pos < len) {
                int32_t take = (int32_t)(len - pos < count ? len - pos : count);
                int32_t at = s.begin + (int32_t)pos;
                if (OsSeek(s.file, at, kOsSeekSet) != at || OsRead(s.file, buf, take) != take) return false;
                buf += take;
                count -= take;
                pos += take;
            }
            pos -= len;
            if (count == 0) return true;
        }
        return count == 0;
    }
    ~Tail() {
        for (Segment& s : segs)
            if (s.file >= 0) OsClose(s.file);
    }
};

int32_t ReadTail(void* tail, int32_t pos, uint8_t* out, int32_t n) {
    return static_cast<Tail*>(tail)->Read(pos, out, n) ? n : -1;
}

// Offset of the end record within the last segment's stretch, found as the
// core finds it (zip/records.h), or -1.
int64_t FindEndRecord(Tail* t) {
    uint8_t window[4096];
    return ::FindEndRecord(ReadTail, t, 0, (int32_t)t->Size(), window, (int32_t)sizeof window);
}

}  // namespace

void WatchWrittenFiles() {
    check = CheckState();
    OsPosixSetWrittenHook(OnFileWritten);
}

void StopWatching() { OsPosixSetWrittenHook(nullptr); }

void BeginChecks() {
    check.streaming = ctx.cfgMultiVolume != 0;
    check.cdCursor = ctx.cdOffset;
    check.firstDataStart = ctx.cfgEncrypted ? ctx.bodyBase : ctx.archivePos;
}

void CheckEntryStarted(bool retry) {
    check.wrote = false;
    // The native layer takes the core's path as the file's name, unconverted.
    if (!OsPosixMapPath(ctx.entryPath, check.mapped, sizeof check.mapped)) check.mapped[0] = 0;
    if (retry) return;
    check.known = false;
    EntryHeader h;
    int32_t extraAt = 0;             // where the header's extra field stands
    if (!check.streaming) {
        uint8_t raw[kCentralHeaderSize];
        if (!ReadVolumeAt(check.cdCursor, raw, kCentralHeaderSize) || !ReadCentralHeader(raw, kCentralHeaderSize, &h))
            return;
        extraAt = check.cdCursor + kCentralHeaderSize + (int32_t)h.nameLen;
        check.cdCursor += (int32_t)h.recordSize;
        check.known = true;
    } else {
        // archivePos stands at the local header until the core steps over it.
        uint8_t raw[kLocalHeaderSize];
        HandledEntry seen = {0, 0, 0, false};
        if (ReadVolumeAt(ctx.archivePos, raw, kLocalHeaderSize) && ReadLocalHeader(raw, kLocalHeaderSize, &h)) {
            std::vector<uint8_t> name(h.nameLen);
            if (h.nameLen == 0 || ReadVolumeAt(ctx.archivePos + kLocalHeaderSize, name.data(), (int32_t)h.nameLen))
                seen.nameCrc = NameCrc(name.data(), h.nameLen);
            seen.crc = h.crc;
            seen.size = h.size;
            // Behind a data descriptor the local header may hold no CRC-32.
            seen.described = (h.flags & kFlagDataDescriptor) && h.crc == 0;
            check.known = !seen.described;
            extraAt = ctx.archivePos + kLocalHeaderSize + (int32_t)h.nameLen;
        }
        check.handled.push_back(seen);
    }
    // An AES entry: the failure names its real method, and an AE-2 entry's
    // CRC-32 of 0 says nothing (the core has checked its code).
    std::vector<uint8_t> extra(h.extraLen);
    AesField aes;
    if (h.method == kMethodAes && extraAt > 0 && h.extraLen &&
        ReadVolumeAt(extraAt, extra.data(), (int32_t)h.extraLen) &&
        ReadAesField(extra.data(), (int32_t)h.extraLen, &aes)) {
        h.method = aes.method;
        if (aes.version == kAesVendorAe2) check.known = false;
    }
    check.crc = h.crc;
    check.size = h.size;
    check.method = h.method;
    check.encrypted = (h.flags & kFlagEncrypted) != 0;
}

std::string FailureReason() {
    struct stat st;
    bool inTheWay = check.mapped[0] && lstat(check.mapped, &st) == 0;
    switch (ctx.entryFailure) {
    case kFailName: return "its path is too long for the destination (more than 259 characters)";
    case kFailMethod: {
        const char* name = CompressionMethodName(check.method);
        return "unsupported compression method " + std::to_string(check.method) +
               (name ? std::string(" (") + name + ")" : std::string());
    }
    case kFailDamaged: return "damaged (its data does not decode or is cut short)";
    case kFailCrc:
        return std::string("damaged (CRC-32 mismatch") + (check.encrypted ? ", or a wrong password)" : ")");
    default:
        // The core fails an entry without a kind when something other than
        // a file of its own stands in its place; it is left as it is.
        if (inTheWay && S_ISLNK(st.st_mode)) return "a symbolic link stands in its place; left as it is";
        if (inTheWay && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            return "a special file stands in its place; left as it is";
        if (inTheWay && S_ISREG(st.st_mode) && ctx.entryFailure == kFailNone)
            return "a file stands where its folder goes; left as it is";
        return std::string("cannot be written") + WriteErrorReasons[ctx.entryOsError];
    }
}

void FinishEntryCheck() {
    bool judged = term.havePass && check.wrote && check.known && !term.pass.failed && !term.pass.kept;
    check.wrote = false;
    if (!judged || (check.wroteCrc == check.crc && check.wroteSize == (int64_t)check.size)) return;
    ClearProgressLine();
    fprintf(stderr, "sfx-extract: %s: the %s data fails its CRC-32 check (damaged archive%s)\n",
            ShownPath(term.pass.corePath).c_str(), term.testOnly ? "decoded" : "extracted",
            check.encrypted ? " or wrong password" : "");
    term.failedEntries++;
    term.pass.failed = true;
}

std::string CompareWithCentralDirectory() {
    if (!check.streaming) return "";
    // The scan ends at the first volume without a further local header; the
    // set ends only with a volume that says no other follows.
    if (ctx.moreVolumes)
        return "the set is incomplete or mixed (damaged, a volume of another set, or volumes out of order): "
               "no entry was found after volume " + std::to_string(ctx.volNumber) + ", which is not the last";
    Tail t;
    Segment last;
    if (!OpenSegment(ctx.volNumber, &last)) return "the last volume cannot be read again to check the set";
    t.segs.push_back(last);
    int64_t end = FindEndRecord(&t);
    // mksfx leaves the directory out of a set where its bytes would mislead
    // the scan (and says so); a damaged last volume loses it too. Either way
    // the set cannot be checked, which is said rather than passed over.
    if (end < 0) {
        ClearProgressLine();
        fprintf(stderr, "sfx-extract: warning: the last volume holds no end record, so the entries could not be "
                        "checked against the set's central directory\n");
        return "";
    }
    uint8_t rec[kEndRecordSize];
    if (!t.Read(end, rec, kEndRecordSize)) return "the end record of the last volume cannot be read";
    uint32_t count = Get16(rec + kEndTotalEntries), cdSize = Get32(rec + kEndCdSize);
    // The directory may begin on earlier volumes.
    for (int32_t n = ctx.volNumber - 1; end < (int64_t)cdSize && n >= 1; n--) {
        Segment s;
        if (!OpenSegment(n, &s)) return "volume " + std::to_string(n) + " cannot be read again to check the set";
        t.segs.insert(t.segs.begin(), s);
        end += s.end - s.begin;
    }
    if (end < (int64_t)cdSize) return "the central directory of the set cannot be read";
    int64_t pos = end - cdSize;
    std::string problem;
    for (uint32_t i = 0; i < count && problem.empty(); i++) {
        uint8_t raw[kCentralHeaderSize];
        EntryHeader h;
        if (pos + kCentralHeaderSize > end || !t.Read(pos, raw, kCentralHeaderSize) ||
            !ReadCentralHeader(raw, kCentralHeaderSize, &h) || pos + h.recordSize > end)
            return "the central directory of the set is damaged";
        std::vector<uint8_t> name(h.nameLen);
        if (h.nameLen && !t.Read(pos + kCentralHeaderSize, name.data(), (int32_t)h.nameLen))
            return "the central directory of the set is damaged";
        const HandledEntry* e = i < check.handled.size() ? &check.handled[i] : nullptr;
        if (!e || e->nameCrc != NameCrc(name.data(), h.nameLen) ||
            (!e->described && (e->crc != h.crc || e->size != h.size)))
            problem = "entry " + std::to_string(i + 1) + " of its central directory, " +
                      Escaped(std::string(name.begin(), name.end())) +
                      (e ? ", differs from the entry found there in the volumes" : ", was not found in the volumes");
        pos += h.recordSize;
    }
    if (problem.empty() && check.handled.size() > count) problem = "the volumes hold more entries than it lists";
    if (!problem.empty())
        problem = "the set is incomplete or mixed (damaged, a volume of another set, or volumes out of order): " +
                  problem + " (" + std::to_string(check.handled.size()) + " entries found, " + std::to_string(count) +
                  " listed)";
    return problem;
}

bool TemporaryWriteFailed(std::string* folder, bool noneMade) {
    // Not even one file closed: the first could not be created.
    bool failed = check.tempFailed || (noneMade && check.tempClosed == 0);
    if (failed) {
        char cwd[4096];
        *folder = !check.tempFolder.empty() ? check.tempFolder : getcwd(cwd, sizeof cwd) ? cwd : ".";
    }
    check.tempFailed = false;
    check.tempClosed = 0;
    check.tempFolder.clear();
    return failed;
}

void RemoveFileBeingWritten() {
    struct stat open, named;
    if (ctx.outHandle < 0 || fstat(ctx.outHandle, &open) != 0 || !check.mapped[0]) return;
    char part[sizeof check.mapped + sizeof kPartSuffix];
    memcpy(part, check.mapped, sizeof check.mapped);
    if (!TextAppend(part, kPartSuffix, (int32_t)sizeof part)) return;
    for (const char* name : {(const char*)check.mapped, (const char*)part})
        if (lstat(name, &named) == 0 && named.st_ino == open.st_ino && named.st_dev == open.st_dev) unlink(name);
}
