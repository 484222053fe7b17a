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
// not grow with the number of entries.
//
// Streaming mode (a multi-volume set) has no directory to go by while it
// runs: a damaged local size can make the scan step over entries, and a
// volume of another set or volumes out of order give other entries than the
// set holds. The core's end-of-set check (container/setcheck.cpp) compares
// the entries handled with the set's central directory; SetProblem says
// what it found.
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
#include "decode/lzma.h"
#include "extract/extract.h"
#include "os/os.h"
#include "os/os_posix.h"
#include "tools/sfx-extract/term.h"

namespace {

struct CheckState {
    bool streaming = false;
    OsPos cdCursor = 0;            // central-directory mode: the next entry's central header
    // The entry at hand
    bool known = false;              // its header gave the CRC-32 and size to expect
    bool encrypted = false;
    uint32_t crc = 0, method = 0;
    OsSize size = 0;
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
bool ReadVolumeAt(OsPos pos, uint8_t* buf, int32_t n) {
    OsPos saved = OsSeek(ctx.volHandle, 0, kOsSeekCur);
    bool ok = saved >= 0 && pos >= 0 && OsSeek(ctx.volHandle, pos, kOsSeekSet) == pos &&
              OsRead(ctx.volHandle, buf, n) == n;
    if (saved >= 0) OsSeek(ctx.volHandle, saved, kOsSeekSet);
    return ok;
}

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

}  // namespace

void WatchWrittenFiles() {
    check = CheckState();
    OsPosixSetWrittenHook(OnFileWritten);
}

void StopWatching() { OsPosixSetWrittenHook(nullptr); }

void BeginChecks() {
    check.streaming = ctx.cfgMultiVolume != 0;
    check.cdCursor = ctx.cdOffset;
}

void CheckEntryStarted(bool retry) {
    check.wrote = false;
    // The native layer takes the core's path as the file's name, unconverted.
    if (!OsPosixMapPath(ctx.entryPath, check.mapped, sizeof check.mapped)) check.mapped[0] = 0;
    if (retry) return;
    check.known = false;
    EntryHeader h;
    OsPos extraAt = 0;             // where the header's extra field stands
    if (!check.streaming) {
        // Without moving the position the core reads at.
        OsPos saved = OsSeek(ctx.volHandle, 0, kOsSeekCur);
        int32_t read = saved >= 0 ? ReadCentralEntry(check.cdCursor, &h) : 0;
        if (saved >= 0) OsSeek(ctx.volHandle, saved, kOsSeekSet);
        if (read <= 0) return;
        extraAt = check.cdCursor + kCentralHeaderSize + (int32_t)h.nameLen;
        check.cdCursor += h.recordSize;
        check.known = true;
    } else {
        // archivePos stands at the local header until the core steps over it.
        uint8_t raw[kLocalHeaderSize];
        if (!ReadVolumeAt(ctx.archivePos, raw, kLocalHeaderSize) || !ReadLocalHeader(raw, kLocalHeaderSize, &h)) return;
        // Behind a data descriptor the local header may hold no CRC-32.
        check.known = !((h.flags & kFlagDataDescriptor) && h.crc == 0);
        extraAt = ctx.archivePos + kLocalHeaderSize + (int32_t)h.nameLen;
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
    case kFailRead: return "its headers cannot be read from the archive";
    case kFailMethod: {
        const char* name = CompressionMethodName(check.method);
        return "unsupported compression method " + std::to_string(check.method) +
               (name ? std::string(" (") + name + ")" : std::string());
    }
    case kFailMemory:
        // The core's LZMA decoder's dictionary, or a library's stream.
        return check.method == kMethodLzma ? MemoryReason(ctx.lzmaDictionary, kLzmaUnsizedDictionaryLimit)
                                           : LibraryMemoryReason();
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

std::string SetProblem() {
    const std::string mixed =
        "the set is incomplete or mixed (damaged, a volume of another set, or volumes out of order): ";
    const std::string at = std::to_string(ctx.setCheckAt);
    const std::string counts =
        " (" + std::to_string(ctx.setHandled) + " entries found, " + std::to_string(ctx.setListed) + " listed)";
    switch (ctx.setCheck) {
    case kSetWhole: return "";
    case kSetUnchecked:
        // The builder leaves the directory out where its bytes would mislead
        // the walk (and says so); a damaged last volume loses it too. Either
        // way the set cannot be checked, which is said rather than passed over.
        ClearProgressLine();
        fprintf(stderr, "sfx-extract: warning: the last volume holds no end record, so the entries could not be "
                        "checked against the set's central directory\n");
        return "";
    case kSetUnreadable: return "volume " + at + " cannot be found or read to check the set";
    case kSetDirectoryDamaged: return "the central directory of the set is damaged";
    case kSetEntryDiffers:
        return mixed + "entry " + at + " of its central directory differs from the entry found there in the volumes" +
               counts;
    case kSetEntryMissing:
        return mixed + "entry " + at + " of its central directory was not found in the volumes" + counts;
    case kSetMoreEntries: return mixed + "the volumes hold more entries than it lists" + counts;
    }
    return "";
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

// Removes the regular file open at fd, found by its descriptor (an open
// file's name is its link in /proc, the system's own table, which a handler
// may read), where its name still is that file.
static void RemoveOpenFile(int fd) {
    struct stat open, named;
    // Only a regular file the core wrote: never what else a descriptor may name.
    if (fd < 0 || fstat(fd, &open) != 0 || !S_ISREG(open.st_mode)) return;
    static const char kFdFolder[] = "/proc/self/fd/";
    char link[sizeof kFdFolder + 12];
    memcpy(link, kFdFolder, sizeof kFdFolder);
    char digits[12];
    int n = 0;
    for (unsigned v = (unsigned)fd; n == 0 || v; v /= 10) digits[n++] = (char)('0' + v % 10);
    size_t at = sizeof kFdFolder - 1;
    while (n) link[at++] = digits[--n];
    link[at] = 0;
    char name[4096];
    ssize_t len = readlink(link, name, sizeof name - 1);
    if (len <= 0) return;
    name[len] = 0;
    if (lstat(name, &named) == 0 && named.st_ino == open.st_ino && named.st_dev == open.st_dev) unlink(name);
}

void RemoveFileBeingWritten() {
    // The files the decoding workers write, and one the loop has just made
    // for a worker (not the entry at hand, whose name is below), perhaps
    // before the core has its handle.
    for (int32_t i = 0; i < kOsWorkQueue; i++) RemoveOpenFile(DecodedFileAt(i));
    RemoveOpenFile(ctx.outHandle);
    RemoveOpenFile(OsPosixLastNewFile());
    struct stat open, named;
    if (ctx.outHandle < 0 || fstat(ctx.outHandle, &open) != 0 || !check.mapped[0]) return;
    char part[sizeof check.mapped + sizeof kPartSuffix];
    memcpy(part, check.mapped, sizeof check.mapped);
    if (!TextAppend(part, kPartSuffix, (int32_t)sizeof part)) return;
    for (const char* name : {(const char*)check.mapped, (const char*)part})
        if (lstat(name, &named) == 0 && named.st_ino == open.st_ino && named.st_dev == open.st_dev) unlink(name);
}
