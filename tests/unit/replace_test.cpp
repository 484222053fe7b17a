// Replacing files that Windows will not simply delete or write over: the
// steps the core takes for those refusals (the read-only attribute cleared
// before a deletion; a temporary body only ever made as a new name), run
// natively over a POSIX layer that refuses as Windows does.
//
// Fixtures: self-extractors built in memory (tests/support/zipbuild.h) with
// "C:\out" mapped to <scratch>/C/out; encrypted bodies written by the
// builder's EncryptBody. A read-only file is one without write permission.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/text.h"
#include "container/container.h"
#include "decode/desfile.h"
#include "extract/extract.h"
#include "mksfx/desbody.h"
#include "os/os.h"
#include "os/os_posix.h"
#include "os/os_posix_testing.h"
#include "support/sandbox.h"
#include "support/ui_script.h"
#include "support/zipbuild.h"
#include "base/ui.h"

namespace {

// The shared scratch folder and its checks that nothing is left open.
class ReplaceTest : public CoreSandbox {
protected:
    void WriteReadOnly(const std::string& path, const std::string& text) {
        WriteFile(path, text);
        ASSERT_EQ(0, chmod(path.c_str(), 0444));
    }
};

// An existing read-only file under the name of an entry: the answer to the
// overwrite question decides, and a Yes replaces it although the layer
// refuses to delete or create over a read-only file. An entry that makes its
// file read-only leaves it so, for the next entry of the name or the next run.
TEST_F(ReplaceTest, ReadOnlyExistingFileIsReplacedAsTheUserAnswers) {
    FixtureEntry readOnlyEntry = File("a.txt", "new");
    readOnlyEntry.externalAttributes = 0x21;
    struct Case {
        const char* what;
        bool existing;               // a read-only "old" stands at C:\out\a.txt
        bool confirm;
        std::deque<int> answers;
        std::vector<FixtureEntry> entries;
        const char* text;
        int32_t attributes;
        int prompts;
    } cases[] = {
        {"yes", true, true, {0}, {File("a.txt", "new")}, "new", kAttrArchive, 1},
        {"no", true, true, {1}, {File("a.txt", "new")}, "old", kAttrArchive | kAttrReadOnly, 1},
        {"yes to all", true, true, {2}, {File("a.txt", "new")}, "new", kAttrArchive, 1},
        {"not asked", true, false, {}, {File("a.txt", "new")}, "new", kAttrArchive, 0},
        {"a read-only entry over it", true, false, {}, {readOnlyEntry}, "new", kAttrArchive | kAttrReadOnly, 0},
        {"an entry over the read-only one before it", false, false, {}, {readOnlyEntry, File("a.txt", "second")},
         "second", kAttrArchive, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetContext();
        ResetUi();
        ScratchDir run;
        OsPosixSetDriveRoot(run.path.c_str());
        ASSERT_EQ(0, mkdir((run / "C").c_str(), 0755));
        ASSERT_EQ(0, mkdir((run / "C/out").c_str(), 0755));
        if (c.existing) WriteReadOnly(run / "C/out/a.txt", "old");
        FixtureConfig cfg;
        cfg.flags[0] = c.confirm ? 1 : 0;
        WriteFile(run / "C/sfx.exe", BuildSfx(cfg, c.entries));
        Ui().overwriteAnswers = c.answers;
        TextCopy(ctx.selfPath, "C:\\sfx.exe", kPathSize);
        ASSERT_EQ(kConfigReady, LoadConfiguration());
        TextCopy(ctx.destDir, "C:\\out", kPathSize);
        ExtractAll();
        EXPECT_EQ(c.text, ReadFile(run / "C/out/a.txt"));
        EXPECT_EQ(c.attributes, OsGetAttributes("C:\\out\\a.txt"));
        EXPECT_EQ(c.prompts, UiCount("overwrite"));
        EXPECT_EQ(0, UiCount("error"));
        EXPECT_EQ(0, ctx.cancelFlag);
    }
}

// An entry named like the self-extractor it comes from, extracted into the
// self-extractor's own folder: Windows keeps the running program's file from
// being deleted or written, so the entry fails with the error box (No goes
// on) and the archive stays whole for the entries after it.
TEST_F(ReplaceTest, EntryNamedLikeTheArchiveItselfFails) {
    const std::string z(9000, 'z');
    const std::string sfx = BuildSfx(FixtureConfig(), {File("sfx.exe", "entry"), File("z.txt", z)});
    WriteFile(scratch / "C/sfx.exe", sfx);
    TextCopy(ctx.selfPath, "C:\\sfx.exe", kPathSize);
    ASSERT_EQ(kConfigReady, LoadConfiguration());
    TextCopy(ctx.destDir, "C:\\", kPathSize);
    Ui().errorAnswers = {kAnswerNo};
    ExtractAll();
    EXPECT_EQ(1, UiCount("error"));
    EXPECT_EQ(sfx, ReadFile(scratch / "C/sfx.exe"));
    EXPECT_EQ(z, ReadFile(scratch / "C/z.txt"));
    EXPECT_EQ(0, ctx.cancelFlag);
}

// A leftover "temp1.fxe" in the current folder (with no temporary folder),
// read-only or not, is no file of this run: it is neither deleted nor
// written over, so no plaintext can be made. That is reported as a temporary
// file that cannot be written (a stop after the one prompt), never as a wrong
// password asked for again and again. The leftover stays as it was.
TEST_F(ReplaceTest, LeftoverBodyIsReportedAsSuch) {
    const std::string plain = std::string("PK\x03\x04", 4) + "rest of an archive";
    std::vector<uint8_t> body = EncryptBody((const uint8_t*)plain.data(), plain.size(), "secret");
    std::string volume(1000, 'M');
    volume.append(body.begin(), body.end());
    WriteFile("vol.exe", volume);
    auto open = [&] {
        ctx.volHandle = OsOpenRead("vol.exe");
        ASSERT_GE(ctx.volHandle, 0);
        ctx.archivePos = 1000;
        ctx.volEnd = (int32_t)volume.size();   // the end of the archive bytes
    };
    for (bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only" : "writable");
        ResetContext();
        ResetUi();
        if (readOnly) WriteReadOnly("temp1.fxe", "leftover");
        else WriteFile("temp1.fxe", "leftover");
        open();
        Ui().passwords = {"secret", "secret"};
        EXPECT_EQ(0, UnwrapEncryptedBody());
        EXPECT_EQ(1, UiCount("password"));
        EXPECT_EQ(1, ctx.cancelFlag);
        EXPECT_EQ(kStopReadFailed, ctx.stopReason);
        EXPECT_EQ("leftover", ReadFile("temp1.fxe"));
        ASSERT_EQ(1, OsSetAttributes("temp1.fxe", 0));
        ASSERT_EQ(1, OsDeleteFile("temp1.fxe"));
    }
    // Once the leftover is gone, the same password unwraps the body.
    ResetContext();
    ResetUi();
    open();
    Ui().passwords = {"secret"};
    EXPECT_EQ(1, UnwrapEncryptedBody());
    char got[64] = "";
    EXPECT_EQ((int32_t)plain.size(), OsRead(ctx.volHandle, got, sizeof got));
    EXPECT_EQ(plain, std::string(got, plain.size()));
    OsClose(ctx.volHandle);
    ctx.volHandle = -1;
}

// The data of an entry that is to replace the user's file, built so that it
// fails: one data byte changed (CRC-32 mismatch), Deflate data broken
// mid-stream, a declared size larger than the data (cut short).
struct Damage {
    const char* what;
    uint16_t method;
    void (*spoil)(std::string& sfx, const std::string& data);
};
const Damage kDamages[] = {
    {"crc", 0, [](std::string& sfx, const std::string& data) { sfx[sfx.find(data) + 4321] ^= 0x20; }},
    {"deflate", 8,
     [](std::string& sfx, const std::string& data) {
         // The deflated data follows the local header's name.
         size_t at = sfx.find("a.txt") + 5 + 200;
         for (int i = 0; i < 40; i++) sfx[at + i] = (char)0xFF;
     }},
    {"cut short", 0,
     [](std::string& sfx, const std::string& data) {
         size_t central = sfx.find(std::string("PK\x01\x02", 4));
         sfx[central + 24] += 1;  // uncompressed size, one byte more than the data
     }},
};

std::string Text(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += (char)('a' + (i * 7 + i / 500) % 26);
    return s;
}

class SafeReplaceTest : public ReplaceTest {
protected:
    // Extracts sfx into C:\out, where a.txt holds "old" (mode: its
    // permission bits), with the overwrite question on or off.
    void Run(const std::string& sfx) {
        WriteFile(scratch / "C/sfx.exe", sfx);
        TextCopy(ctx.selfPath, "C:\\sfx.exe", kPathSize);
        ASSERT_EQ(kConfigReady, LoadConfiguration());
        TextCopy(ctx.destDir, "C:\\out", kPathSize);
        ExtractAll();
        if (ctx.volHandle >= 0) OsClose(ctx.volHandle);
        ctx.volHandle = -1;
    }
    void Prepare(mode_t mode) {
        ResetContext();
        ResetUi();
        system(("rm -rf '" + scratch.path + "/C/out'").c_str());
        ASSERT_EQ(0, mkdir((scratch / "C/out").c_str(), 0755));
        WriteFile(scratch / "C/out/a.txt", "old");
        ASSERT_EQ(0, chmod((scratch / "C/out/a.txt").c_str(), mode));
    }
    void ExpectOriginal(mode_t mode) {
        struct stat st;
        ASSERT_EQ(0, lstat((scratch / "C/out/a.txt").c_str(), &st));
        EXPECT_EQ(mode, st.st_mode & 07777);
        EXPECT_EQ("old", ReadFile(scratch / "C/out/a.txt"));
        EXPECT_FALSE(FileExists(scratch / "C/out/a.txt.~sfx"));
    }
};

// An entry whose data fails, over the user's file: whatever the answer to
// the overwrite question (or none asked) and to the error box, the file
// stays as it was, its read-only attribute included, and nothing of the
// entry is left under either name. On a retry the entry fails again.
TEST_F(SafeReplaceTest, DamagedEntryLeavesTheUsersFileAsItWas) {
    const std::string data = Text(60000);
    struct Answers {
        bool confirm;
        std::deque<int> overwrite;
        std::deque<int> error;
        bool stops;
    } answers[] = {
        {true, {0}, {kAnswerNo}, false},
        {true, {2}, {kAnswerNo}, false},
        {false, {}, {kAnswerNo}, false},
        {true, {0, 0}, {kAnswerYes, kAnswerNo}, false},
        {false, {}, {kAnswerCancel}, true},
    };
    for (const Damage& d : kDamages) {
        for (const Answers& a : answers) {
            for (mode_t mode : {0644, 0444}) {
                SCOPED_TRACE(std::string(d.what) + (a.confirm ? " asked" : " not asked") + " mode " +
                             std::to_string(mode) + " answers " + std::to_string(a.error.size()));
                Prepare(mode);
                FixtureConfig cfg;
                cfg.flags[0] = a.confirm;
                std::string sfx = BuildSfx(cfg, {File("a.txt", data, d.method), File("b.txt", "b")});
                d.spoil(sfx, data);
                Ui().overwriteAnswers = a.overwrite;
                Ui().errorAnswers = a.error;
                Run(sfx);
                ExpectOriginal(mode);
                EXPECT_EQ((int)a.error.size(), UiCount("error"));
                EXPECT_EQ(a.stops, FileExists(scratch / "C/out/b.txt") == false);
            }
        }
    }
}

// A stop in the middle of a large entry (the wizard's Cancel, or SIGINT in
// the native extractor, both set cancelFlag): the file it was to replace
// stays as it was, and a new file of the entry's name is removed, so no
// partial file stands under an entry's name. (The decoder's output is where
// the wizard's messages are pumped during an entry.)
TEST_F(SafeReplaceTest, StopDuringAnEntryLeavesNoPartialFile) {
    const std::string data = Text(400000);
    for (uint16_t method : {8}) {
        for (bool existing : {true, false}) {
            SCOPED_TRACE(std::to_string(method) + (existing ? " over a file" : " new"));
            Prepare(0644);
            if (!existing) ASSERT_EQ(0, unlink((scratch / "C/out/a.txt").c_str()));
            int pumps = 0;
            Ui().onPump = [&] {
                if (++pumps == 10) ctx.cancelFlag = 1;
            };
            Run(BuildSfx(FixtureConfig(), {File("a.txt", data, method)}));
            ASSERT_EQ(1, ctx.cancelFlag);
            ASSERT_GE(pumps, 10) << "the stop came before the entry";
            if (existing) ExpectOriginal(0644);
            else EXPECT_FALSE(FileExists(scratch / "C/out/a.txt"));
            EXPECT_FALSE(FileExists(scratch / "C/out/a.txt.~sfx"));
        }
    }
}

// Every fallible call of a replacement failed in turn (a full disk, a
// refused create, move or delete): the user's file is either the old one,
// attributes included, or the complete new one, never missing or partial.
TEST_F(SafeReplaceTest, ReplacedFileIsOldOrNewWhateverCallFails) {
    const std::string data = Text(30000);
    for (mode_t mode : {0644, 0444}) {
        for (int64_t n = 1;; n++) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " call " + std::to_string(n));
            Prepare(mode);
            FixtureConfig cfg;
            WriteFile(scratch / "C/sfx.exe", BuildSfx(cfg, {File("a.txt", data, 8)}));
            TextCopy(ctx.selfPath, "C:\\sfx.exe", kPathSize);
            ASSERT_EQ(kConfigReady, LoadConfiguration());
            TextCopy(ctx.destDir, "C:\\out", kPathSize);
            Ui().errorAnswers = {kAnswerNo};
            int64_t calls = ExtractFailingCall(n);
            std::string now = ReadFile(scratch / "C/out/a.txt");
            if (now != data) ExpectOriginal(mode);
            if (calls < n) {
                EXPECT_EQ(data, now) << "without a failure the file is replaced";
                break;
            }
        }
    }
}

// While the overwrite question is open, another user swaps the file for a
// link to a file outside the destination (read-only to the extracting user
// or not): the Yes replaces the link itself, since the data goes into a new
// file that is moved over the name; nothing is written through the link.
TEST_F(SafeReplaceTest, FileSwappedForALinkDuringTheQuestionIsNotFollowed) {
    for (mode_t mode : {0644, 0444}) {
        SCOPED_TRACE(mode);
        Prepare(0644);
        WriteFile(scratch / "C/outside", "outside");
        ASSERT_EQ(0, chmod((scratch / "C/outside").c_str(), mode));
        FixtureConfig cfg;
        cfg.flags[0] = 1;
        Ui().overwriteAnswers = {0};
        Ui().onOverwrite = [&] {
            unlink((scratch / "C/out/a.txt").c_str());
            symlink((scratch / "C/outside").c_str(), (scratch / "C/out/a.txt").c_str());
        };
        Run(BuildSfx(cfg, {File("a.txt", "new")}));
        EXPECT_EQ("outside", ReadFile(scratch / "C/outside"));
        struct stat st;
        ASSERT_EQ(0, lstat((scratch / "C/out/a.txt").c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ("new", ReadFile(scratch / "C/out/a.txt"));
        chmod((scratch / "C/outside").c_str(), 0644);
    }
}

// The replacement's own name: what a killed run left there is deleted and
// the file replaced; a link or a folder of that name is no leftover of ours
// and fails the entry, the link's target untouched. A file whose name and
// the suffix pass the path limit fails as too long, the file kept.
TEST_F(SafeReplaceTest, LeftoverOfAKilledRunAndTheReplacementsName) {
    struct Case {
        const char* what;
        char kind;               // 'f' a file left behind, 'r' a read-only one, 'l' a link, 'd' a folder
        bool replaced;
    } cases[] = {
        {"leftover", 'f', true},
        {"read-only leftover", 'r', true},
        {"link", 'l', false},
        {"folder", 'd', false},
    };
    const std::string part = scratch / "C/out/a.txt.~sfx";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Prepare(0644);
        WriteFile(scratch / "C/target", "outside");
        if (c.kind == 'f' || c.kind == 'r') WriteFile(part, "half of an earlier run");
        if (c.kind == 'r') ASSERT_EQ(0, chmod(part.c_str(), 0444));
        if (c.kind == 'l') ASSERT_EQ(0, symlink((scratch / "C/target").c_str(), part.c_str()));
        if (c.kind == 'd') ASSERT_EQ(0, mkdir(part.c_str(), 0755));
        Ui().errorAnswers = {kAnswerNo};
        Run(BuildSfx(FixtureConfig(), {File("a.txt", "new")}));
        EXPECT_EQ(c.replaced ? "new" : "old", ReadFile(scratch / "C/out/a.txt"));
        EXPECT_EQ(c.replaced ? 0 : 1, UiCount("error"));
        EXPECT_EQ("outside", ReadFile(scratch / "C/target"));
        struct stat st;
        EXPECT_EQ(c.replaced, lstat(part.c_str(), &st) != 0);
        if (c.kind == 'd') rmdir(part.c_str());
    }
    // 259 UTF-16 units in all: the file fits, its replacement's name not.
    const std::string name(259 - strlen("C:\\out\\"), 'n');
    Prepare(0644);
    WriteFile(scratch / ("C/out/" + name), "old");
    Ui().errorAnswers = {kAnswerNo};
    Run(BuildSfx(FixtureConfig(), {File(name, "new")}));
    EXPECT_EQ("old", ReadFile(scratch / ("C/out/" + name)));
    EXPECT_EQ(1, UiCount("error"));
    EXPECT_EQ(kFailName, ctx.entryFailure);
}

}  // namespace
