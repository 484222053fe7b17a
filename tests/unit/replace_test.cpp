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
        ASSERT_TRUE(LoadConfiguration());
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
    ASSERT_TRUE(LoadConfiguration());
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

}  // namespace
