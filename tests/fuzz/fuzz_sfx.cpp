// The whole way from start-up to the end of the extraction on an arbitrary
// self-extractor file, in both modes, with a second volume when the input
// carries one.
//
// Input layout:
//   0      control: bit 0 set = patch the configuration flags of the file with
//          bits 1 (multi-volume), 2 (encrypted body), 3 (confirm overwrite);
//          bit 0 clear = the file's own flags stand
//   1      answers: bits 0-1 overwrite prompts, bits 2-3 error box, bit 4 a
//          wrong password comes first, bit 5 the part prompt gets answers
//   2      Cancel confirmed at this drain of the message queue (0 = never)
//   3..5   length of the first volume, 24-bit little-endian; 0 or more than
//          what follows = everything that follows, and no second volume
//   6..    the first volume ("C:\sfx.exe"), then the second ("sfx2.exe" in
//          the current folder, where the volume search looks first)
//
// Every prompt has a bounded list of answers and then gets Cancel, as from a
// user who gives up, so that no run waits for ever. The queue drains are
// bounded too: a run that drains more often than kPumpLimit is cancelled
// (every entry drains once and every 10,000 bytes of Deflate output once, so
// this bounds what a small input can make the program write).
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/text.h"
#include "base/ui.h"
#include "container/container.h"
#include "extract/extract.h"
#include "fuzz/guard.h"
#include "fuzz/harness.h"
#include "os/os.h"
#include "os/os_posix.h"
#include "support/ui_script.h"
#include "zip/records.h"

namespace {

enum { kHeader = 6, kPumpLimit = 400 };

const char* const kTarget = "fuzz_sfx";

// Writes the control bits into the flags behind the first marker.
void PatchFlags(std::string& vol, uint8_t control) {
    uint8_t marker[kMarkerSize];
    GetSfxMarker(marker);
    size_t at = vol.find(std::string((const char*)marker, kMarkerSize));
    if (at == std::string::npos || at + kMarkerSize + 4 > vol.size()) return;
    vol[at + kMarkerSize + 0] = (char)((control >> 3) & 1);
    vol[at + kMarkerSize + 2] = (char)((control >> 1) & 1);
    vol[at + kMarkerSize + 3] = (char)((control >> 2) & 1);
}

void ScriptAnswers(uint8_t answers) {
    UiScript& ui = Ui();
    static const std::deque<int> kOverwrite[4] = {{}, {0, 0, 0}, {2}, {1, 0, 1}};
    static const std::deque<int> kErrors[4] = {
        {}, {kAnswerNo, kAnswerNo, kAnswerNo}, {kAnswerYes, kAnswerNo}, {kAnswerYes, kAnswerYes, kAnswerNo}};
    ui.overwriteAnswers = kOverwrite[answers & 3];
    ui.errorAnswers = kErrors[(answers >> 2) & 3];
    // The seeds are made with the password "pw" for entries and bodies.
    if (answers & 0x10) ui.passwords = {"wrong", "pw", "pw"};
    else ui.passwords = {"pw", "pw"};
    if (answers & 0x20) ui.partLocations = {"", "C:\\sfx.exe"};
    ui.abortAnswers = {1};
}

struct RunState {
    int cancelAt = 0;
    std::deque<int> errorScript;   // the error-box answers as scripted
    size_t logSeen = 0;            // log lines looked at by OnPump
    int errorsSeen = 0;
    guard::ScanProgress scan;
};
RunState run;

void OnPump() {
    UiScript& ui = Ui();
    if (ui.pumps == run.cancelAt || ui.pumps > kPumpLimit) ctx.cancelFlag = 1;
    // The drain at the top of an entry is the one with at most 10,000 bytes
    // of output since the last drain; there archivePos is the scan start.
    if (!ctx.cfgMultiVolume || ctx.bytesSincePump > 10000 || ctx.walkEnded) return;
    bool retried = false;
    for (; run.logSeen < ui.log.size(); run.logSeen++) {
        if (ui.log[run.logSeen].compare(0, 6, "error ") != 0) continue;
        size_t k = (size_t)run.errorsSeen++;
        retried = k < run.errorScript.size() && run.errorScript[k] == kAnswerYes;
    }
    if (!run.scan.Advance(ctx.volNumber, ctx.archivePos, retried))
        FuzzFail(kTarget, "streaming scan went back to " + std::to_string(ctx.archivePos) + " on volume " +
                              std::to_string(ctx.volNumber) + ": the same local header again");
}

// The extraction ends in one of its documented ways: "done 1" with
// cancelFlag clear; the cancel text and "done 0"; or nothing sent with
// cancelFlag set (a failed read, a cancelled password prompt).
void CheckEnding() {
    const std::vector<std::string>& log = Ui().log;
    int dones = 0;
    for (const std::string& line : log) dones += line.compare(0, 5, "done ") == 0;
    if (dones > 1) FuzzFail(kTarget, "more than one done message");
    const std::string last = log.empty() ? "" : log.back();
    if (last == "done 1") {
        if (ctx.cancelFlag) FuzzFail(kTarget, "done 1 with cancelFlag set");
    } else if (last == "done 0") {
        if (log.size() < 2 || log[log.size() - 2] != "progress 0  Extraction Canceled")
            FuzzFail(kTarget, "done 0 without the cancel text");
    } else if (!ctx.cancelFlag) {
        FuzzFail(kTarget, "the extraction ended without done and without cancelFlag");
    }
}

uint32_t Le(const std::string& s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | (uint8_t)s[at + i];
    return v;
}

// Each archive byte belongs to at most one entry: the spans from each local
// header to its data end, and the directory, read here from the file's own
// bytes, lie apart whenever the scan accepted the directory.
void CheckSpans(const std::string& vol) {
    if (ctx.cfgMultiVolume || ctx.cfgEncrypted || ctx.archiveDamaged) return;
    std::vector<std::pair<int64_t, int64_t>> spans;
    size_t q = (size_t)ctx.cdOffset;
    for (int32_t i = 0; i < ctx.entryCount; i++) {
        if (q + kCentralHeaderSize > vol.size()) FuzzFail(kTarget, "an accepted central header runs past the file");
        int64_t local = Le(vol, q + 42, 4), comp = Le(vol, q + 20, 4);
        int64_t head = kLocalHeaderSize;
        if (local + kLocalHeaderSize <= (int64_t)vol.size() && Le(vol, (size_t)local, 4) == kLocalHeaderSig)
            head += Le(vol, (size_t)local + 26, 2) + Le(vol, (size_t)local + 28, 2);
        spans.push_back({local, local + head + comp});
        q += kCentralHeaderSize + Le(vol, q + 28, 2) + Le(vol, q + 30, 2) + Le(vol, q + 32, 2);
    }
    if (ctx.entryCount > 0) spans.push_back({ctx.cdOffset, (int64_t)q});
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); i++)
        if (spans[i].first < spans[i - 1].second)
            FuzzFail(kTarget, "two accepted entries share archive bytes at " + std::to_string(spans[i].first));
}

// The uncompressed sizes the headers declare that an extraction takes entry
// sizes from, read from the volumes' own bytes: the accepted directory's
// central headers, or in streaming mode every local header at a signature of
// either volume (the scan finds headers nowhere else). Not known (known =
// false) for an encrypted body, whose directory is not in these bytes, nor in
// streaming mode when a local header's flag bit 3 leaves the sizes to a data
// descriptor.
struct DeclaredSizes {
    bool known = false;
    int64_t largest = 0, sum = 0;
};

DeclaredSizes ReadDeclaredSizes(const std::string& vol1, const std::string& vol2) {
    DeclaredSizes d;
    if (ctx.cfgEncrypted) return d;
    auto take = [&d](int64_t size) {
        d.largest = std::max(d.largest, size);
        d.sum += size;
    };
    if (!ctx.cfgMultiVolume) {
        size_t q = (size_t)ctx.cdOffset;
        for (int32_t i = 0; i < ctx.entryCount && q + kCentralHeaderSize <= vol1.size(); i++) {
            take(Le(vol1, q + kCenSize, 4));
            q += kCentralHeaderSize + Le(vol1, q + kCenNameLen, 2) + Le(vol1, q + kCenExtraLen, 2) +
                 Le(vol1, q + kCenCommentLen, 2);
        }
    } else {
        const std::string sig("PK\3\4", 4);
        for (const std::string* vol : {&vol1, &vol2})
            for (size_t p = vol->find(sig); p != std::string::npos && p + kLocalHeaderSize <= vol->size();
                 p = vol->find(sig, p + 1)) {
                if (Le(*vol, p + kLocFlags, 2) & kFlagDataDescriptor) return d;
                take(Le(*vol, p + kLocSize, 4));
            }
    }
    d.known = true;
    return d;
}

struct OutputCheck {
    std::string outPrefix;
    DeclaredSizes declared;
};
OutputCheck outputCheck;

// The layer reports each file written in order from its start when it is
// closed, also one deleted afterwards: its size then is the largest it ever
// had. No file of the destination is ever larger than the largest declared
// size.
void OnFileWritten(const char* path, int64_t size, int64_t) {
    const OutputCheck& c = outputCheck;
    if (!c.declared.known || strncmp(path, c.outPrefix.c_str(), c.outPrefix.size()) != 0) return;
    if (size > c.declared.largest)
        FuzzFail(kTarget, std::string(path) + " reached " + std::to_string(size) + " bytes; the largest declared size is " +
                              std::to_string(c.declared.largest));
}

// Bytes left in the destination never exceed the sum of the declared sizes
// (each entry writes one path), nor what the archive can hold: with every
// archive byte in one entry at most, Deflate's largest ratio (a 258-byte
// match coded in as few as 2 bits: 1032 to 1) bounds them by the size of the
// volumes, whatever the headers say.
int64_t untouchedBytes = 0;      // of the user's files still as they were (CheckUserFiles)

void CheckWrittenTotal(const std::string& root, size_t archiveBytes) {
    int64_t total = FuzzTreeBytes(root + "/C/out") - untouchedBytes;
    int64_t bound = 1033 * (int64_t)archiveBytes + 65536;
    if (outputCheck.declared.known) bound = std::min(bound, outputCheck.declared.sum);
    if (total > bound)
        FuzzFail(kTarget, "wrote " + std::to_string(total) + " bytes from " + std::to_string(archiveBytes) +
                              ", more than " + std::to_string(bound));
}

// Streaming mode: the CRC-32 that the local header at archivePos gives the
// entry whose path was just reported, read without moving the position the
// core reads at. Entries whose header leaves it to a data descriptor (flag
// bit 3, CRC-32 0) are not recorded.
std::vector<std::pair<std::string, uint32_t>> expected;

// Files of the user's in the destination: every other entry finds one of
// its name there, planted when the entry starts (where its folder stands
// already). A run never deletes one, and leaves it as it was unless an entry
// over it completed: then the file holds the data of an entry, whose CRC-32
// one of the headers gives (not known inside an encrypted body, nor behind a
// data descriptor).
struct Planted {
    std::string path, text;
};
std::vector<Planted> planted;
int startedEntries = 0;

void PlantUserFile(const char* path) {
    char mapped[4096];
    if (startedEntries++ % 2 != 0 || !OsPosixMapPath(path, mapped, sizeof mapped)) return;
    std::string file = mapped, parent = file.substr(0, file.rfind('/'));
    struct stat st;
    if (lstat(file.c_str(), &st) == 0 || lstat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    std::string text = "the user's own file " + std::to_string(planted.size());
    FuzzWrite(file, (const uint8_t*)text.data(), text.size());
    planted.push_back({file, text});
}

// The CRC-32s the headers of the volumes give; false when some entry's is
// not known from them.
bool HeaderCrcs(const std::string& vol1, const std::string& vol2, std::vector<uint32_t>* crcs) {
    if (ctx.cfgEncrypted) return false;
    for (const std::string* vol : {&vol1, &vol2}) {
        for (const char* sig : {"PK\1\2", "PK\3\4"}) {
            bool central = sig[2] == 1;
            size_t need = central ? kCentralHeaderSize : kLocalHeaderSize;
            for (size_t p = vol->find(sig, 0, 4); p != std::string::npos && p + need <= vol->size();
                 p = vol->find(sig, p + 1, 4)) {
                uint32_t flags = Le(*vol, p + (central ? kCenFlags : kLocFlags), 2);
                uint32_t crc = Le(*vol, p + (central ? kCenCrc : kLocCrc), 4);
                uint32_t method = Le(*vol, p + (central ? kCenMethod : kLocMethod), 2);
                // Behind a data descriptor, or of an AE-2 entry (its code is its check).
                if (((flags & kFlagDataDescriptor) || method == kMethodAes) && crc == 0) return false;
                crcs->push_back(crc);
            }
        }
    }
    return true;
}

void CheckUserFiles(const std::string& vol1, const std::string& vol2) {
    std::vector<uint32_t> crcs;
    bool known = HeaderCrcs(vol1, vol2, &crcs);
    untouchedBytes = 0;
    for (const Planted& f : planted) {
        bool exists = false;
        std::string now = FuzzRead(f.path, &exists);
        if (!exists) FuzzFail(kTarget, "the user's file " + f.path + " is gone");
        if (now == f.text) untouchedBytes += (int64_t)now.size();
        if (now == f.text || !known) continue;
        uint32_t crc = (uint32_t)crc32(0, (const Bytef*)now.data(), (uInt)now.size());
        if (std::find(crcs.begin(), crcs.end(), crc) == crcs.end())
            FuzzFail(kTarget, "the user's file " + f.path + " holds data of no entry: a replacement cut short");
    }
}

void OnEntryStarted(const char* path) {
    PlantUserFile(path);
    if (!ctx.cfgMultiVolume || ctx.volHandle < 0 || ctx.walkEnded) return;
    uint8_t raw[kLocalHeaderSize];
    EntryHeader h;
    int32_t saved = OsSeek(ctx.volHandle, 0, kOsSeekCur);
    bool read = saved >= 0 && OsSeek(ctx.volHandle, ctx.archivePos, kOsSeekSet) == ctx.archivePos &&
                ReadLocalHeader(raw, OsRead(ctx.volHandle, raw, kLocalHeaderSize), &h);
    if (saved >= 0) OsSeek(ctx.volHandle, saved, kOsSeekSet);
    char mapped[4096];
    if (!read || ((h.flags & kFlagDataDescriptor) && h.crc == 0) || !OsPosixMapPath(path, mapped, sizeof mapped))
        return;
    expected.push_back({mapped, h.crc});
}

// A streaming run that says it finished with no failed entry has every file
// it left matching the CRC-32 of an entry of its path (an overwrite answer
// No keeps the file of an earlier entry of that name, or the user's own file,
// which CheckUserFiles judges).
void CheckWrittenCrcs() {
    if (!ctx.cfgMultiVolume || ctx.cancelFlag || ctx.failedEntries != 0 || Ui().log.empty() ||
        Ui().log.back() != "done 1")
        return;
    for (const auto& e : expected) {
        struct stat st;
        if (lstat(e.first.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::string bytes = FuzzRead(e.first);
        bool kept = false;
        for (const Planted& f : planted) kept = kept || (f.path == e.first && f.text == bytes);
        if (kept) continue;
        uint32_t crc = (uint32_t)crc32(0, (const Bytef*)bytes.data(), (uInt)bytes.size());
        bool matches = false;
        for (const auto& f : expected) matches = matches || (f.first == e.first && f.second == crc);
        if (!matches)
            FuzzFail(kTarget, "a finished streaming run left " + e.first + " with a CRC-32 of no entry of its name");
    }
}

}  // namespace

int FuzzSfx(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    uint8_t control = data[0], answers = data[1];
    size_t len1 = data[3] | (data[4] << 8) | (data[5] << 16);
    const uint8_t* body = data + kHeader;
    size_t rest = size - kHeader;
    if (len1 == 0 || len1 > rest) len1 = rest;
    std::string vol1((const char*)body, len1), vol2((const char*)body + len1, rest - len1);
    if (control & 1) PatchFlags(vol1, control);

    FuzzBegin();
    const std::string& root = FuzzRoot();
    FuzzWrite(root + "/C/sfx.exe", (const uint8_t*)vol1.data(), vol1.size());
    if (!vol2.empty()) FuzzWrite(root + "/sfx2.exe", (const uint8_t*)vol2.data(), vol2.size());
    ScriptAnswers(answers);
    run = RunState();
    run.cancelAt = data[2];
    run.errorScript = Ui().errorAnswers;
    Ui().onPump = OnPump;
    expected.clear();
    planted.clear();
    startedEntries = 0;
    Ui().onEntryStarted = OnEntryStarted;

    TextCopy(ctx.selfPath, "C:\\sfx.exe", kPathSize);
    if (LoadConfiguration() == kConfigReady) {
        CheckSpans(vol1);
        outputCheck.outPrefix = root + "/C/out/";
        outputCheck.declared = ReadDeclaredSizes(vol1, vol2);
        OsPosixSetWrittenHook(OnFileWritten);
        TextCopy(ctx.destDir, "C:\\out", kPathSize);
        CreateFolderTree(ctx.destDir);
        ExtractAll();
        OsPosixSetWrittenHook(nullptr);
        CheckUserFiles(vol1, vol2);
        CheckWrittenTotal(root, vol1.size() + vol2.size());
        CheckWrittenCrcs();
        if (strcmp(ctx.destDir, "C:\\out") != 0) FuzzFail(kTarget, std::string("destDir left as ") + ctx.destDir);
        CheckEnding();
    }
    FuzzEnd(kTarget);
    return 0;
}
