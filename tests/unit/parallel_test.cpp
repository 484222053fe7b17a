// Entries decoded and written on worker threads (ctx.decodeThreads): the
// same files, times, messages, questions and counts as one entry after the
// other, also where an entry fails on a worker and is done again by the loop,
// where a question or a taken name comes between handed-over entries, and
// when the run stops in the middle.
//
// Fixtures: self-extractors built in memory (tests/support/zipbuild.h),
// extracted into "C:\out" (<scratch>/C/out); a damaged entry is one whose
// stored bytes are changed after the build (its CRC-32 no longer matches).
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

const char kDamaged[] = "DAMAGED-ENTRY-BYTES";

class ParallelTest : public CoreSandbox {
protected:
    struct Outcome {
        std::vector<std::string> files;
        std::vector<std::string> log;   // without the progress of bytes alone
        int32_t extracted, failed, cancel;
    };

    struct Script {
        std::vector<int> errorAnswers;
        std::vector<std::string> passwords;
        std::vector<int> overwriteAnswers;
    };

    // Extracts entries into a fresh C:\out on threads workers (0: by the
    // loop); existing holds files put there first. A stored entry whose data
    // begins with kDamaged gets its first byte changed.
    Outcome Run(const std::vector<FixtureEntry>& entries, int32_t threads, const Script& script,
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
        std::string sfx = BuildSfx(cfg, entries);
        for (size_t at = sfx.find(kDamaged); at != std::string::npos; at = sfx.find(kDamaged, at + 1)) sfx[at] = 'X';
        WriteFile(scratch / "C/sfx.exe", sfx);
        TextCopy(ctx.selfPath, "C:\\sfx.exe", kPathSize);
        EXPECT_EQ(kConfigReady, LoadConfiguration());
        TextCopy(ctx.destDir, "C:\\out", kPathSize);
        ctx.decodeThreads = threads;
        Ui().errorAnswers.assign(script.errorAnswers.begin(), script.errorAnswers.end());
        Ui().passwords.assign(script.passwords.begin(), script.passwords.end());
        Ui().overwriteAnswers.assign(script.overwriteAnswers.begin(), script.overwriteAnswers.end());
        ExtractAll();
        if (ctx.volHandle >= 0) OsClose(ctx.volHandle);
        ctx.volHandle = -1;
        Outcome o;
        for (const FixtureEntry& e : entries) {
            std::string path = out + "/" + e.name;
            struct stat st;
            if (stat(path.c_str(), &st) != 0) {
                o.files.push_back(e.name + ": none");
            } else if (S_ISDIR(st.st_mode)) {
                o.files.push_back(e.name + ": folder");
            } else {
                o.files.push_back(e.name + ": " + ReadFile(path) + " @" + std::to_string((long long)st.st_mtime) +
                                  " mode " + std::to_string(st.st_mode & 0777));
            }
        }
        // The bar's own steps differ: a worker's bytes are counted when its
        // entry is taken back. Every text, question and box is compared.
        for (const std::string& line : Ui().log)
            if (line.compare(0, 9, "progress ") != 0 || line.find(' ', 9) != std::string::npos) o.log.push_back(line);
        EXPECT_EQ(0u, std::count(Ui().log.begin(), Ui().log.end(), std::string("progress -1")));
        o.extracted = ctx.filesExtracted;
        o.failed = ctx.failedEntries;
        o.cancel = ctx.cancelFlag;
        return o;
    }
};

std::vector<FixtureEntry> ManyFiles(int n, const std::string& folder = "") {
    std::vector<FixtureEntry> many;
    for (int i = 0; i < n; i++) {
        FixtureEntry e = File(folder + "f" + std::to_string(i) + ".txt",
                              std::string(i * 37 % 5000, (char)('a' + i % 26)) + std::to_string(i), i % 3 ? 8 : 0);
        e.dosTime = (uint16_t)(0x6000 + i % 30);
        many.push_back(e);
    }
    return many;
}

// Each case extracted by the loop alone and on four workers: the same.
// More entries than the queue holds (the loop waits for the oldest);
// folders and files in them; a damaged entry among handed-over ones (it is
// done again by the loop, with its box: No, Yes then No, or Cancel, after
// which nothing behind it may be left); a name written twice and an
// existing file replaced through the question (both wait for what is out);
// a read-only entry, an encrypted one (its password asked in its turn), an
// entry of a method the program lacks.
TEST_F(ParallelTest, WorkersLeaveWhatTheLoopLeaves) {
    std::vector<FixtureEntry> many = ManyFiles(2 * kOsWorkQueue + 7);
    std::vector<FixtureEntry> tree = {Folder("a/"), Folder("a/b/")};
    for (FixtureEntry& e : ManyFiles(40, "a/b/")) tree.push_back(e);
    for (FixtureEntry& e : ManyFiles(20, "c/")) tree.push_back(e);
    FixtureEntry damaged = File("bad.txt", std::string(kDamaged) + " and more");
    FixtureEntry readOnly = File("ro.txt", "read only");
    readOnly.externalAttributes = 0x21;
    FixtureEntry unknownMethod = File("method.bin", "raw");
    unknownMethod.method = 12;
    std::vector<FixtureEntry> withDamage = ManyFiles(60);
    withDamage.insert(withDamage.begin() + 25, damaged);
    std::vector<FixtureEntry> mixed = ManyFiles(50);
    mixed.insert(mixed.begin() + 3, File("f1.txt", "the second f1"));
    mixed.insert(mixed.begin() + 10, readOnly);
    mixed.insert(mixed.begin() + 15, File("secret.txt", "encrypted text", 8, "pw"));
    mixed.insert(mixed.begin() + 20, unknownMethod);
    mixed.insert(mixed.begin() + 30, damaged);
    mixed.push_back(File("old.txt", "new text"));
    struct Case {
        const char* what;
        std::vector<FixtureEntry> entries;
        Script script;
        std::vector<FixtureEntry> existing;
        bool confirm;
    } cases[] = {
        {"many small files", many, {}, {}, false},
        {"folders", tree, {}, {}, false},
        {"a damaged entry, skipped", withDamage, {{kAnswerNo}, {}, {}}, {}, false},
        {"a damaged entry, tried again", withDamage, {{kAnswerYes, kAnswerNo}, {}, {}}, {}, false},
        {"a damaged entry, cancelled", withDamage, {{kAnswerCancel}, {}, {}}, {}, false},
        {"names twice, questions, failures", mixed, {{kAnswerNo, kAnswerNo}, {"pw"}, {0, 0}},
         {File("old.txt", "old text")}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome inLine = Run(c.entries, 0, c.script, c.existing, c.confirm);
        Outcome workers = Run(c.entries, 4, c.script, c.existing, c.confirm);
        EXPECT_EQ(inLine.files, workers.files);
        EXPECT_EQ(inLine.log, workers.log);
        EXPECT_EQ(inLine.extracted, workers.extracted);
        EXPECT_EQ(inLine.failed, workers.failed);
        EXPECT_EQ(inLine.cancel, workers.cancel);
    }
}

// A stop while entries are out (the window's Cancel, as a Ctrl-C in
// sfx-extract): every file left is whole and counted, none is open (the
// sandbox counts them), and the entries not reported are not there.
TEST_F(ParallelTest, StopLeavesOnlyReportedFilesWhole) {
    std::vector<FixtureEntry> entries;
    for (int i = 0; i < 300; i++) entries.push_back(File("s" + std::to_string(i) + ".txt", std::string(20000, 'a' + i % 26), 8));
    int pumps = 0;
    Ui().onPump = [&] {
        if (++pumps == 60) ctx.cancelFlag = 1;
    };
    ResetContext();
    WriteFile(scratch / "C/sfx.exe", BuildSfx(FixtureConfig(), entries));
    TextCopy(ctx.selfPath, "C:\\sfx.exe", kPathSize);
    ASSERT_EQ(kConfigReady, LoadConfiguration());
    TextCopy(ctx.destDir, "C:\\out", kPathSize);
    ctx.decodeThreads = 4;
    ExtractAll();
    EXPECT_EQ(1, ctx.cancelFlag);
    int whole = 0;
    for (int i = 0; i < 300; i++) {
        std::string path = scratch / ("C/out/s" + std::to_string(i) + ".txt");
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;
        EXPECT_EQ(entries[i].data, ReadFile(path)) << path;
        whole++;
    }
    EXPECT_EQ(ctx.filesExtracted, whole);
    EXPECT_EQ((size_t)whole, Ui().started.size());
    EXPECT_LT(whole, 300);
    EXPECT_EQ(-1, DecodedFileAt(0));
}

}  // namespace
