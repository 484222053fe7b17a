// Closing the written files on worker threads (ctx.closeThreads): the same
// files, times, messages and counts as closing each file in line, and a
// close that fails is reported for its own entry, in archive order.
//
// Fixtures: self-extractors built in memory (tests/support/zipbuild.h),
// extracted into "C:\out" (<scratch>/C/out). The POSIX layer's test hooks
// make each close of a written file slow (so that closes finish out of
// order and the queue fills) or report a failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/context.h"
#include "base/text.h"
#include "base/ui.h"
#include "container/container.h"
#include "extract/extract.h"
#include "os/os.h"
#include "os/os_posix.h"
#include "os/os_posix_testing.h"
#include "support/sandbox.h"
#include "support/ui_script.h"
#include "support/zipbuild.h"

namespace {

class ClosersTest : public CoreSandbox {
protected:
    void TearDown() override {
        OsPosixSetCloseDelay(0);
        OsPosixFailCloseAt(0);
        CoreSandbox::TearDown();
    }

    // What a run left: every file under C/out with its bytes and time, the
    // user interface's log and the counts.
    struct Outcome {
        std::vector<std::string> files;
        std::vector<std::string> log;
        int32_t extracted, failed, cancel;
    };

    // Extracts the entries into a fresh C:\out, with threads closers (0: in
    // line); existing holds files put there first.
    Outcome Run(const std::vector<FixtureEntry>& entries, int32_t threads, std::vector<int> errorAnswers = {},
                const std::vector<FixtureEntry>& existing = {}, bool confirm = false) {
        ResetContext();
        ResetUi();
        std::string out = scratch / "C/out";
        std::string cleanup = "rm -rf '" + out + "'";
        EXPECT_EQ(0, system(cleanup.c_str()));
        EXPECT_EQ(0, mkdir(out.c_str(), 0755));
        for (const FixtureEntry& e : existing) WriteFile(out + "/" + e.name, e.data);
        FixtureConfig cfg;
        cfg.flags[0] = confirm ? 1 : 0;
        WriteFile(scratch / "C/sfx.exe", BuildSfx(cfg, entries));
        TextCopy(ctx.selfPath, "C:\\sfx.exe", kPathSize);
        EXPECT_EQ(kConfigReady, LoadConfiguration());
        TextCopy(ctx.destDir, "C:\\out", kPathSize);
        ctx.closeThreads = threads;
        Ui().errorAnswers.assign(errorAnswers.begin(), errorAnswers.end());
        Ui().overwriteAnswers = {0, 0, 0, 0};
        ExtractAll();
        if (ctx.volHandle >= 0) OsClose(ctx.volHandle);
        ctx.volHandle = -1;
        Outcome o;
        for (const FixtureEntry& e : entries) {
            std::string path = out + "/" + e.name;
            struct stat st;
            if (stat(path.c_str(), &st) != 0) {
                o.files.push_back(e.name + ": none");
                continue;
            }
            o.files.push_back(e.name + ": " + ReadFile(path) + " @" + std::to_string((long long)st.st_mtime) +
                              " mode " + std::to_string(st.st_mode & 0777));
        }
        o.log = Ui().log;
        o.extracted = ctx.filesExtracted;
        o.failed = ctx.failedEntries;
        o.cancel = ctx.cancelFlag;
        return o;
    }
};

// Many small files (more than the closers' queue holds, so that the loop
// waits for the oldest close), an entry of a name written before (the loop
// takes the closes back before it looks at a taken name), a read-only entry
// (closed in line, its attribute set by name), an existing file replaced
// through the overwrite question and an entry whose method the program
// lacks (its error box). On threads with slow closes the run ends as it
// does with every file closed in line.
TEST_F(ClosersTest, ThreadsLeaveWhatClosingInLineLeaves) {
    std::vector<FixtureEntry> many;
    for (int i = 0; i < 2 * kOsCloseQueue + 5; i++) {
        FixtureEntry e = File("f" + std::to_string(i) + ".txt", std::string(i, 'x') + std::to_string(i), i % 2 ? 8 : 0);
        e.dosTime = (uint16_t)(0x6000 + i % 30);  // 12:00:00 to 12:00:58
        many.push_back(e);
    }
    FixtureEntry readOnly = File("ro.txt", "read only");
    readOnly.externalAttributes = 0x21;
    FixtureEntry unknownMethod = File("method.bin", "raw");
    unknownMethod.method = 12;
    std::vector<FixtureEntry> mixed = many;
    mixed.insert(mixed.begin() + 3, File("f1.txt", "the second f1"));
    mixed.insert(mixed.begin() + 10, readOnly);
    mixed.insert(mixed.begin() + 20, unknownMethod);
    mixed.push_back(File("old.txt", "new text"));
    struct Case {
        const char* what;
        std::vector<FixtureEntry> entries;
        std::vector<FixtureEntry> existing;
        bool confirm;
    } cases[] = {
        {"small files", many, {}, false},
        {"names twice, attributes, a failure, a replacement", mixed, {File("old.txt", "old text")}, true},
    };
    OsPosixSetCloseDelay(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome inLine = Run(c.entries, 0, {kAnswerNo}, c.existing, c.confirm);
        Outcome threads = Run(c.entries, 4, {kAnswerNo}, c.existing, c.confirm);
        EXPECT_EQ(inLine.files, threads.files);
        EXPECT_EQ(inLine.log, threads.log);
        EXPECT_EQ(inLine.extracted, threads.extracted);
        EXPECT_EQ(inLine.failed, threads.failed);
        EXPECT_EQ(0, threads.cancel);
        EXPECT_EQ("done 1", threads.log.back());
    }
}

// A close that fails (a deferred write lost): the entry's file is deleted,
// the entry counts as failed and is reported by its own name, before the
// error box of any later entry; in line it is the entry's own error box.
// Cancel at that report stops the run.
TEST_F(ClosersTest, FailedCloseIsReportedForItsEntry) {
    FixtureEntry unknownMethod = File("e.bin", "raw");
    unknownMethod.method = 12;
    std::vector<FixtureEntry> entries = {File("a.txt", "a"), File("b.txt", "b"), File("c.txt", "c"), unknownMethod,
                                         File("d.txt", "d")};
    const std::string b = "C:\\out\\b.txt";
    // Slow closes: b's is still out when e's box comes.
    OsPosixSetCloseDelay(3);
    for (int32_t threads : {0, 3}) {
        SCOPED_TRACE(threads);
        OsPosixFailCloseAt(2);
        Outcome o = Run(entries, threads, {kAnswerNo, kAnswerNo});
        for (const char* name : {"a", "c", "d"}) EXPECT_EQ(name, ReadFile(scratch / ("C/out/" + std::string(name) + ".txt")));
        EXPECT_EQ("b.txt: none", o.files[1]);
        EXPECT_EQ("e.bin: none", o.files[3]);
        std::vector<std::string> reports;
        for (const std::string& line : o.log)
            if (line.compare(0, 6, "error ") == 0 || line.compare(0, 13, "close failed ") == 0) reports.push_back(line);
        ASSERT_EQ(2u, reports.size());
        EXPECT_EQ(0u, reports[0].find(threads ? "close failed " + b + ": " : std::string("error "))) << reports[0];
        EXPECT_NE(std::string::npos, reports[0].find(b)) << reports[0];
        EXPECT_NE(std::string::npos, reports[1].find("e.bin")) << reports[1];
        EXPECT_EQ(3, o.extracted);
        EXPECT_EQ(2, o.failed);
        EXPECT_EQ("done 1", o.log.back());
    }
    OsPosixFailCloseAt(2);
    Outcome stopped = Run(entries, 3, {kAnswerCancel});
    EXPECT_EQ(1, stopped.cancel);
    EXPECT_EQ(kStopUserCancel, ctx.stopReason);
    EXPECT_EQ("b.txt: none", stopped.files[1]);
    EXPECT_EQ(1, stopped.failed);
    EXPECT_EQ("e.bin: none", stopped.files[3]);
}

// A stop in the middle of the run (the user's Cancel while the queue drains)
// leaves every handed-over file closed and whole, none open (the sandbox
// counts them), and the entry it stopped at not under its name.
TEST_F(ClosersTest, StopTakesTheClosesBack) {
    std::vector<FixtureEntry> entries;
    for (int i = 0; i < 40; i++) entries.push_back(File("s" + std::to_string(i) + ".txt", std::string(3000, 'a' + i % 26)));
    OsPosixSetCloseDelay(2);
    int pumps = 0;
    Ui().onPump = [&] {
        if (++pumps == 25) ctx.cancelFlag = 1;
    };
    ResetContext();
    WriteFile(scratch / "C/sfx.exe", BuildSfx(FixtureConfig(), entries));
    TextCopy(ctx.selfPath, "C:\\sfx.exe", kPathSize);
    ASSERT_EQ(kConfigReady, LoadConfiguration());
    TextCopy(ctx.destDir, "C:\\out", kPathSize);
    ctx.closeThreads = 4;
    ExtractAll();
    EXPECT_EQ(1, ctx.cancelFlag);
    int whole = 0;
    for (int i = 0; i < 40; i++) {
        std::string path = scratch / ("C/out/s" + std::to_string(i) + ".txt");
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;
        EXPECT_EQ(entries[i].data, ReadFile(path)) << path;
        whole++;
    }
    EXPECT_EQ(ctx.filesExtracted, whole);
    EXPECT_LT(whole, 40);
}

}  // namespace
