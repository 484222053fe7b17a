// The extraction loop, entry writer and folder creation over the POSIX layer,
// on self-extractors built in memory (tests/support/zipbuild.h). Windows paths
// map onto a scratch folder: "C:\out" is <scratch>/C/out.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/cipher.h"
#include "base/context.h"
#include "base/text.h"
#include "base/ui.h"
#include "container/container.h"
#include "decode/inflate.h"
#include "extract/extract.h"
#include "os/os.h"
#include "os/os_posix.h"
#include "os/os_posix_testing.h"
#include "support/sandbox.h"
#include "support/ui_script.h"
#include "support/zipbuild.h"

namespace {

std::vector<std::string> touched;
void RecordPath(const char* p, const char* op) { touched.push_back(std::string(op) + " " + p); }

class ExtractTest : public CoreSandbox {
protected:
    void SetUp() override {
        CoreSandbox::SetUp();
        touched.clear();
    }

    // Writes the file as C:\sfx.exe, loads it and extracts into dest.
    int32_t Extract(const std::string& sfx, const char* dest = "C:\\out") {
        WriteFile(scratch / "C/sfx.exe", sfx);
        TextCopy(ctx.selfPath, "C:\\sfx.exe", kPathSize);
        if (LoadConfiguration() != kConfigReady) return 0;
        TextCopy(ctx.destDir, dest, kPathSize);
        CreateFolderTree(ctx.destDir);
        ExtractAll();
        return 1;
    }
    // A fresh context, user interface and destination for the next case of a table.
    void NextCase() {
        ResetContext();
        ResetUi();
        system(("rm -rf '" + scratch.path + "/C/out'").c_str());
    }
    std::string Out(const std::string& rel) { return ReadFile(scratch / ("C/out/" + rel)); }
    bool Exists(const std::string& rel) { return FileExists(scratch / rel); }
};

std::string Pattern(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += (char)("abcdefghij"[i % 10] + (i / 1000) % 7);
    return s;
}

TEST_F(ExtractTest, ExtractsStoredDeflatedFoldersAndTimes) {
    std::string big = Pattern(100000);
    std::vector<FixtureEntry> entries = {File("a.txt", "hello"), Folder("sub/"), File("sub/deep/b.bin", big, 8),
                                         File("empty.txt", ""), File("sub/c.txt", Pattern(12345), 0)};
    entries[0].dosDate = (uint16_t)(((2020 - 1980) << 9) | (6 << 5) | 15);
    entries[0].dosTime = (uint16_t)((13 << 11) | (45 << 5) | 10);
    ASSERT_TRUE(Extract(BuildSfx(FixtureConfig(), entries)));
    EXPECT_EQ("hello", Out("a.txt"));
    EXPECT_EQ(big, Out("sub/deep/b.bin"));
    EXPECT_EQ("", Out("empty.txt"));
    EXPECT_EQ(Pattern(12345), Out("sub/c.txt"));
    struct stat st;
    ASSERT_EQ(0, stat((scratch / "C/out/a.txt").c_str(), &st));
    struct tm tm;
    time_t t = st.st_mtime;
    localtime_r(&t, &tm);
    EXPECT_EQ(2020, tm.tm_year + 1900);
    EXPECT_EQ(13, tm.tm_hour);
    EXPECT_EQ(45, tm.tm_min);
    EXPECT_EQ(20, tm.tm_sec);
    EXPECT_EQ("done 1", Ui().log.back());
    EXPECT_EQ(0, ctx.cancelFlag);
    EXPECT_STREQ("C:\\out", ctx.destDir);
    int statusLines = 0;
    for (const std::string& line : Ui().log) statusLines += line.find(" Extracting: ") != std::string::npos;
    EXPECT_EQ(5, statusLines) << "one status line per entry";
    EXPECT_EQ(-1, ctx.volHandle);
}

TEST_F(ExtractTest, ReportsEachEntryWithItsPath) {
    ASSERT_TRUE(Extract(BuildSfx(FixtureConfig(), {File("x/y.txt", "1")})));
    EXPECT_EQ("progress 0  Extracting: C:\\out\\x\\y.txt", Ui().log[0]);
    EXPECT_EQ(std::vector<std::string>{"C:\\out\\x\\y.txt"}, Ui().started) << "the structured report";
}

TEST_F(ExtractTest, DestinationWithFinalBackslashGetsNoSecond) {
    ASSERT_TRUE(Extract(BuildSfx(FixtureConfig(), {File("f.txt", "z")}), "C:\\out\\"));
    EXPECT_EQ("z", Out("f.txt"));
    EXPECT_STREQ("C:\\out\\", ctx.destDir);
}

// Entry names that try to leave the destination land inside it, as Info-ZIP
// unzip places them.
TEST_F(ExtractTest, NamesCannotEscapeTheDestination) {
    struct Case {
        const char* name;
        const char* lands;
    } cases[] = {
        {"../x1", "x1"},         {"..\\x2", "x2"},       {"/abs3", "abs3"},        {"\\abs4", "abs4"},
        {"C:\\x5", "x5"},        {"C:x6", "x6"},         {"a:b7", "b7"},           {"d/e:f8", "d/e_f8"},
        {"s/../../../y9", "s/y9"}, {"./z10", "z10"},     {"p//q11", "p/q11"},
    };
    std::vector<FixtureEntry> entries;
    for (const Case& c : cases) entries.push_back(File(c.name, c.name));
    OsPosixSetPathHook(RecordPath);
    ASSERT_TRUE(Extract(BuildSfx(FixtureConfig(), entries)));
    for (const Case& c : cases) EXPECT_EQ(c.name, Out(c.lands)) << c.name;
    std::string out = scratch / "C/out";
    for (const std::string& t : touched) {
        std::string p = t.substr(t.find(' ') + 1);
        if (t.rfind("open " + scratch.path + "/C/sfx.exe", 0) == 0) continue;
        bool inside = p.rfind(out, 0) == 0 || p.find('/') == std::string::npos;
        EXPECT_TRUE(inside) << t;
    }
    EXPECT_FALSE(Exists("x1"));
    EXPECT_FALSE(Exists("C/x5"));
}

// The text of the first error box shown.
std::string FirstError() {
    for (const std::string& line : Ui().log)
        if (line.rfind("error ", 0) == 0) return line;
    return "";
}

TEST_F(ExtractTest, NameThatDoesNotFitIsAFailedEntry) {
    std::string longName(300, 'n');
    Ui().errorAnswers = {kAnswerNo};
    ASSERT_TRUE(Extract(BuildSfx(FixtureConfig(), {File(longName, "x"), File("ok.txt", "fine")})));
    ASSERT_EQ(1, UiCount("error"));
    EXPECT_NE(std::string::npos, FirstError().find("C:\\out\\" + longName)) << "the box names the entry";
    EXPECT_EQ(1, ctx.failedEntries);
    EXPECT_EQ("fine", Out("ok.txt"));
    EXPECT_EQ("done 1", Ui().log.back());
}

TEST_F(ExtractTest, NameEmptyAfterCleaningIsSkipped) {
    ASSERT_TRUE(Extract(BuildSfx(FixtureConfig(), {File("../", "x"), File("ok.txt", "fine")})));
    EXPECT_EQ(0, UiCount("error"));
    EXPECT_EQ("fine", Out("ok.txt"));
}

struct OverwriteCase {
    const char* what;
    std::vector<int> answers;
    const char* first;
    const char* second;
    int prompts;
};

TEST_F(ExtractTest, OverwritePromptAnswers) {
    OverwriteCase cases[] = {
        {"yes", {0, 0}, "new1", "new2", 2},
        {"no", {1, 1}, "old1", "old2", 2},
        {"yes to all", {2}, "new1", "new2", 1},
        {"no then yes", {1, 0}, "old1", "new2", 2},
    };
    for (const OverwriteCase& c : cases) {
        ResetContext();
        ResetUi();
        mkdir((scratch / "C/out").c_str(), 0755);
        WriteFile(scratch / "C/out/1.txt", "old1");
        WriteFile(scratch / "C/out/2.txt", "old2");
        Ui().overwriteAnswers = std::deque<int>(c.answers.begin(), c.answers.end());
        FixtureConfig cfg;
        cfg.flags[0] = 1;
        ASSERT_TRUE(Extract(BuildSfx(cfg, {File("1.txt", "new1"), File("2.txt", "new2")})));
        EXPECT_EQ(c.first, Out("1.txt")) << c.what;
        EXPECT_EQ(c.second, Out("2.txt")) << c.what;
        EXPECT_EQ(c.prompts, UiCount("overwrite")) << c.what;
        EXPECT_EQ(0, UiCount("error")) << c.what;
    }
}

TEST_F(ExtractTest, ReadOnlyAttributeIsApplied) {
    FixtureEntry ro = File("ro.txt", "r");
    ro.externalAttributes = 0x21;
    ASSERT_TRUE(Extract(BuildSfx(FixtureConfig(), {ro, File("rw.txt", "w")})));
    EXPECT_EQ(kAttrArchive | kAttrReadOnly, OsGetAttributes("C:\\out\\ro.txt"));
    EXPECT_EQ(kAttrArchive, OsGetAttributes("C:\\out\\rw.txt"));
}

// A file that cannot be created (a folder stands in its place) opens the
// error box; Yes tries again, No goes on, Cancel stops with the cancel texts.
TEST_F(ExtractTest, ErrorBoxAnswers) {
    struct Case {
        std::vector<int> answers;
        int boxes;
        bool secondWritten;
        bool cancelled;
        size_t started;          // entries reported, a retried one again
    } cases[] = {
        {{kAnswerNo}, 1, true, false, 2},
        {{kAnswerYes, kAnswerNo}, 2, true, false, 3},
        {{kAnswerCancel}, 1, false, true, 1},
    };
    for (const Case& c : cases) {
        NextCase();
        mkdir((scratch / "C/out").c_str(), 0755);
        mkdir((scratch / "C/out/blocked.txt").c_str(), 0755);
        WriteFile(scratch / "C/out/blocked.txt/keep", "k");
        Ui().errorAnswers = std::deque<int>(c.answers.begin(), c.answers.end());
        ASSERT_TRUE(Extract(BuildSfx(FixtureConfig(), {File("blocked.txt", "x"), File("next.txt", "n")})));
        EXPECT_EQ(c.boxes, UiCount("error"));
        EXPECT_EQ(c.secondWritten, Out("next.txt") == "n");
        EXPECT_EQ(c.cancelled, ctx.cancelFlag != 0);
        EXPECT_EQ(c.cancelled ? kStopUserCancel : kStopNone, ctx.stopReason);
        ASSERT_EQ(c.started, Ui().started.size());
        EXPECT_EQ("C:\\out\\blocked.txt", Ui().started[0]);
        if (c.cancelled) {
            EXPECT_EQ("progress 0  Extraction Canceled", Ui().log[Ui().log.size() - 2]);
            EXPECT_EQ("done 0", Ui().log.back());
        } else {
            EXPECT_EQ("done 1", Ui().log.back());
        }
    }
}

// A failed write is a failed entry, never a success.
TEST_F(ExtractTest, FailedWriteIsNotASuccess) {
    for (uint16_t method : {0, 8}) {
        for (int64_t n = 1; n < 200; n++) {
            NextCase();
            WriteFile(scratch / "C/sfx.exe", BuildSfx(FixtureConfig(), {File("f.bin", Pattern(70000), method)}));
            TextCopy(ctx.selfPath, "C:\\sfx.exe", kPathSize);
            ASSERT_EQ(kConfigReady, LoadConfiguration());
            TextCopy(ctx.destDir, "C:\\out", kPathSize);
            CreateFolderTree(ctx.destDir);
            Ui().errorAnswers = {kAnswerNo};
            int64_t calls = ExtractFailingCall(n);
            bool complete = Out("f.bin") == Pattern(70000);
            bool success = !Ui().log.empty() && Ui().log.back() == "done 1" && UiCount("error") == 0;
            // Failures of the time and attribute calls are ignored by design;
            // everything else that fails must not end in a clean success with
            // a wrong file.
            if (success) EXPECT_TRUE(complete) << "method " << method << " call " << n;
            if (calls < n) break;
        }
    }
}

// The error box says why a file could not be made or written, as the OS
// layer told it: each call of a run is made to fail in turn with an error of
// one kind. A box that gives a reason gives that kind, never that of a later
// call (the look at the name after a create failed); and each file gets it
// (the folder made for the file, the file made, its data written, the checked
// file moved over the one it replaces). A failed look at a name that a
// create found taken gives no reason (the create's reason, that it exists,
// says nothing more); a failed read of the archive is no write failure at all
// (ReadFailuresAndWhatStandsInTheWaySayWhat).
std::map<int64_t, std::string> callOps;   // call number -> operation on a path, of a run where nothing fails
void RecordOps(const char*, const char* op) { callOps[OsPosixCalls()] = op; }

TEST_F(ExtractTest, WriteFailureSaysWhy) {
    const struct {
        int error;
        const char* reason;
    } kinds[] = {
        {ENOSPC, ": the disk is full."},       {EDQUOT, ": the disk is full."},
        {EACCES, ": access is denied."},       {EROFS, ": access is denied."},
        {EBUSY, ": it is in use."}, {ETXTBSY, ": it is in use."},
        {ENOENT, ": a folder on its path is missing."}, {EIO, "."},
    };
    const std::string sfx =
        BuildSfx(FixtureConfig(), {File("d/f.bin", Pattern(30000), 8), File("old.txt", "new"), File("g.txt", "g")});
    for (const auto& kind : kinds) {
        std::set<std::string> told;      // the paths whose box gave the reason
        // Call 0 fails nowhere: the run tells which call does what to a name.
        for (int64_t n = 0;; n++) {
            NextCase();
            mkdir((scratch / "C/out").c_str(), 0755);
            WriteFile(scratch / "C/out/old.txt", "old");
            WriteFile(scratch / "C/sfx.exe", sfx);
            TextCopy(ctx.selfPath, "C:\\sfx.exe", kPathSize);
            ASSERT_EQ(kConfigReady, LoadConfiguration());
            TextCopy(ctx.destDir, "C:\\out", kPathSize);
            Ui().errorAnswers = {kAnswerNo};
            if (n == 0) callOps.clear();
            OsPosixSetPathHook(n == 0 ? RecordOps : nullptr);
            OsPosixFailAt(n, kind.error);
            ExtractAll();
            int64_t calls = OsPosixCalls();
            OsPosixFailAt(0);
            OsClose(ctx.volHandle);
            ctx.volHandle = -1;
            for (const std::string& line : Ui().log) {
                size_t at = line.find(" could not be written");
                if (line.rfind("error The file ", 0) != 0 || at == std::string::npos) continue;
                std::string path = line.substr(15, at - 15), reason = line.substr(at + 21);
                const std::string op = callOps.count(n) ? callOps[n] : "";
                if (reason != "." || op != "stat") EXPECT_EQ(kind.reason, reason) << line << " (call " << n << " " << op << ")";
                if (reason != kind.reason) continue;
                told.insert(path);
                if (op != "stat") told.insert(op);
            }
            if (callOps.count(n) && callOps[n] == "rename") EXPECT_EQ("old", Out("old.txt"));
            if (calls < n) break;
        }
        EXPECT_EQ((std::set<std::string>{"C:\\out\\d\\f.bin", "C:\\out\\old.txt", "C:\\out\\g.txt", "", "create",
                                         "hold", "mkdir", "rename"}),
                  told)
            << kind.reason;
    }
}

// The offset of the n-th (0-based) occurrence of needle in hay.
size_t Nth(const std::string& hay, const std::string& needle, int n = 0) {
    size_t at = hay.find(needle);
    while (n-- > 0 && at != std::string::npos) at = hay.find(needle, at + 1);
    return at;
}
const std::string kCentralSig("PK\x01\x02", 4), kLocalSig("PK\x03\x04", 4);

// A read of the archive that fails says so, naming the file it was reading
// (as much of its name as was read): never that the path is too long or that
// the file could not be written. A folder or a link where a file goes is
// named as what stands in the way.
TEST_F(ExtractTest, ReadFailuresAndWhatStandsInTheWaySayWhat) {
    const std::string sfx = BuildSfx(FixtureConfig(), {File("d/f.bin", Pattern(3000), 8), File("g.txt", "g")});
    std::set<std::string> unread;        // the paths named by a read failure's box
    for (int64_t n = 1;; n++) {
        NextCase();
        mkdir((scratch / "C/out").c_str(), 0755);
        Ui().errorAnswers = std::deque<int>(4, kAnswerNo);
        WriteFile(scratch / "C/sfx.exe", sfx);
        TextCopy(ctx.selfPath, "C:\\sfx.exe", kPathSize);
        ASSERT_EQ(kConfigReady, LoadConfiguration());
        TextCopy(ctx.destDir, "C:\\out", kPathSize);
        int64_t calls = ExtractFailingCall(n);
        for (const std::string& line : Ui().log) {
            if (line.rfind("error ", 0) != 0) continue;
            EXPECT_EQ(std::string::npos, line.find("too long")) << line << " (call " << n << ")";
            const std::string tail = " could not be read from the archive.";
            if (line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
                unread.insert(line.substr(15, line.size() - tail.size() - 15));
        }
        if (calls < n) break;
    }
    // The name itself (nothing of it read), and each local header.
    EXPECT_EQ((std::set<std::string>{"C:\\out\\", "C:\\out\\d\\f.bin", "C:\\out\\g.txt"}), unread);

    // A central header whose local header lies past the end of the file.
    std::string cut = sfx;
    size_t central = Nth(cut, kCentralSig, 1);
    ASSERT_NE(std::string::npos, central);
    uint32_t past = (uint32_t)cut.size() + 100;
    for (int i = 0; i < 4; i++) cut[central + 42 + i] = (char)(past >> (8 * i));   // the local header's offset
    NextCase();
    Ui().errorAnswers = {kAnswerNo};
    ASSERT_TRUE(Extract(cut));
    EXPECT_EQ(1, UiCount("error The file C:\\out\\g.txt could not be read from the archive."));
    EXPECT_EQ(Pattern(3000), Out("d/f.bin"));

    const struct {
        const char* what;
        std::function<void()> place;
        const char* reason;
    } inTheWay[] = {
        {"folder", [&] { mkdir((scratch / "C/out/g.txt").c_str(), 0755); }, ": a folder stands in its place."},
        {"link", [&] { symlink("elsewhere", (scratch / "C/out/g.txt").c_str()); }, ": a link stands in its place."},
    };
    for (const auto& c : inTheWay) {
        NextCase();
        mkdir((scratch / "C/out").c_str(), 0755);
        c.place();
        Ui().errorAnswers = {kAnswerNo};
        ASSERT_TRUE(Extract(sfx));
        EXPECT_EQ(1, UiCount(std::string("error The file C:\\out\\g.txt could not be written") + c.reason)) << c.what;
        EXPECT_EQ(Pattern(3000), Out("d/f.bin")) << c.what;
    }
}

// Output that does not match its CRC-32 is a failed entry: the box says the
// data is damaged, the file is deleted, the next entry is still written and
// the run counts the failure. Fixtures: a stored entry with one data byte
// changed, a deflated one whose central CRC is changed.
TEST_F(ExtractTest, DataFailingItsCrcIsDeleted) {
    struct Case {
        uint16_t method;
        bool patchCentralCrc;    // else a data byte
        std::vector<int> answers;
        int boxes;
    } cases[] = {
        {0, false, {kAnswerNo}, 1},
        {8, true, {kAnswerNo}, 1},
        {0, false, {kAnswerYes, kAnswerNo}, 2},
    };
    for (const Case& c : cases) {
        NextCase();
        std::string sfx = BuildSfx(FixtureConfig(), {File("bad.bin", Pattern(9000), c.method), File("next.txt", "n")});
        if (c.patchCentralCrc) {
            sfx[Nth(sfx, kCentralSig) + 16] ^= 1;
        } else {
            sfx[Nth(sfx, Pattern(9000)) + 4321] ^= 0x20;
        }
        Ui().errorAnswers = std::deque<int>(c.answers.begin(), c.answers.end());
        ASSERT_TRUE(Extract(sfx));
        ASSERT_EQ(c.boxes, UiCount("error"));
        EXPECT_EQ("error The data of C:\\out\\bad.bin is damaged: the file cannot be extracted as it was archived.",
                  FirstError());
        EXPECT_FALSE(Exists("C/out/bad.bin")) << "a file known to be wrong is not left";
        EXPECT_EQ("n", Out("next.txt"));
        EXPECT_EQ(1, ctx.failedEntries);
        EXPECT_EQ(kFailNone, ctx.entryFailure) << "the last entry was fine";
        EXPECT_EQ("done 1", Ui().log.back());
    }
}

// Whether the keys of `bytes` pass the check byte of the encryption header
// that the test builder makes with the password `key` for an entry of crc
// (with its header seed). Whether they do depends on the key and the seed,
// not on the CRC-32: the check byte meets the key streams only.
bool PassesCheckByte(const std::string& bytes, const std::string& key, uint32_t crc, uint8_t seed = 0) {
    std::string header = ZipCryptoEncrypt("", key, crc, seed).substr(0, 12);
    CipherKeys k = {0x12345678u, 0x23456789u, 0x34567890u};
    for (unsigned char ch : bytes) UpdateKeys(&k, ch);
    uint8_t h[12];
    memcpy(h, header.data(), 12);
    DecryptBytes(&k, h, 12);
    return h[11] == (uint8_t)(crc >> 24);
}

// The first volume of a set whose entry number `crossing` has its data cut
// in the middle and continued in a second volume, sfx2.exe in the current
// folder, behind the size of that entry's data (without the encryption
// header); its local header records no compressed size, as a set's does.
std::string TwoVolumeSet(ScratchDir& scratch, const FixtureConfig& cfg, const std::vector<FixtureEntry>& entries,
                         size_t crossing = 0) {
    std::string head = FixtureStub(0, 1) + ConfigBlock(cfg);
    std::string zip = BuildZip(entries, (uint32_t)head.size());
    size_t at = 0;
    for (size_t i = 0;; i++) {
        const uint8_t* h = (const uint8_t*)zip.data() + at;
        uint32_t compSize = Get32(h + 18);
        size_t data = at + kLocalHeaderSize + Get16(h + 26) + Get16(h + 28);
        if (i < crossing) {
            at = data + compSize;
            continue;
        }
        uint32_t payload = compSize - ((Get16(h + 6) & kFlagEncrypted) ? 12 : 0);
        for (int b = 18; b < 22; b++) zip[at + b] = 0;
        std::string size4;
        for (int b = 0; b < 4; b++) size4 += (char)(payload >> (8 * b));
        size_t cut = data + compSize / 2;
        WriteFile(scratch / "sfx2.exe", FixtureStub(2, 0) + size4 + zip.substr(cut));
        return head + zip.substr(0, cut);
    }
}

// A password beyond ASCII whose ANSI form passes the check byte of the
// entry's encryption header by chance: "päss" and a number, typed (and
// keying the entry, as mksfx keys) in UTF-8, its ANSI form in code page 1252.
std::string AnsiFormPassingTheCheck(uint32_t crc) {
    for (int i = 0;; i++)
        if (PassesCheckByte("p\xE4ss" + std::to_string(i), "p\xC3\xA4ss" + std::to_string(i), crc))
            return "p\xC3\xA4ss" + std::to_string(i);
}

// A key that passes the one-byte check of the 12-byte header by chance (found
// here by brute force) is caught by the CRC-32. The password's other form is
// tried next, then the prompt asks again, and the entry's data are read and
// written afresh: a wrong password is asked for again, while the right one
// beyond ASCII whose ANSI form (tried first) passes by chance is found in its
// UTF-8 form without a second question. So in a single file, in a set read
// as a stream (its data descriptor read again), and in a set where the entry
// runs over into the next volume (its own volume opened again).
TEST_F(ExtractTest, KeyPassingTheCheckByteByChance) {
    const std::string data = Pattern(3000);
    const uint32_t crc = Crc32(data);
    std::string lucky;
    for (int i = 0; lucky.empty(); i++)
        if (PassesCheckByte("wrong" + std::to_string(i), "secret", crc)) lucky = "wrong" + std::to_string(i);
    const std::string typed = AnsiFormPassingTheCheck(crc);
    struct Case {
        const char* what;
        std::string key;         // the entry's password
        std::deque<std::string> typed;
        int asked;               // password prompts
    } cases[] = {
        {"a wrong password", "secret", {lucky, "secret"}, 2},
        {"the ANSI form of the right one", typed, {typed, typed}, 1},
    };
    enum { kSingleFile, kStreamed, kRunsOver } layouts[] = {kSingleFile, kStreamed, kRunsOver};
    for (const Case& c : cases) {
        for (auto layout : layouts) {
            for (uint16_t method : {0, 8}) {
                NextCase();
                system(("rm -f '" + scratch.path + "/sfx2.exe'").c_str());
                FixtureConfig cfg;
                cfg.flags[2] = layout != kSingleFile;
                Ui().passwords = c.typed;
                Ui().errorAnswers = {kAnswerNo};
                std::vector<FixtureEntry> entries = {File("plain.txt", data, method, c.key), File("next.txt", "n")};
                SCOPED_TRACE(std::string(c.what) + ", layout " + std::to_string(layout) + ", method " +
                             std::to_string(method));
                ASSERT_TRUE(Extract(layout == kRunsOver ? TwoVolumeSet(scratch, cfg, entries) : BuildSfx(cfg, entries)));
                EXPECT_EQ(c.asked, UiCount("password"));
                EXPECT_EQ(0, UiCount("error"));
                EXPECT_EQ(data, Out("plain.txt"));
                EXPECT_EQ(0, ctx.failedEntries);
                EXPECT_EQ("n", Out("next.txt"));
                EXPECT_EQ(layout == kRunsOver ? 2 : 1, ctx.volNumber);
                EXPECT_EQ("done 1", Ui().log.back());
            }
        }
    }
}

// Once a form of the password has given an entry's data right, later entries
// try it first: an entry whose first volume is gone by the time it is read
// again still comes out when the entry before it showed the form, and is a
// failed entry (its data read once, with the form that passed by chance)
// when nothing did. The first volume is removed as the second entry starts;
// its data are stored, so that the wrong key reads them to their end.
TEST_F(ExtractTest, FormThatOpenedAnEntryIsTriedFirst) {
    const std::string data = Pattern(3000);
    const std::string typed = AnsiFormPassingTheCheck(Crc32(data));
    for (bool formShown : {true, false}) {
        NextCase();
        FixtureConfig cfg;
        cfg.flags[2] = 1;
        Ui().passwords = {typed};
        Ui().errorAnswers = {kAnswerNo};
        Ui().onEntryStarted = [&](const char* path) {
            if (std::string(path).find("late.txt") != std::string::npos) unlink((scratch / "C/sfx.exe").c_str());
        };
        // The first entry's header is one that the ANSI form does not pass.
        FixtureEntry first = File("first.txt", "first", 0, formShown ? typed : "");
        while (PassesCheckByte("p\xE4ss" + typed.substr(5), typed, Crc32("first"), first.headerSeed)) first.headerSeed++;
        ASSERT_TRUE(Extract(TwoVolumeSet(scratch, cfg, {first,
                                                        File("late.txt", data, 0, typed), File("next.txt", "n")},
                                                       1)));
        SCOPED_TRACE(formShown ? "the form shown" : "no form shown");
        EXPECT_EQ(1, UiCount("password"));
        EXPECT_EQ(formShown, Exists("C/out/late.txt"));
        if (formShown) EXPECT_EQ(data, Out("late.txt"));
        EXPECT_EQ(formShown ? 0 : 1, ctx.failedEntries);
        EXPECT_EQ(formShown ? 0 : 1, UiCount("error"));
        EXPECT_EQ("n", Out("next.txt"));
        EXPECT_EQ(2, ctx.volNumber);
    }
}

// The error box's answers in a split set, for an entry whose data ran over
// into the next volume: Yes reads it again from the volume its header lies
// on, found again without a question (when that volume is gone, Yes goes on
// like No); Cancel ends the run with no volume left open. The entry fails
// the first time at its close, as a write lost then fails it.
TEST_F(ExtractTest, ErrorBoxAnswersInASplitSet) {
    struct Case {
        const char* what;
        int answer;
        bool firstVolumeGone;
        bool extracted;
        int failed;
    } cases[] = {
        {"Yes, its volume found again", kAnswerYes, false, true, 0},
        {"Yes, its volume gone", kAnswerYes, true, false, 1},
        {"Cancel", kAnswerCancel, false, false, 0},
    };
    const std::string data = Pattern(3000);
    for (const Case& c : cases) {
        NextCase();
        system(("rm -f '" + scratch.path + "/sfx2.exe'").c_str());
        FixtureConfig cfg;
        cfg.flags[2] = 1;
        Ui().errorAnswers = {c.answer, kAnswerNo};
        int starts = 0;
        Ui().onEntryStarted = [&](const char* path) {
            if (std::string(path).find("big.bin") != std::string::npos && ++starts == 1 && c.firstVolumeGone)
                unlink((scratch / "C/sfx.exe").c_str());
        };
        OsPosixFailCloseAt(2);   // a.txt's close is the first
        ASSERT_TRUE(Extract(TwoVolumeSet(scratch, cfg, {File("a.txt", "a"), File("big.bin", data), File("next.txt", "n")},
                                         1)));
        OsPosixFailCloseAt(0);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(-1, ctx.volHandle);
        EXPECT_EQ(0, OsPosixOpenFiles());
        EXPECT_EQ(1, UiCount("error"));
        EXPECT_EQ(c.extracted ? 2 : 1, starts);
        EXPECT_EQ(c.extracted, Exists("C/out/big.bin"));
        if (c.extracted) EXPECT_EQ(data, Out("big.bin"));
        EXPECT_EQ(c.failed, ctx.failedEntries);
        EXPECT_EQ(c.answer != kAnswerCancel, Exists("C/out/next.txt"));
        EXPECT_EQ(2, ctx.volNumber);
    }
}

// Streaming mode: an entry written with a data descriptor (flag bit 3) whose
// local header leaves the CRC-32 0 (deflated, the sizes too, as a writer
// streaming into a pipe does) is checked against the descriptor behind its
// data, with or without the descriptor's signature. A descriptor that
// disagrees, or none where the header records no size, fails the entry; the
// entries behind it come out. Fixtures: the test builder's entries, the
// local header changed and the descriptor put behind the data.
TEST_F(ExtractTest, StreamingEntriesCheckedAgainstTheirDataDescriptor) {
    struct Case {
        const char* what;
        uint16_t method;
        bool sizesInHeader;      // the local header keeps both sizes
        bool signature;
        uint32_t crcDelta, sizeDelta;
        bool cut;                // the volume ends 4 bytes into the descriptor
        bool extracted;
    } cases[] = {
        {"deflated, signature", 8, false, true, 0, 0, false, true},
        {"deflated, no signature", 8, false, false, 0, 0, false, true},
        {"deflated, sizes in the header", 8, true, false, 0, 0, false, true},
        {"stored, signature", 0, true, true, 0, 0, false, true},
        {"stored, no signature", 0, true, false, 0, 0, false, true},
        {"deflated, wrong CRC", 8, false, true, 1, 0, false, false},
        {"stored, wrong CRC", 0, true, false, 1, 0, false, false},
        {"deflated, wrong size", 8, false, true, 0, 1, false, false},
        {"deflated, descriptor cut off by the volume's end", 8, false, true, 0, 0, true, false},
        // Stored data has no end of its own: without a size it cannot be found.
        {"stored, sizes only in the descriptor", 0, false, true, 0, 0, false, false},
    };
    const std::string data = Pattern(20000);
    for (const Case& c : cases) {
        NextCase();
        FixtureConfig cfg;
        cfg.flags[2] = 1;
        std::string head = FixtureStub(0, 0) + ConfigBlock(cfg);
        std::string zip = BuildZip({File("d.bin", data, c.method), File("next.txt", "n")}, (uint32_t)head.size());
        auto get32 = [&](size_t at) { return Get32((const uint8_t*)zip.data() + at); };
        auto put32 = [&](std::string& s, size_t at, uint32_t v) {
            for (int i = 0; i < 4; i++) s[at + i] = (char)(v >> (8 * i));
        };
        uint32_t compSize = get32(18);
        size_t dataEnd = kLocalHeaderSize + 5 + compSize;
        std::string desc = c.signature ? std::string("PK\x07\x08", 4) : std::string();
        desc += std::string(12, '\0');
        size_t d = desc.size() - 12;
        put32(desc, d, Crc32(data) + c.crcDelta);
        put32(desc, d + 4, compSize);
        put32(desc, d + 8, (uint32_t)data.size() + c.sizeDelta);
        zip[6] |= 8;
        put32(zip, 14, 0);
        if (!c.sizesInHeader) {
            put32(zip, 18, 0);
            put32(zip, 22, 0);
        }
        zip = c.cut ? zip.substr(0, dataEnd) + desc.substr(0, 4) : zip.insert(dataEnd, desc);
        Ui().errorAnswers = {kAnswerNo};
        ASSERT_TRUE(Extract(head + zip)) << c.what;
        EXPECT_EQ(c.extracted, Exists("C/out/d.bin")) << c.what;
        if (c.extracted) EXPECT_EQ(data, Out("d.bin")) << c.what;
        EXPECT_EQ(c.extracted ? 0 : 1, UiCount("error")) << c.what;
        EXPECT_EQ(c.extracted ? 0 : 1, ctx.failedEntries) << c.what;
        for (const std::string& line : Ui().log)
            if (line.rfind("error", 0) == 0) EXPECT_NE(std::string::npos, line.find("is damaged")) << c.what;
        if (!c.cut) EXPECT_EQ("n", Out("next.txt")) << c.what;
        EXPECT_EQ("done 1", Ui().log.back()) << c.what;
    }
}

// The decoder reads ahead of the last code it decodes; the whole bytes it
// read past the end of the Deflate stream lie behind the data, and the data
// descriptor of an entry without recorded sizes is looked for where the
// stream ended. Short entries of every length up to 40 bytes: for some the
// stream's end leaves a whole byte in the look-ahead (a code lookup fetched
// 16 bits for the 7-bit end code).
TEST_F(ExtractTest, StreamedEntriesWithoutSizesOfEveryShortLength) {
    FixtureConfig cfg;
    cfg.flags[2] = 1;
    std::string head = FixtureStub(0, 0) + ConfigBlock(cfg);
    std::vector<FixtureEntry> entries;
    for (int n = 1; n <= 40; n++) {
        std::string data;
        // Literals of 8 and 9 bits (fixed codes), so that the stream's end
        // falls on each bit of a byte.
        for (int i = 0; i < n; i++) data += (char)((i * 0x5B + 0x11) & 0xFF);
        entries.push_back(File("e" + std::to_string(n) + ".txt", data, 8));
    }
    std::string zip = BuildZip(entries, (uint32_t)head.size());
    auto put32 = [](std::string& s, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) s[at + i] = (char)(v >> (8 * i));
    };
    // Every local header as a streaming writer leaves it: bit 3, no CRC-32 and
    // no sizes; the descriptor (with its signature) behind the data.
    size_t at = 0;
    for (const FixtureEntry& e : entries) {
        ASSERT_EQ(0, zip.compare(at, 4, "PK\3\4"));
        const uint8_t* h = (const uint8_t*)zip.data() + at;
        uint32_t comp = Get32(h + 18), nameLen = Get16(h + 26), extraLen = Get16(h + 28);
        std::string desc = std::string("PK\x07\x08", 4) + std::string(12, '\0');
        put32(desc, 4, Crc32(e.data));
        put32(desc, 8, comp);
        put32(desc, 12, (uint32_t)e.data.size());
        zip[at + 6] |= 8;
        for (size_t f = 14; f < 26; f += 4) put32(zip, at + f, 0);
        at += kLocalHeaderSize + nameLen + extraLen + comp;
        zip.insert(at, desc);
        at += desc.size();
    }
    ASSERT_TRUE(Extract(head + zip));
    for (const FixtureEntry& e : entries) EXPECT_EQ(e.data, Out(e.name)) << e.name;
    EXPECT_EQ(0, ctx.failedEntries);
    EXPECT_EQ("done 1", Ui().log.back());
}

// Methods other than stored, Deflate and LZMA are refused by number and name
// before any file is made or any password asked for; Yes in the box does not
// retry them.
TEST_F(ExtractTest, UnsupportedMethodsAreNamed) {
    struct Case {
        uint16_t method;
        bool encrypted;
        const char* text;
    } cases[] = {
        {12, false, "error C:\\out\\m.bin cannot be extracted: compression method 12 (bzip2)"},
        {6, false, "error C:\\out\\m.bin cannot be extracted: compression method 6 (Implode)"},
        {93, false, "error C:\\out\\m.bin cannot be extracted: compression method 93 (Zstandard)"},
        {95, false, "error C:\\out\\m.bin cannot be extracted: compression method 95 (XZ)"},
        {98, false, "error C:\\out\\m.bin cannot be extracted: compression method 98 (PPMd)"},
        {99, true, "error C:\\out\\m.bin cannot be extracted: compression method 99 (AES encryption)"},
        {77, false, "error C:\\out\\m.bin cannot be extracted: compression method 77"},
    };
    for (const Case& c : cases) {
        NextCase();
        FixtureEntry e = File("m.bin", Pattern(5000), c.method, c.encrypted ? "pw" : "");
        Ui().errorAnswers = {kAnswerYes};
        Ui().passwords = {"pw"};
        ASSERT_TRUE(Extract(BuildSfx(FixtureConfig(), {e, File("next.txt", "n")})));
        EXPECT_EQ(0, UiCount("password"));
        ASSERT_EQ(1, UiCount("error"));
        EXPECT_EQ(c.text, FirstError());
        EXPECT_FALSE(Exists("C/out/m.bin"));
        EXPECT_EQ("n", Out("next.txt"));
        EXPECT_EQ(1, ctx.failedEntries);
    }
}

// Central-directory mode takes the sizes from the central header, as unzip
// and 7-Zip do: a local header that records no compressed size changes
// nothing.
TEST_F(ExtractTest, SizesComeFromTheCentralHeader) {
    std::string sfx = BuildSfx(FixtureConfig(), {File("a.bin", Pattern(7000)), File("b.txt", "bee")});
    size_t local = Nth(sfx, kLocalSig);
    for (int i = 0; i < 4; i++) sfx[local + 18 + i] = 0;
    ASSERT_TRUE(Extract(sfx));
    EXPECT_EQ(Pattern(7000), Out("a.bin"));
    EXPECT_EQ("bee", Out("b.txt"));
    EXPECT_EQ(0, UiCount("error"));
}

// ZIP64 records with values that fit 32 bits, as Python's force_zip64 and
// `zip -fz` write them: the values of the 0x0001 block stand for the central
// fields that hold the mark, in the format's order, and the ZIP64 end record
// for the end record's marked count and directory offset. A local header's
// block needs no reading: the central header has the sizes.
TEST_F(ExtractTest, Zip64RecordsAreRead) {
    struct Case {
        const char* what;
        uint32_t centralMarks;
        bool localSizes, endRecord, markCount, markOffset;
    } cases[] = {
        {"size marked", kMarkSize, false, false, false, false},
        {"compressed size marked", kMarkCompSize, false, false, false, false},
        {"offset marked", kMarkOffset, false, false, false, false},
        {"all four marked, the disk too", kMarkSize | kMarkCompSize | kMarkOffset | kMarkDisk, false, false, false,
         false},
        {"local sizes only (force_zip64)", 0, true, false, false, false},
        {"end record, count and offset marked", 0, false, true, true, true},
        {"end record, offset marked", 0, false, true, false, true},
        {"end record, nothing marked", 0, false, true, false, false},
        {"everything (zip -fz)", kMarkSize | kMarkCompSize | kMarkOffset, true, true, true, true},
    };
    for (const Case& c : cases) {
        NextCase();
        Zip64Fixture z;
        z.centralMarks = c.centralMarks;
        z.localSizes = c.localSizes;
        z.endRecord = c.endRecord;
        z.markCount = c.markCount;
        z.markOffset = c.markOffset;
        std::string sfx = BuildSfx(FixtureConfig(), {File("a.txt", Pattern(3000), kMethodDeflate), File("b.txt", "bee")}, z);
        ASSERT_TRUE(Extract(sfx)) << c.what;
        EXPECT_EQ(kStopNone, ctx.stopReason) << c.what;
        EXPECT_EQ(0, ctx.archiveDamaged) << c.what;
        EXPECT_EQ(Pattern(3000), Out("a.txt")) << c.what;
        EXPECT_EQ("bee", Out("b.txt")) << c.what;
        EXPECT_EQ(0, UiCount("error")) << c.what;
    }
}

// Hostile or broken ZIP64 values: a marked field without its value, a size
// past the file or an offset that wraps, a locator that points anywhere, a
// count the directory cannot hold. Each is damaged, the scan stops at it and
// nothing after it is written; a size of 2 GiB or more is past what the
// program writes and stops the run before anything is written.
TEST_F(ExtractTest, HostileZip64ValuesAreRefused) {
    const std::string block = std::string("\x01\x00\x10\x00", 4);  // id 0x0001, size and compressed size
    auto le64 = [](uint64_t v) {
        std::string s(8, '\0');
        Set64((uint8_t*)&s[0], v);
        return s;
    };
    struct Case {
        const char* what;
        // changes the archive (its bytes, the offsets of the second central
        // header, the ZIP64 end record and its locator)
        std::function<void(std::string&, size_t, size_t, size_t)> change;
        bool tooLarge;           // stopped as too large, else damaged
    } cases[] = {
        {"size marked, no block",
         [&](std::string& s, size_t c, size_t, size_t) { s[c + kCentralHeaderSize + 5] = 2; }, false},
        {"block too short for the marks",
         [&](std::string& s, size_t c, size_t, size_t) { s.replace(c + kCenLocalOffset, 4, "\xff\xff\xff\xff"); }, false},
        {"compressed size past the file",
         [&](std::string& s, size_t c, size_t, size_t) { s.replace(c + kCentralHeaderSize + 5 + 12, 8, le64(1ull << 40)); },
         false},
        {"size of 2^62",
         [&](std::string& s, size_t c, size_t, size_t) { s.replace(c + kCentralHeaderSize + 5 + 4, 8, le64(1ull << 62)); },
         true},
        {"size of 2^64 - 1",
         [&](std::string& s, size_t c, size_t, size_t) { s.replace(c + kCentralHeaderSize + 5 + 4, 8, le64(~0ull)); },
         true},
        {"locator past the file",
         [&](std::string& s, size_t, size_t, size_t l) { s.replace(l + kLoc64EndOffset, 8, le64(s.size() + 100)); }, false},
        {"locator offset that wraps",
         [&](std::string& s, size_t, size_t, size_t l) { s.replace(l + kLoc64EndOffset, 8, le64(~0ull - 3)); }, false},
        {"locator onto itself",
         [&](std::string& s, size_t, size_t, size_t l) { s.replace(l + kLoc64EndOffset, 8, le64(l)); }, false},
        {"locator onto the directory",
         [&](std::string& s, size_t c, size_t, size_t l) { s.replace(l + kLoc64EndOffset, 8, le64(c)); }, false},
        {"locator into the stub",
         [&](std::string& s, size_t, size_t, size_t l) { s.replace(l + kLoc64EndOffset, 8, le64(8)); }, false},
        {"ZIP64 end record unsigned",
         [&](std::string& s, size_t, size_t e, size_t) { s[e] = 'Q'; }, false},
        {"ZIP64 count of 2^40",
         [&](std::string& s, size_t, size_t e, size_t) { s.replace(e + kEnd64TotalEntries, 8, le64(1ull << 40)); }, false},
        {"ZIP64 directory offset that wraps",
         [&](std::string& s, size_t, size_t e, size_t) { s.replace(e + kEnd64CdOffset, 8, le64(~0ull - 40)); }, false},
        {"offset marked, no locator",
         [&](std::string& s, size_t, size_t, size_t l) { s[l] = 'Q'; }, false},
    };
    for (const Case& c : cases) {
        if (ctx.volHandle >= 0) OsClose(ctx.volHandle);
        NextCase();
        Zip64Fixture z;
        z.centralMarks = kMarkSize | kMarkCompSize;
        z.endRecord = z.markCount = z.markOffset = true;
        std::string sfx = BuildSfx(FixtureConfig(), {File("a.txt", "a"), File("b.txt", "b"), File("c.txt", "c")}, z);
        size_t end64 = sfx.rfind(std::string("PK\x06\x06", 4)), locator = sfx.rfind(std::string("PK\x06\x07", 4));
        size_t second = sfx.find(std::string("PK\x01\x02", 4));
        second = sfx.find(std::string("PK\x01\x02", 4), second + 1);
        ASSERT_EQ(block, sfx.substr(second + kCentralHeaderSize + 5, 4)) << c.what;
        c.change(sfx, second, end64, locator);
        ASSERT_TRUE(Extract(sfx)) << c.what;
        EXPECT_EQ(c.tooLarge ? kStopZip64 : kStopDamagedArchive, ctx.stopReason) << c.what;
        EXPECT_FALSE(Exists("C/out/b.txt")) << c.what;
        EXPECT_FALSE(Exists("C/out/c.txt")) << c.what;
    }
}

// An end record that counts 65,535 entries without ZIP64 records is what a
// writer without them leaves for 65,535 entries: the entries are counted in
// the directory, up to the end record, whatever their number.
TEST_F(ExtractTest, CountOf65535WithoutZip64IsCountedInTheDirectory) {
    Zip64Fixture z;
    z.markCount = true;
    ASSERT_TRUE(Extract(BuildSfx(FixtureConfig(), {File("a.txt", "a"), File("b.txt", "bee"), Folder("d/")}, z)));
    EXPECT_EQ(kStopNone, ctx.stopReason);
    EXPECT_EQ(0, ctx.archiveDamaged);
    EXPECT_EQ(3, ctx.entryCount);
    EXPECT_EQ("bee", Out("b.txt"));
    EXPECT_TRUE(Exists("C/out/d"));
}

// File times: the UTC modification time of an extended-timestamp field
// (0x5455) wins over the MS-DOS local time when it is whole and set; the
// MS-DOS time is converted with the summer-time rule of its own date
// (Europe/Berlin: +2 h in July, +1 h in December), as unzip does.
TEST_F(ExtractTest, FileTimesFromTheTimestampFieldOrTheZoneRulesOfTheDate) {
    // An extended-timestamp block of `size` data bytes: flags, then t.
    auto ut = [](uint8_t flags, uint32_t t, int size = 5) {
        std::string data(1, (char)flags);
        for (int k = 0; k < 4; k++) data += (char)(t >> (8 * k));
        data.resize(size, '\0');
        return std::string("UT", 2) + (char)size + '\0' + data;
    };
    // An NTFS block (0x000A): 4 reserved bytes, optionally another attribute,
    // then tag 1 with the modification, access and creation FILETIMEs.
    auto ntfs = [](uint32_t unixTime, const std::string& before = "") {
        uint64_t ft = ((uint64_t)unixTime + 11644473600ull) * 10000000ull + 1234567;
        std::string times;
        for (int i = 0; i < 3; i++)
            for (int k = 0; k < 8; k++) times += (char)(ft >> (8 * k));
        std::string data = std::string(4, '\0') + before + std::string("\x01\x00\x18\x00", 4) + times;
        std::string head("\x0a\x00", 2);
        head += (char)(data.size() & 0xFF);
        head += (char)(data.size() >> 8);
        return head + data;
    };
    const std::string other("\xfe\xca\x02\x00xy", 6);
    struct Case {
        const char* what;
        uint16_t dosDate;        // at 12:00:00 local
        std::string extra;
        time_t want;
    } cases[] = {
        {"summer date, MS-DOS time", (uint16_t)(((2024 - 1980) << 9) | (7 << 5) | 1), "", 1719828000},
        {"winter date, MS-DOS time", (uint16_t)(((2024 - 1980) << 9) | (12 << 5) | 1), "", 1733050800},
        {"timestamp field behind another block", 0x5A21, other + ut(1, 1700000000), 1700000000},
        {"timestamp field with all three times", 0x5A21, ut(7, 1600000000, 13), 1600000000},
        {"timestamp field with the MS-DOS date 0", 0x0000, ut(1, 1700000000), 1700000000},
        {"timestamp field without the modification time", (uint16_t)(((2024 - 1980) << 9) | (7 << 5) | 1), ut(6, 5),
         1719828000},
        {"timestamp field cut short", (uint16_t)(((2024 - 1980) << 9) | (7 << 5) | 1), ut(1, 5, 3), 1719828000},
        {"time before 1970", (uint16_t)(((2024 - 1980) << 9) | (7 << 5) | 1), ut(1, 0xFFFFFF00u), 1719828000},
        // 7-Zip fills the MS-DOS time with the offset in force when it ran
        // (winter here), so a July time alone is an hour off: the NTFS block
        // holds the real one.
        {"NTFS block", (uint16_t)(((2024 - 1980) << 9) | (7 << 5) | 1), ntfs(1719824400), 1719824400},
        {"NTFS block behind another block", 0x5A21, other + ntfs(1700000000), 1700000000},
        {"NTFS block with another attribute first", 0x5A21, ntfs(1700000000, std::string("\x02\x00\x02\x00zz", 6)),
         1700000000},
        {"timestamp field wins over the NTFS block", 0x5A21, ntfs(1600000000) + ut(1, 1700000000), 1700000000},
        {"NTFS block cut short", (uint16_t)(((2024 - 1980) << 9) | (7 << 5) | 1), ntfs(1700000000).substr(0, 20),
         1719828000},
        {"NTFS time before 1970", (uint16_t)(((2024 - 1980) << 9) | (7 << 5) | 1), ntfs(0), 1719828000},
    };
    const char* saved = getenv("TZ");
    std::string savedTz = saved ? saved : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    for (int streaming : {0, 1}) {
        for (const Case& c : cases) {
            NextCase();
            FixtureConfig cfg;
            cfg.flags[2] = (uint8_t)streaming;
            FixtureEntry e = File("t.txt", "time");
            e.dosDate = c.dosDate;
            e.extra = c.extra;
            ASSERT_TRUE(Extract(BuildSfx(cfg, {e})));
            struct stat st;
            ASSERT_EQ(0, stat((scratch / "C/out/t.txt").c_str(), &st)) << c.what;
            EXPECT_EQ(c.want, st.st_mtime) << c.what << (streaming ? ", streaming" : "");
        }
    }
    if (saved) setenv("TZ", savedTz.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

// A timestamp block whose length claims more bytes than the extra field has
// left is not read: the bytes behind the field are the previous entry's (its
// timestamp field), and the entry would take that entry's time.
TEST_F(ExtractTest, ExtraBlockClaimingMoreThanItsFieldIsNotRead) {
    for (int streaming : {0, 1}) {
        NextCase();
        FixtureConfig cfg;
        cfg.flags[2] = (uint8_t)streaming;
        FixtureEntry first = File("a.txt", "first"), second = File("b.txt", "second");
        first.extra = std::string("UT\5\0\1", 5) + std::string("\x00\xf1\x53\x65", 4);  // 1700000000
        second.extra = std::string("UT\5\0\1", 5);                                       // 4 bytes short
        ASSERT_TRUE(Extract(BuildSfx(cfg, {first, second})));
        struct stat a, b;
        ASSERT_EQ(0, stat((scratch / "C/out/a.txt").c_str(), &a));
        ASSERT_EQ(0, stat((scratch / "C/out/b.txt").c_str(), &b));
        EXPECT_EQ(1700000000, a.st_mtime);
        struct tm tm;
        time_t t = b.st_mtime;
        localtime_r(&t, &tm);
        EXPECT_EQ(2025, tm.tm_year + 1900) << "the MS-DOS date and time" << (streaming ? ", streaming" : "");
        EXPECT_EQ(12, tm.tm_hour) << (streaming ? "streaming" : "");
    }
}

TEST_F(ExtractTest, PasswordPrompts) {
    FixtureEntry a = File("a.txt", "secret A", 8), b = File("b.txt", "secret B");
    a.password = b.password = "pw";
    struct Case {
        std::vector<std::string> typed;
        int asked;
        bool extracted;
    } cases[] = {
        {{"pw"}, 1, true},
        {{"wrong", "pw"}, 2, true},
        {{"", "pw"}, 2, true},
        {{UiScript::kCancel}, 1, false},
    };
    for (const Case& c : cases) {
        NextCase();
        Ui().passwords = std::deque<std::string>(c.typed.begin(), c.typed.end());
        ASSERT_TRUE(Extract(BuildSfx(FixtureConfig(), {a, b})));
        EXPECT_EQ(c.asked, UiCount("password"));
        EXPECT_EQ(c.extracted, Out("a.txt") == "secret A");
        EXPECT_EQ(c.extracted, Out("b.txt") == "secret B") << "the password is remembered";
        if (!c.extracted) {
            EXPECT_EQ(1, ctx.cancelFlag);
            EXPECT_EQ(kStopPasswordCancelled, ctx.stopReason);
            EXPECT_EQ(0, UiCount("done"));
            EXPECT_STREQ("C:\\out", ctx.destDir);
        }
    }
    EXPECT_EQ("password a.txt", Ui().log[1]);
}

TEST_F(ExtractTest, LongPasswordIsCutToForty) {
    std::string typed(45, 'k');
    FixtureEntry a = File("a.txt", "data");
    a.password = typed.substr(0, 40);
    Ui().passwords = {typed};
    ASSERT_TRUE(Extract(BuildSfx(FixtureConfig(), {a})));
    EXPECT_EQ("data", Out("a.txt"));
}

TEST_F(ExtractTest, CancelBetweenEntries) {
    Ui().onPump = [] {
        if (Ui().pumps == 2) ctx.cancelFlag = 1;
    };
    ASSERT_TRUE(Extract(BuildSfx(FixtureConfig(), {File("1", "a"), File("2", "b")})));
    EXPECT_EQ("a", Out("1"));
    EXPECT_FALSE(Exists("C/out/2"));
    EXPECT_EQ("progress 0  Extraction Canceled", Ui().log[Ui().log.size() - 2]);
    EXPECT_EQ("done 0", Ui().log.back());
    EXPECT_EQ(kStopNone, ctx.stopReason) << "a stop by the user interface alone gives no reason";
}

TEST_F(ExtractTest, EmptyArchiveFinishes) {
    ASSERT_TRUE(Extract(BuildSfx(FixtureConfig(), {})));
    EXPECT_EQ(0, ctx.entryCount);
    EXPECT_EQ(std::vector<std::string>{"done 1"}, Ui().log);
}

// Without an end record, or with a central directory that breaks off, the
// extraction does not report a finished run.
TEST_F(ExtractTest, DamagedDirectoryIsNotReportedAsDone) {
    std::string good = BuildSfx(FixtureConfig(), {File("1", "a"), File("2", "b")});
    std::string noEnd = good.substr(0, good.size() - kEndRecordSize);
    std::string badSig = good;
    size_t second = badSig.rfind(std::string("PK\x01\x02", 4));
    badSig[second] = 'X';
    for (const std::string& sfx : {noEnd, badSig}) {
        ResetContext();
        ResetUi();
        ASSERT_TRUE(Extract(sfx));
        EXPECT_EQ(0, UiCount("done 1"));
        EXPECT_EQ(1, ctx.cancelFlag);
        EXPECT_EQ(kStopDamagedArchive, ctx.stopReason);
    }
    EXPECT_EQ("a", Out("1")) << "the intact first entry is still written";
}

// The decrypted bodies go with their handles: no file of such a name is ever
// deleted, whichever volume the run ended in.
TEST_F(ExtractTest, NoFileOfATemporaryNameIsDeleted) {
    WriteFile(scratch / "temp3.fxe", "x");
    WriteFile(scratch / "temp2.fxe", "x");
    WriteFile(scratch / "temp0.fxe", "x");
    std::string sfx = BuildSfx(FixtureConfig(), {});
    WriteFile(scratch / "C/sfx.exe", sfx);
    TextCopy(ctx.selfPath, "C:\\sfx.exe", kPathSize);
    ASSERT_EQ(kConfigReady, LoadConfiguration());
    TextCopy(ctx.destDir, "C:\\out", kPathSize);
    CreateFolderTree(ctx.destDir);
    ctx.volNumber = 3;
    ExtractAll();
    EXPECT_TRUE(Exists("temp3.fxe"));
    EXPECT_TRUE(Exists("temp2.fxe"));
    EXPECT_TRUE(Exists("temp0.fxe"));
}

// A folder entry over a folder that is there already keeps it as it is: the
// same folder (not one removed and made again), its permissions and
// contents, empty or not.
TEST_F(ExtractTest, FolderEntryKeepsExistingFolders) {
    mkdir((scratch / "C/out").c_str(), 0755);
    mkdir((scratch / "C/out/full").c_str(), 0755);
    mkdir((scratch / "C/out/empty").c_str(), 0700);
    WriteFile(scratch / "C/out/full/keep", "k");
    struct stat before, after;
    ASSERT_EQ(0, stat((scratch / "C/out/empty").c_str(), &before));
    FixtureEntry hidden = Folder("hid/");
    hidden.externalAttributes = 0x12;
    ASSERT_TRUE(Extract(BuildSfx(FixtureConfig(), {Folder("full/"), Folder("empty/"), hidden, Folder("x/y/z/")})));
    EXPECT_EQ("k", Out("full/keep"));
    ASSERT_EQ(0, stat((scratch / "C/out/empty").c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(0700u, after.st_mode & 07777);
    EXPECT_EQ("done 1", Ui().log.back());
    EXPECT_EQ(kAttrDirectory, OsGetAttributes("C:\\out\\hid"));
    EXPECT_EQ(kAttrDirectory, OsGetAttributes("C:\\out\\x\\y\\z"));
}

TEST_F(ExtractTest, StreamingModeFindsEntriesByScanning) {
    FixtureConfig cfg;
    cfg.flags[2] = 1;
    FixtureEntry enc = File("e.txt", "streamed secret", 8);
    enc.password = "pw";
    FixtureEntry dir = Folder("d/");
    FixtureEntry ro = File("d/r.txt", "ro");
    ro.attributeByte = 0x21;
    Ui().passwords = {"pw"};
    ASSERT_TRUE(Extract(BuildSfx(cfg, {File("s.txt", "stored"), File("z.txt", Pattern(50000), 8), dir, ro, enc})));
    EXPECT_EQ("stored", Out("s.txt"));
    EXPECT_EQ(Pattern(50000), Out("z.txt"));
    EXPECT_EQ("streamed secret", Out("e.txt"));
    EXPECT_EQ(kAttrArchive | kAttrReadOnly, OsGetAttributes("C:\\out\\d\\r.txt"));
    EXPECT_EQ("done 1", Ui().log.back());
}

// A two-volume set made by hand: the second entry's data runs over into the
// second volume, which stores the entry's data length behind its marker.
TEST_F(ExtractTest, StreamingAcrossTwoVolumes) {
    for (uint16_t method : {0, 8}) {
        NextCase();
        FixtureConfig cfg;
        cfg.flags[2] = 1;
        std::string head = FixtureStub(0, 1) + ConfigBlock(cfg);
        std::string payload = Pattern(30000);
        std::string zip = BuildZip({File("a.txt", "first"), File("big.bin", payload, method), File("c.txt", "last")},
                                   (uint32_t)head.size());
        // Find the second local header; cut its data in the middle.
        size_t second = zip.find(std::string("PK\x03\x04", 4), 4);
        size_t dataStart = second + 30 + 7;
        uint32_t compSize = (uint8_t)zip[second + 18] | ((uint8_t)zip[second + 19] << 8) |
                            ((uint8_t)zip[second + 20] << 16) | ((uint32_t)(uint8_t)zip[second + 21] << 24);
        for (int i = 18; i < 22; i++) zip[second + i] = 0;     // data length not recorded
        size_t cut = dataStart + compSize / 2;
        std::string vol1 = head + zip.substr(0, cut);
        std::string size4;
        for (int i = 0; i < 4; i++) size4 += (char)((compSize >> (8 * i)) & 0xFF);
        std::string vol2 = FixtureStub(2, 0) + size4 + zip.substr(cut);
        WriteFile(scratch / "sfx2.exe", vol2);   // in the current folder, where the first try looks
        ASSERT_TRUE(Extract(vol1));
        EXPECT_EQ("first", Out("a.txt"));
        EXPECT_EQ(payload, Out("big.bin")) << "method " << method;
        EXPECT_EQ("last", Out("c.txt")) << "method " << method;
        EXPECT_EQ(2, ctx.volNumber);
        EXPECT_EQ(0, UiCount("part"));
    }
}

// A streaming set whose data breaks off in the middle of an entry: when the
// next volume cannot be had, the stop says so; when the stamp says no volume
// follows, the archive cannot be read on.
TEST_F(ExtractTest, StopReasonOfAStreamingSetThatBreaksOff) {
    struct Case {
        int more;                // stamp of the first volume: another follows
        int32_t reason;
    } cases[] = {{1, kStopMissingVolume}, {0, kStopReadFailed}};
    for (const Case& c : cases) {
        NextCase();
        FixtureConfig cfg;
        cfg.flags[2] = 1;
        std::string head = FixtureStub(0, c.more) + ConfigBlock(cfg);
        std::string zip = BuildZip({File("a.txt", "first"), File("big.bin", Pattern(30000))}, (uint32_t)head.size());
        size_t second = zip.find(std::string("PK\x03\x04", 4), 4);
        ASSERT_TRUE(Extract(head + zip.substr(0, second + kLocalHeaderSize + 7 + 1000)));
        EXPECT_EQ("first", Out("a.txt"));
        EXPECT_EQ(1, ctx.cancelFlag) << c.more;
        EXPECT_EQ(c.reason, ctx.stopReason) << c.more;
        EXPECT_EQ(c.more, UiCount("part")) << "the next volume is asked for once, and cancelled";
    }
}

// The scan for the next local header reads windows of 1,000 bytes, each
// starting 4 bytes before the last ended: a header needs its 4 signature
// bytes and one more in a window, and one that starts in the last 4 bytes of
// a window is found at the start of the next. Filler (zeros, which hold no
// signature) before the first header puts it at each place of a window.
TEST_F(ExtractTest, StreamingScanFindsAHeaderAtEveryPlaceOfItsWindow) {
    for (size_t filler : {0, 995, 996, 997, 999, 1000, 1991, 1992, 1993, 2988}) {
        NextCase();
        FixtureConfig cfg;
        cfg.flags[2] = 1;
        std::string head = FixtureStub(0, 0) + ConfigBlock(cfg) + std::string(filler, '\0');
        std::string zip = BuildZip({File("a.txt", "first"), File("b.txt", "second")}, (uint32_t)head.size());
        ASSERT_TRUE(Extract(head + zip));
        EXPECT_EQ("first", Out("a.txt")) << filler << " filler bytes";
        EXPECT_EQ("second", Out("b.txt")) << filler << " filler bytes";
        EXPECT_EQ("done 1", Ui().log.back()) << filler << " filler bytes";
    }
}

// The bar at an entry's start shows the share of the archive done before it:
// the bytes written of the total size, or in a split set the position in the
// volume. Never more than the whole, never going back.
TEST_F(ExtractTest, ProgressAtEachEntrysStartIsTheShareDoneBeforeIt) {
    struct Case {
        const char* what;
        uint8_t multiVolume;
        std::vector<int> expected;   // empty: rising, at most 1000
    } cases[] = {
        {"directory", 0, {0, 250, 500, 750}},
        {"streaming", 1, {}},
    };
    for (const Case& c : cases) {
        NextCase();
        FixtureConfig cfg;
        cfg.flags[2] = c.multiVolume;
        std::vector<FixtureEntry> entries;
        for (int i = 0; i < 4; i++) entries.push_back(File("f" + std::to_string(i), std::string(10000, 'a' + i), 8));
        ASSERT_TRUE(Extract(BuildSfx(cfg, entries)));
        EXPECT_EQ("done 1", Ui().log.back()) << c.what;
        std::vector<int> atStart;
        for (const std::string& line : Ui().log)
            if (line.find(" Extracting: ") != std::string::npos) atStart.push_back(atoi(line.c_str() + 9));
        ASSERT_EQ(4u, atStart.size()) << c.what;
        if (!c.expected.empty()) {
            EXPECT_EQ(c.expected, atStart) << c.what;
            continue;
        }
        for (size_t i = 0; i < atStart.size(); i++) {
            EXPECT_LE(atStart[i], 1000) << c.what << " entry " << i;
            if (i) EXPECT_GT(atStart[i], atStart[i - 1]) << c.what << " entry " << i;
        }
    }
}

// The parent folder made last is remembered so that its next entries need no
// folder calls; a folder whose name is only the start of it ("a" after "ab")
// is another folder and is made.
TEST_F(ExtractTest, FolderThatIsAPrefixOfTheLastParentIsMade) {
    ASSERT_TRUE(Extract(BuildSfx(FixtureConfig(), {File("ab/1.txt", "one"), File("a/2.txt", "two"),
                                                   File("a/b/3.txt", "three"), File("a/b2/4.txt", "four")})));
    EXPECT_EQ("one", Out("ab/1.txt"));
    EXPECT_EQ("two", Out("a/2.txt"));
    EXPECT_EQ("three", Out("a/b/3.txt"));
    EXPECT_EQ("four", Out("a/b2/4.txt"));
    EXPECT_EQ("done 1", Ui().log.back());
}

TEST(FolderCreation, CreateParentFoldersMakesEachParentOnce) {
    ResetContext();
    ScratchDir s;
    OsPosixSetDriveRoot(s.path.c_str());
    mkdir((s / "C").c_str(), 0755);
    touched.clear();
    OsPosixSetPathHook(RecordPath);
    // Folders it made need no look for a link.
    char p[] = "C:\\a\\b\\f.txt";
    CreateParentFolders(p);
    char root[] = "C:\\f.txt";
    CreateParentFolders(root);
    char sibling[] = "C:\\a\\b\\g.txt";
    CreateParentFolders(sibling);  // the same parent: made already
    OsPosixSetPathHook(nullptr);
    EXPECT_STREQ("C:\\a\\b\\f.txt", p);
    std::vector<std::string> want = {"mkdir " + s.path + "/C/a", "mkdir " + s.path + "/C/a/b"};
    EXPECT_EQ(want, touched);
    OsPosixSetDriveRoot(nullptr);
}

TEST(FolderCreation, CreateFolderTreeResults) {
    ScratchDir s;
    OsPosixSetDriveRoot(s.path.c_str());
    mkdir((s / "C").c_str(), 0755);
    EXPECT_EQ(0, CreateFolderTree("C:\\"));
    EXPECT_EQ(0, CreateFolderTree("C:"));
    EXPECT_NE(0, CreateFolderTree("C:\\x"));
    EXPECT_EQ(0, CreateFolderTree("C:\\x"));
    EXPECT_EQ(0, CreateFolderTree("C:\\a\\b\\"));
    EXPECT_EQ(kAttrDirectory, OsGetAttributes("C:\\a\\b"));
    EXPECT_NE(0, CreateFolderTree("C:/p/q/r"));
    EXPECT_EQ(kAttrDirectory, OsGetAttributes("C:\\p\\q"));
    EXPECT_EQ(0, CreateFolderTree("C:\\k\\////")) << "ends on a run of forward slashes";
    OsPosixSetDriveRoot(nullptr);
}

// A relative destination of any length is made under the current folder,
// its first folder included (those of fewer than four characters were not).
TEST(FolderCreation, RelativeTreesUnderTheCurrentFolder) {
    ScratchDir s;
    char saved[4096];
    ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
    ASSERT_EQ(0, chdir(s.path.c_str()));
    for (const char* path : {"o", "out", "ab\\cd", "x\\y\\z", "longer name\\sub"}) {
        EXPECT_NE(0, CreateFolderTree(path)) << path;
        EXPECT_EQ(kAttrDirectory, OsGetAttributes(path)) << path;
    }
    EXPECT_EQ(kAttrDirectory, OsGetAttributes("x\\y"));
    EXPECT_EQ(0, CreateFolderTree("out")) << "made already";
    EXPECT_EQ(0, CreateFolderTree("\\\\server\\share")) << "a share is no folder to make";
    ASSERT_EQ(0, chdir(saved));
}

// Permille divides in 32 bits; at most 1,000,000 it must give what the
// 64-bit product part * 1000 / whole cut to 32 bits gives, also for parts
// far beyond the whole (sizes a damaged archive understates).
TEST(Progress, PermilleMatchesTheWideQuotient) {
    const int32_t wholes[] = {1, 3, 7, 999, 65536, 999999, 1000000};
    const int32_t parts[] = {0, 1, 2, 999, 1000, 65535, 999999, 1000000, 2147483, 2147484, 4294967 / 2,
                             12345678, 1999999999, INT32_MAX};
    for (int32_t whole : wholes) {
        for (int32_t part : parts) {
            int32_t wide = (int32_t)(uint32_t)((int64_t)part * 1000 / whole);
            EXPECT_EQ(wide, Permille(part, whole)) << part << " of " << whole;
        }
    }
    EXPECT_EQ(0, Permille(5, 0));
    EXPECT_EQ(500, Permille(1000000, 2000000)) << "above 1,000,000 the whole is divided first";
    EXPECT_EQ(1000, Permille(1000999, 1000999)) << "1000999 / 1000";
    EXPECT_EQ(1001, Permille(1001000, 1000999));
    // Wholes past 32 bits are halved with their parts first.
    EXPECT_EQ(750, Permille(3ll << 30, 4ll << 30));
    EXPECT_EQ(500, Permille(1ll << 40, 1ll << 41));
    EXPECT_EQ(1000, Permille(kOsPosMax, kOsPosMax));
}

TEST(Progress, PermilleAndPumping) {
    ResetContext();
    ResetUi();
    ctx.totalSize = 3000000;
    ReportOutputProgress(1500000);
    EXPECT_EQ(500, Ui().permilles.back());
    ReportOutputProgress(0);
    EXPECT_EQ(1u, Ui().permilles.size());
    ResetContext();
    ResetUi();
    ctx.totalSize = 1000000;
    ReportOutputProgress(10000);
    EXPECT_EQ(10, Ui().permilles.back());
    EXPECT_EQ(0, Ui().pumps) << "exactly 10,000 bytes do not drain the queue";
    ReportOutputProgress(1);
    EXPECT_EQ(1, Ui().pumps);
    EXPECT_EQ(0, ctx.bytesSincePump);
    ResetContext();
    ResetUi();
    ReportOutputProgress(20000);
    EXPECT_TRUE(Ui().permilles.empty()) << "no message while the total is unknown";
    EXPECT_EQ(1, Ui().pumps);
    // Past 4 GiB of output the bar moves on as before it (64-bit totals).
    ResetContext();
    ResetUi();
    ctx.totalSize = 10ll << 30;
    for (int i = 0; i < 3; i++) ReportOutputProgress(0x7FFF0000);
    EXPECT_EQ(3ll * 0x7FFF0000, ctx.bytesWritten);
    EXPECT_EQ(599, Ui().permilles.back());
    // Past the largest position the counter saturates and the bar stays full.
    ResetContext();
    ResetUi();
    ctx.totalSize = kOsPosMax;
    ctx.bytesWritten = kOsPosMax - 0x10000;
    ReportOutputProgress(0x7FFF0000);
    ReportOutputProgress(0x7FFF0000);
    EXPECT_EQ(kOsPosMax, ctx.bytesWritten);
    EXPECT_EQ(1000, Ui().permilles.back());
}

// Stored and decoded output move the progress and drain the queue on one
// clock, every 10,000 bytes written: a stop in a drain acts inside a large
// entry of either kind, which then leaves no file, and the later entries are
// not extracted. The drains at the first two entries' starts come first.
TEST_F(ExtractTest, StoredAndDeflatedOutputDrainTheQueueAsItIsWritten) {
    const std::string data = Pattern(300000);
    for (uint16_t method : {0, 8}) {
        NextCase();
        Ui().onPump = [] {
            if (Ui().pumps == 5) StopExtraction(kStopUserCancel);
        };
        ASSERT_TRUE(Extract(BuildSfx({}, {File("a.txt", "first"), File("big.bin", data, method), File("c.txt", "last")})));
        EXPECT_EQ(kStopUserCancel, ctx.stopReason) << "method " << method;
        EXPECT_EQ("first", Out("a.txt"));
        EXPECT_FALSE(Exists("C/out/big.bin")) << "method " << method;
        EXPECT_FALSE(Exists("C/out/c.txt")) << "method " << method;
        ASSERT_FALSE(Ui().permilles.empty());
        int inside = Ui().permilles.back();
        EXPECT_TRUE(inside > 0 && inside < 1000) << "method " << method << ": the bar stood at " << inside;
    }
}

// The output port places no byte at kOsPosMax or beyond in an entry's file:
// an entry's output holds at most kOsPosMax bytes. Past 4 GiB it goes on.
TEST_F(ExtractTest, OutputPortStopsAtTheLargestPosition) {
    const uint8_t bytes[16] = {1, 2, 3};
    // A write that fails says why (error: the errno it fails with); past
    // kOsPosMax no write is made, and no reason of an earlier call is given.
    const uint64_t top = (uint64_t)kOsPosMax;
    struct Case {
        uint64_t before;
        uint32_t count;
        int error;
        EntryFailure want;
        OsError kind;
    } cases[] = {{0, 16, 0, kFailNone, kOsErrorOther},
                 {0xFFFFFFF8u, 16, 0, kFailNone, kOsErrorOther},
                 {top - 15, 15, 0, kFailNone, kOsErrorOther},
                 {top - 15, 16, 0, kFailWrite, kOsErrorOther},
                 {top, 1, 0, kFailWrite, kOsErrorOther},
                 {0, 16, ENOSPC, kFailWrite, kOsErrorDiskFull},
                 {0, 16, EACCES, kFailWrite, kOsErrorAccessDenied}};
    for (const Case& c : cases) {
        NextCase();
        ctx.outHandle = OsCreate("C:\\o.bin");
        ASSERT_GE(ctx.outHandle, 0);
        ctx.entryOutput = c.before;
        ctx.entryFailure = kFailNone;
        ctx.entryOsError = kOsErrorOther;
        errno = ENOSPC;          // what an earlier call left
        if (c.error) OsPosixFailAt(1, c.error);
        EXPECT_EQ(c.want == kFailNone, WriteEntryOutput(bytes, c.count)) << c.before << " + " << c.count;
        OsPosixFailAt(0);
        EXPECT_EQ(c.want, ctx.entryFailure);
        EXPECT_EQ(c.kind, ctx.entryOsError) << c.before << " + " << c.count;
        OsClose(ctx.outHandle);
        ctx.outHandle = -1;
    }
}

// The header check with one check byte, every form from the first.
int32_t CheckHeader(const uint8_t* header, uint32_t crc) {
    int32_t form = 0;
    return CheckEncryptionHeader(header, crc, crc, &form);
}

TEST(TraditionalEncryption, HeaderCheckAndKeys) {
    ResetContext();
    std::string enc = ZipCryptoEncrypt("plain", "secret", 0xAB000000u);
    TextCopy(ctx.entryPassword, "secret", sizeof ctx.entryPassword);
    ASSERT_EQ(1, CheckHeader((const uint8_t*)enc.data(), 0xAB000000u));
    uint32_t k0 = ctx.keys.key0, k1 = ctx.keys.key1, k2 = ctx.keys.key2;
    ASSERT_EQ(1, CheckHeader((const uint8_t*)enc.data(), 0xAB000000u)) << "header left unchanged";
    EXPECT_EQ(k0, ctx.keys.key0);
    EXPECT_EQ(k1, ctx.keys.key1);
    EXPECT_EQ(k2, ctx.keys.key2);
    EXPECT_EQ(KeyStreamByte(&ctx.keys), KeyStreamByte(&ctx.keys));
    std::string plain;
    for (size_t i = 12; i < enc.size(); i++) {
        uint8_t p = (uint8_t)((uint8_t)enc[i] ^ KeyStreamByte(&ctx.keys));
        UpdateKeys(&ctx.keys, p);
        plain += (char)p;
    }
    EXPECT_EQ("plain", plain);
    TextCopy(ctx.entryPassword, "wrong", sizeof ctx.entryPassword);
    EXPECT_EQ(0, CheckHeader((const uint8_t*)enc.data(), 0xAB000000u));
    std::string high = ZipCryptoEncrypt("x", "\xE9t\xE9", 0x11000000u);
    TextCopy(ctx.entryPassword, "\xE9t\xE9", sizeof ctx.entryPassword);
    EXPECT_EQ(1, CheckHeader((const uint8_t*)high.data(), 0x11000000u)) << "bytes above 127 unsigned";
    EXPECT_EQ(0x77073096u, Crc32Table[1]);
    EXPECT_EQ(0x2D02EF8Du, Crc32Table[255]);
}

// The running CRC-32 of the output against zlib's: every length around the
// sixteen-byte table step and the 16- and 64-byte folds of the native x86-64
// path, at every alignment, and every split of a buffer into two calls.
TEST(Crc32, UpdateMatchesZlibInAnyPieces) {
    std::string data = Pattern(3000);
    for (size_t i = 0; i < data.size(); i++) data[i] = (char)(data[i] * 31 + i * 7);
    const uint8_t* p = (const uint8_t*)data.data();
    for (int32_t start = 0; start < 16; start++)
        for (int32_t n = 0; n < 300; n++)
            EXPECT_EQ((uint32_t)crc32(0, p + start, n), ~Crc32Update(0xFFFFFFFFu, p + start, n)) << start << " " << n;
    for (int32_t cut = 0; cut <= 3000; cut += 7)
        EXPECT_EQ((uint32_t)crc32(0, p, 3000), ~Crc32Update(Crc32Update(0xFFFFFFFFu, p, cut), p + cut, 3000 - cut))
            << cut;
}

}  // namespace

namespace {

// Info-ZIP `zip -P` sets the data-descriptor flag on encrypted entries and
// makes the header's check byte the high byte of the modification time. Such
// archives, turned into self-extractors whole and as split sets, must take
// their password.
TEST_F(ExtractTest, InfoZipEncryptedArchivesTakeTheirPassword) {
    std::string mksfx = std::string(SFX_BUILD_DIR) + "/mksfx";
    if (!FileExists(mksfx) || !FileExists(SFX_STUB_PATH) || system("command -v zip >/dev/null") != 0)
        GTEST_SKIP() << "needs zip, mksfx and the stub";
    std::string src = scratch / "src";
    mkdir(src.c_str(), 0755);
    WriteFile(src + "/a.txt", "info-zip secret");
    std::string noise;
    for (uint32_t x = 1, i = 0; i < 40000; i++) noise += (char)((x = x * 1103515245u + 12345u) >> 24);
    WriteFile(src + "/big.txt", noise);
    ASSERT_EQ(0, system(("cd '" + src + "' && zip -q -P pw ../e.zip a.txt big.txt").c_str()));
    std::string volume = " --split " + std::to_string(ReadFile(SFX_STUB_PATH).size() + 3000);
    for (const std::string& split : {std::string(), volume}) {
        ResetContext();
        ResetUi();
        system(("rm -rf '" + scratch.path + "/C/out' '" + scratch.path + "/C/'setup*").c_str());
        std::string cmd = mksfx + " -o '" + scratch.path + "/C/setup.exe' --stub '" + SFX_STUB_PATH + "'" + split +
                          " '" + scratch.path + "/e.zip' >/dev/null";
        ASSERT_EQ(0, system(cmd.c_str())) << cmd;
        ASSERT_EQ(0, chdir((scratch / "C").c_str()));
        TextCopy(ctx.selfPath, "C:\\setup.exe", kPathSize);
        ASSERT_EQ(kConfigReady, LoadConfiguration());
        TextCopy(ctx.destDir, "C:\\out", kPathSize);
        CreateFolderTree(ctx.destDir);
        Ui().passwords = {"pw"};
        ExtractAll();
        EXPECT_EQ(1, UiCount("password")) << split;
        EXPECT_EQ("info-zip secret", Out("a.txt")) << split;
        EXPECT_EQ(noise, Out("big.txt")) << split;
        if (!split.empty()) EXPECT_GT(ctx.volNumber, 2) << "the set spans volumes";
        EXPECT_EQ("done 1", Ui().log.back()) << split;
        ASSERT_EQ(0, chdir(scratch.path.c_str()));
    }
}

// --- Names, texts and passwords beyond ASCII ----------------------------------

// A name marked UTF-8: the fixture's flags are the attribute byte shifted up,
// so bit 3 of that byte is flag bit 11.
FixtureEntry Utf8(const std::string& name, const std::string& data) {
    FixtureEntry e = File(name, data);
    e.attributeByte |= 0x08;
    return e;
}

int FilesIn(const std::string& dir) {
    int n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) n += e.is_regular_file();
    return n;
}

// "C:\out\" takes 7 units: a name of 252 units fills the 259 of a path. (Its
// components stay below the 255 bytes a Linux name may have.)
TEST_F(ExtractTest, NamesComeOutAsWrittenWithinTheLimitInUtf16Units) {
    std::string part, pairs;
    for (int i = 0; i < 62; i++) part += "日";
    std::string fits = part + "/" + part + "/" + part + "/" + part.substr(0, 3 * 59) + ".txt";  // 252 units
    std::string tooLong = "x" + fits;
    for (int i = 0; i < 30; i++) pairs += "😻";        // 60 units: each character is a surrogate pair
    pairs = pairs + "/" + pairs + "/" + pairs + "/" + pairs + "12345";  // 248 units
    Ui().errorAnswers = {kAnswerNo, kAnswerNo};
    ASSERT_TRUE(Extract(BuildSfx(FixtureConfig(),
                                 {Utf8("日本.txt", "ja"), Utf8("中国.txt", "zh"), Utf8(fits, "fits"),
                                  Utf8(tooLong, "long"), Utf8(pairs + ".txt", "pairs"),
                                  Utf8(pairs + "6.txt", "over"), Utf8("a<b>:c|d?e*\"\x01.txt", "odd")})));
    EXPECT_EQ("ja", ReadFile(scratch / "C/out/日本.txt"));
    EXPECT_EQ("zh", ReadFile(scratch / "C/out/中国.txt"));
    EXPECT_EQ("fits", ReadFile(scratch / ("C/out/" + fits)));
    EXPECT_EQ("pairs", ReadFile(scratch / ("C/out/" + pairs + ".txt")));
    EXPECT_EQ("odd", ReadFile(scratch / "C/out/a_b__c_d_e___.txt"));
    // The two longer paths are failed entries, never cut to another name.
    EXPECT_EQ(2, UiCount("error"));
    EXPECT_EQ(5, FilesIn(scratch / "C/out"));
}

// Texts of an older builder in ANSI bytes, and this builder's UTF-8, both
// read as written; the folder limit is counted in UTF-16 units.
TEST_F(ExtractTest, ConfigurationTextsUtf8OrAnsi) {
    FixtureConfig cfg;
    cfg.title = "Caf\xe9 M\xfcller";
    cfg.text = "Grüße, 日本";
    cfg.dir = "C:\\";
    for (int i = 0; i < 256; i++) cfg.dir += "日";  // 259 units
    ASSERT_TRUE(Extract(BuildSfx(cfg, {File("a.txt", "a")})));
    EXPECT_STREQ("Café Müller", ctx.cfgTitle);
    EXPECT_STREQ("Grüße, 日本", ctx.cfgWelcomeText);
    EXPECT_EQ(cfg.dir, ctx.cfgDefaultDir);
    cfg.dir += "x";
    WriteFile(scratch / "C/sfx.exe", BuildSfx(cfg, {File("a.txt", "a")}));
    ResetContext();
    TextCopy(ctx.selfPath, "C:\\sfx.exe", kPathSize);
    EXPECT_EQ(kConfigUnreadable, LoadConfiguration());
}

// A text cut inside a character, at its field here or by a builder at the
// last bytes of its field, keeps its whole characters (rather than fail as
// UTF-8 and then as ANSI, and show nothing). A short text ending in a byte
// beyond ASCII is ANSI text, and so is one whose only such byte is the last.
TEST_F(ExtractTest, ConfigurationTextCutInsideACharacterKeepsItsWholeCharacters) {
    auto times = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; i++) out += s;
        return out;
    };
    struct Case {
        const char* what;
        std::string title, text;
        std::string shownTitle, shownText;
    } cases[] = {
        {"filled exactly", "T", "a" + times("é", 1498), "T", "a" + times("é", 1498)},
        {"stored longer, cut here", "T", times("é", 1499), "T", times("é", 1498)},
        {"cut by a builder", times("日", 78) + "\xE6\x97", times("é", 1498) + "\xC3", times("日", 78),
         times("é", 1498)},
        {"short ANSI", "Caf\xe9", "M\xfcller", "Café", "Müller"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NextCase();
        FixtureConfig cfg;
        cfg.title = c.title;
        cfg.text = c.text;
        WriteFile(scratch / "C/sfx.exe", BuildSfx(cfg, {File("a.txt", "a")}));
        TextCopy(ctx.selfPath, "C:\\sfx.exe", kPathSize);
        ASSERT_EQ(kConfigReady, LoadConfiguration());
        EXPECT_EQ(c.shownTitle, ctx.cfgTitle);
        EXPECT_EQ(c.shownText, ctx.cfgWelcomeText);
        EXPECT_EQ(1, ctx.entryCount) << "the archive follows the stored text";
        OsClose(ctx.volHandle);
        ctx.volHandle = -1;
    }
}

// An entry password keyed with UTF-8 bytes (this builder) or with ANSI bytes
// (older ones) opens with the same typed text.
TEST_F(ExtractTest, EntryPasswordInEitherForm) {
    Ui().passwords = {"pässwörd", "pässwörd"};
    ASSERT_TRUE(Extract(BuildSfx(FixtureConfig(), {File("u.txt", "utf8", 0, "pässwörd"),
                                                   File("l.txt", "latin", 0, "p\xe4ssw\xf6rd")})));
    EXPECT_EQ("utf8", ReadFile(scratch / "C/out/u.txt"));
    EXPECT_EQ("latin", ReadFile(scratch / "C/out/l.txt"));
    EXPECT_EQ(1, UiCount("password"));
}

}  // namespace

namespace {

FixtureEntry Aes(const std::string& name, const std::string& data, uint16_t method, int strength, int version,
                 const std::string& password = "secret") {
    FixtureEntry e = File(name, data, method, password);
    e.aesStrength = strength;
    e.aesVersion = version;
    return e;
}

std::string RandomBytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = (char)((seed = seed * 1103515245u + 12345u) >> 16);
    return s;
}

// AES entries of each strength and AE version, stored and deflated, come out
// whole, with one question for the password, in both modes. Random data
// just short of a chunk (5000 bytes) deflate into lengths around it, so the
// 10-byte code behind the data lies in the decoder's last chunk, straddles
// it or follows it.
TEST_F(ExtractTest, AesEntriesComeOutWhole) {
    struct Case {
        int strength, version;
        uint16_t method;
        std::string data;
    } cases[] = {
        {1, 1, 8, Pattern(9000)}, {2, 2, 0, Pattern(9000)}, {3, 1, 0, Pattern(12000)}, {3, 2, 8, Pattern(70000)},
        {3, 2, 0, ""},            {1, 2, 8, "x"},           {2, 1, 0, "12345"},
    };
    for (const Case& c : cases) {
        for (int streaming : {0, 1}) {
            NextCase();
            FixtureConfig cfg;
            cfg.flags[2] = (uint8_t)streaming;
            Ui().passwords = {"secret"};
            ASSERT_TRUE(Extract(BuildSfx(cfg, {Aes("a.bin", c.data, c.method, c.strength, c.version),
                                               Aes("b.txt", "second", 8, c.strength, c.version), File("n.txt", "n")})));
            SCOPED_TRACE("AES strength " + std::to_string(c.strength) + ", AE-" + std::to_string(c.version) +
                         ", method " + std::to_string(c.method) + ", " + std::to_string(c.data.size()) + " bytes" +
                         (streaming ? ", streaming" : ""));
            EXPECT_EQ(c.data, Out("a.bin"));
            EXPECT_EQ("second", Out("b.txt"));
            EXPECT_EQ("n", Out("n.txt"));
            EXPECT_EQ(1, UiCount("password"));
            EXPECT_EQ(0, UiCount("error"));
            EXPECT_EQ("done 1", Ui().log.back());
        }
    }
    for (size_t n = 4975; n < 5000; n++) {
        NextCase();
        Ui().passwords = {"secret"};
        ASSERT_TRUE(Extract(BuildSfx(FixtureConfig(), {Aes("r.bin", RandomBytes(n, (unsigned)n), 8, 3, 2)})));
        EXPECT_EQ(RandomBytes(n, (unsigned)n), Out("r.bin")) << n << " random bytes";
        EXPECT_EQ(0, UiCount("error")) << n << " random bytes";
    }
}

// A wrong AES password fails the verifier and is asked again; the prompt's
// text in UTF-8 also keys an entry written with its ANSI form (code page
// 1252 here), without a second question; Cancel stops the run.
TEST_F(ExtractTest, AesPasswords) {
    struct Case {
        std::string key;
        std::deque<std::string> typed;
        int asked;
        bool extracted;
    } cases[] = {
        {"secret", {"wrong", "secret"}, 2, true},
        {"p\xC3\xA4ssw\xC3\xB6rd", {"p\xC3\xA4ssw\xC3\xB6rd"}, 1, true},
        {"p\xE4ssw\xF6rd", {"p\xC3\xA4ssw\xC3\xB6rd"}, 1, true},
        {"secret", {"wrong", UiScript::kCancel}, 2, false},
    };
    for (const Case& c : cases) {
        NextCase();
        Ui().passwords = c.typed;
        ASSERT_TRUE(Extract(BuildSfx(FixtureConfig(), {Aes("a.txt", Pattern(3000), 8, 3, 1, c.key)})));
        EXPECT_EQ(c.asked, UiCount("password"));
        EXPECT_EQ(c.extracted, Out("a.txt") == Pattern(3000));
        EXPECT_EQ(c.extracted ? kStopNone : kStopPasswordCancelled, ctx.stopReason);
    }
}

// Damage to an AES entry fails it as damaged, and nothing of it is left;
// the entry behind it comes out. The verifier passed, so no password is
// asked again (a size that leaves no room for the salt, verifier and code
// is refused before the question). AE-1's CRC-32 is checked as well; AE-2's field says nothing
// (the code is the check). Fixtures: the test builder's entries, patched.
TEST_F(ExtractTest, DamagedAesEntries) {
    const std::string data = Pattern(9000);
    enum Patch { kDataByte, kCodeByte, kCentralCrc, kSizeBelowHeadAndCode, kCutByTen };
    struct Case {
        const char* what;
        int version;
        uint16_t method;
        Patch patch;
        bool extracted;
        int asked;
    } cases[] = {
        {"a flipped data byte, stored", 2, 0, kDataByte, false, 1},
        {"a flipped data byte, deflated", 1, 8, kDataByte, false, 1},
        {"a flipped byte of the code", 2, 0, kCodeByte, false, 1},
        {"a size without room for salt, verifier and code", 2, 0, kSizeBelowHeadAndCode, false, 0},
        {"a size cut by the code's length", 1, 8, kCutByTen, false, 1},
        {"AE-1, the CRC-32 changed", 1, 8, kCentralCrc, false, 1},
        {"AE-2, the CRC-32 field not 0", 2, 8, kCentralCrc, true, 1},
    };
    for (const Case& c : cases) {
        for (int streaming : {0, 1}) {
            if (streaming && c.patch >= kCentralCrc) continue;   // the central header is not read there
            NextCase();
            FixtureConfig cfg;
            cfg.flags[2] = (uint8_t)streaming;
            std::string sfx = BuildSfx(cfg, {Aes("bad.bin", data, c.method, 3, c.version), File("next.txt", "n")});
            size_t local = Nth(sfx, kLocalSig), central = Nth(sfx, kCentralSig);
            size_t start = local + kLocalHeaderSize + 7 + kExtraBlockHead + kAesBlockDataSize;
            uint32_t compSize = Get32((const uint8_t*)&sfx[local + kLocCompSize]);
            switch (c.patch) {
            case kDataByte: sfx[start + 18 + (compSize - 28) / 2] ^= 0x20; break;
            case kCodeByte: sfx[start + compSize - 3] ^= 1; break;
            case kCentralCrc: sfx[central + kCenCrc] ^= 1; break;
            case kSizeBelowHeadAndCode: Set32((uint8_t*)&sfx[central + kCenCompSize], 27); break;
            case kCutByTen: Set32((uint8_t*)&sfx[central + kCenCompSize], compSize - 10); break;
            }
            Ui().passwords = {"secret", "secret"};
            Ui().errorAnswers = {kAnswerNo};
            ASSERT_TRUE(Extract(sfx));
            SCOPED_TRACE(std::string(c.what) + (streaming ? ", streaming" : ""));
            EXPECT_EQ(c.asked, UiCount("password"));
            if (c.extracted) {
                EXPECT_EQ(data, Out("bad.bin"));
                EXPECT_EQ(0, UiCount("error"));
            } else {
                EXPECT_FALSE(Exists("C/out/bad.bin")) << "a file known to be wrong is not left";
                ASSERT_EQ(1, UiCount("error"));
                EXPECT_EQ("error The data of C:\\out\\bad.bin is damaged: the file cannot be extracted as it was "
                          "archived.",
                          FirstError());
            }
            EXPECT_EQ("n", Out("next.txt"));
            EXPECT_EQ("done 1", Ui().log.back());
        }
    }
}

// A split set cut by hand (as StreamingAcrossTwoVolumes) through an AES
// entry's data and code, at places counted back from the end of its code;
// each continuation volume stores the entry's size behind the salt and
// verifier, data and code, and its local header records no size (as mksfx
// writes an entry that runs over) or records it. The entry comes out whole
// and the walk finds the entry behind it, wherever the code lies: behind the
// last data byte on the next volume, alone there, or cut between two
// continuation volumes. A changed code byte, a split size without room for
// the code, or a writer's cut inside the code before any continuation volume
// (whose bytes are then taken for data) fail it as damaged, never as
// success.
TEST_F(ExtractTest, AesEntriesAcrossVolumes) {
    const std::string data = RandomBytes(9000, 7);
    enum Damage { kNone, kCodeByte, kSizeWithoutCode };
    struct Case {
        const char* what;
        uint16_t method;
        int strength;
        std::vector<int> cuts;   // bytes before the end of the entry's code
        bool sizeRecorded;
        Damage damage;
        bool extracted;
    } cases[] = {
        {"cut in the data, stored", 0, 3, {4000}, false, kNone, true},
        {"cut in the data, deflated", 8, 1, {4000}, false, kNone, true},
        {"the last data byte and the code run over", 8, 3, {11}, false, kNone, true},
        {"the code alone runs over", 0, 2, {10}, false, kNone, true},
        {"three volumes, the code cut between the last two", 8, 3, {4000, 4}, false, kNone, true},
        {"three volumes, the data end on the second", 0, 3, {6000, 10}, false, kNone, true},
        {"the size recorded too", 8, 3, {4000}, true, kNone, true},
        {"a changed code byte on the last volume", 8, 3, {4000}, false, kCodeByte, false},
        {"a split size without room for the code", 0, 3, {4000}, false, kSizeWithoutCode, false},
        {"a cut inside the code, no size before it", 0, 3, {4}, false, kNone, false},
    };
    for (const Case& c : cases) {
        NextCase();
        SCOPED_TRACE(c.what);
        FixtureConfig cfg;
        cfg.flags[2] = 1;
        std::string head = FixtureStub(0, 1) + ConfigBlock(cfg);
        std::string zip = BuildZip({File("a.txt", "first"), Aes("big.bin", data, c.method, c.strength, 1),
                                    File("c.txt", "last")},
                                   (uint32_t)head.size());
        size_t local = Nth(zip, std::string("PK\x03\x04", 4), 1);
        uint32_t compSize = Get32((const uint8_t*)&zip[local + kLocCompSize]);
        size_t end = local + kLocalHeaderSize + 7 + Get16((const uint8_t*)&zip[local + kLocExtraLen]) + compSize;
        uint32_t split = compSize - (uint32_t)(ZipAesSaltSize(c.strength) + kZipAesVerifierSize);
        if (!c.sizeRecorded) Set32((uint8_t*)&zip[local + kLocCompSize], 0);
        if (c.damage == kCodeByte) zip[end - 3] ^= 1;
        if (c.damage == kSizeWithoutCode) split = 5;
        std::string size4(4, '\0');
        Set32((uint8_t*)&size4[0], split);
        std::vector<size_t> bounds = {0};
        for (int cut : c.cuts) bounds.push_back(end - (size_t)cut);
        bounds.push_back(zip.size());
        int volumes = (int)bounds.size() - 1;
        for (int v = 2; v <= volumes; v++)
            WriteFile(scratch / ("sfx" + std::to_string(v) + ".exe"),
                      FixtureStub((uint16_t)v, v < volumes) + size4 + zip.substr(bounds[v - 1], bounds[v] - bounds[v - 1]));
        Ui().passwords = {"secret"};
        Ui().errorAnswers = {kAnswerNo};
        ASSERT_TRUE(Extract(head + zip.substr(0, bounds[1])));
        EXPECT_EQ("first", Out("a.txt"));
        if (c.extracted) {
            EXPECT_EQ(data, Out("big.bin"));
            EXPECT_EQ(0, UiCount("error"));
        } else {
            EXPECT_FALSE(Exists("C/out/big.bin"));
            ASSERT_EQ(1, UiCount("error"));
            EXPECT_EQ("error The data of C:\\out\\big.bin is damaged: the file cannot be extracted as it was "
                      "archived.",
                      FirstError());
        }
        EXPECT_EQ("last", Out("c.txt"));
        EXPECT_EQ(1, UiCount("password"));
        EXPECT_EQ(volumes, ctx.volNumber);
        EXPECT_EQ(0, UiCount("part"));
    }
}

// An LZMA entry's dictionary is what its properties declare; without a
// declared size (a split set's entry whose sizes follow in a descriptor) the
// decoder takes at most 128 MiB and refuses more by name, before allocating
// it, the password not asked again; with a declared size (or at the bound)
// the dictionary is no reason to refuse (the fixture's stream is bad behind
// the properties, so such an entry fails as damaged).
TEST_F(ExtractTest, LzmaDictionaryBoundWithoutADeclaredSize) {
    const char* refused = "error C:\\out\\big.lzma cannot be extracted: its LZMA dictionary is over 128 MiB, more "
                          "than this program takes for data of no recorded size.";
    const char* damaged =
        "error The data of C:\\out\\big.lzma is damaged: the file cannot be extracted as it was archived.";
    struct Case {
        const char* what;
        uint32_t dictionary;
        bool described;          // flag bit 3: no declared size
        const char* password;
        const char* text;
    } cases[] = {
        {"129 MiB, no declared size", 129u << 20, true, "", refused},
        {"4 GiB - 1, no declared size", 0xFFFFFFFFu, true, "", refused},
        {"4 GiB - 1, no declared size, encrypted", 0xFFFFFFFFu, true, "pw", refused},
        {"128 MiB, no declared size", 128u << 20, true, "", damaged},
        {"1.5 GiB, a declared size", 1536u << 20, false, "", damaged},
    };
    for (const Case& c : cases) {
        NextCase();
        SCOPED_TRACE(c.what);
        // The range coder's first byte must be 0: one of 1 fails the stream
        // at once, after its dictionary was allocated.
        std::string stream = std::string("\x09\x14\x05\x00\x5D", 5) + std::string(4, '\0') + std::string(24, '\1');
        Set32((uint8_t*)&stream[5], c.dictionary);
        FixtureEntry e = File("big.lzma", stream, 0, c.password);
        e.method = kMethodLzma;
        FixtureConfig cfg;
        cfg.flags[2] = 1;
        std::string sfx = BuildSfx(cfg, {e, File("next.txt", "n")});
        size_t local = Nth(sfx, kLocalSig);
        if (c.described) {
            sfx[local + kLocFlags] |= kFlagDataDescriptor;
            // Flag bit 3 in a split set: the sizes are the descriptor's. The
            // compressed size and the CRC-32 (the encryption header's check
            // value) stay, so no descriptor need follow.
            Set32((uint8_t*)&sfx[local + kLocSize], 0);
        }
        Ui().passwords = {"pw", "pw"};
        Ui().errorAnswers = {kAnswerNo};
        ASSERT_TRUE(Extract(sfx));
        ASSERT_EQ(1, UiCount("error"));
        EXPECT_EQ(c.text, FirstError());
        EXPECT_FALSE(Exists("C/out/big.lzma"));
        EXPECT_EQ(c.password[0] ? 1 : 0, UiCount("password"));
        EXPECT_EQ("n", Out("next.txt"));
    }
}

// An AES entry is refused by name when its AES block is missing or of a
// kind the program does not know, or when a split set's local header
// records neither size (a streaming writer's, whose sizes follow in a
// descriptor: the code's place is not known); one of another real method
// names that method.
TEST_F(ExtractTest, AesEntriesRefusedByName) {
    const char* aesText = "error C:\\out\\m.bin cannot be extracted: compression method 99 (AES encryption)";
    struct Case {
        const char* what;
        std::string extra;
        int strength;
        uint16_t method;
        bool streamingWithoutSize;
        const char* text;
    } cases[] = {
        {"no AES block", "", 0, 0, false, aesText},
        {"vendor version 3", AesExtraBlock(3, 3, 0), 0, 0, false, aesText},
        {"strength 4", AesExtraBlock(1, 4, 0), 0, 0, false, aesText},
        {"vendor AX", AesExtraBlock(1, 3, 0, "AX"), 0, 0, false, aesText},
        {"a short block", AesExtraBlock(1, 3, 0).substr(0, 10), 0, 0, false, aesText},
        {"bzip2 inside", "", 3, 12, false, "error C:\\out\\m.bin cannot be extracted: compression method 12 (bzip2)"},
        {"a split set's entry without sizes", "", 3, 8, true, aesText},
    };
    for (const Case& c : cases) {
        NextCase();
        FixtureEntry e = File("m.bin", Pattern(5000), 0, "secret");
        e.method = c.strength ? c.method : kMethodAes;
        e.aesStrength = c.strength;
        e.extra = c.extra;
        FixtureConfig cfg;
        cfg.flags[2] = c.streamingWithoutSize;
        std::string sfx = BuildSfx(cfg, {e, File("next.txt", "n")});
        if (c.streamingWithoutSize) {
            Set32((uint8_t*)&sfx[Nth(sfx, kLocalSig) + kLocCompSize], 0);
            Set32((uint8_t*)&sfx[Nth(sfx, kLocalSig) + kLocSize], 0);
        }
        Ui().errorAnswers = {kAnswerYes};
        Ui().passwords = {"secret"};
        ASSERT_TRUE(Extract(sfx));
        SCOPED_TRACE(c.what);
        EXPECT_EQ(0, UiCount("password"));
        ASSERT_EQ(1, UiCount("error"));
        EXPECT_EQ(c.text, FirstError());
        EXPECT_FALSE(Exists("C/out/m.bin"));
        EXPECT_EQ("n", Out("next.txt"));
    }
}

}  // namespace
