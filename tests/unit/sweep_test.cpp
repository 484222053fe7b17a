// Whole extractions under injected OS failures, and on every prefix and many
// single-byte corruptions of a small self-extractor. Each run must end in one
// of the program's documented ways (finished, the cancel texts, or stopped by
// a failed read or a cancelled prompt, or refused at start-up), hold nothing
// of the OS layer afterwards, touch nothing outside the destination, and never
// report a file as extracted that it did not write whole.
//
// Fixtures are built in memory (support/zipbuild.h); the path and leak
// watchdogs are those of the fuzz targets (fuzz/guard.h).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/text.h"
#include "base/ui.h"
#include "container/container.h"
#include "extract/extract.h"
#include "fuzz/guard.h"
#include "os/os.h"
#include "os/os_posix.h"
#include "os/os_posix_testing.h"
#include "support/ui_script.h"
#include "support/zipbuild.h"

#include "mksfx/desbody.h"

namespace fs = std::filesystem;

namespace {

// A run that drains the queue this often is taken for a hang: the fixtures
// need a few dozen drains at most.
constexpr int kRunawayPumps = 3000;
// Seconds a single run may take before the watchdog ends the test binary.
constexpr unsigned kCaseSeconds = 30;

std::string Pattern(size_t n, int seed) {
    std::string s;
    uint32_t x = 0x9E3779B9u * (uint32_t)(seed + 1);
    for (size_t i = 0; i < n; i++) {
        // Runs of text with some noise, so that Deflate makes dynamic blocks.
        x = x * 1103515245u + 12345u;
        s += (i % 7 == 0) ? (char)(x >> 24) : "abcdefgh"[(i / 5 + seed) % 8];
    }
    return s;
}

// Stored, deflated (several windows and input chunks), both kinds encrypted,
// folders and an empty file.
std::vector<FixtureEntry> SweepEntries() {
    return {File("a.txt", "hello"),
            Folder("sub/"),
            File("sub/deflated.bin", Pattern(70000, 1), 8),
            File("sub/secret.txt", "stored secret", 0, "pw"),
            File("d/secret.bin", Pattern(12000, 2), 8, "pw"),
            File("empty.txt", "")};
}

// For the two-volume set: the third entry (deflated) is split.
std::vector<FixtureEntry> SplitEntries() {
    return {File("a.txt", "hello"), Folder("sub/"), File("sub/big.bin", Pattern(30000, 5), 8),
            File("sub/secret.txt", "stored secret", 0, "pw"), File("c.txt", "last")};
}

// A small self-extractor for the byte sweeps: every kind of entry, little data.
std::vector<FixtureEntry> SmallEntries() {
    return {File("a.txt", "hello"), Folder("f/"), File("f/z.bin", Pattern(600, 3), 8),
            File("s.txt", "secret", 0, "pw"), File("t.bin", Pattern(300, 4), 8, "pw")};
}

std::string Sfx(const std::vector<FixtureEntry>& entries, bool streaming, bool confirm = false) {
    FixtureConfig cfg;
    cfg.flags[0] = confirm ? 1 : 0;
    cfg.flags[2] = streaming ? 1 : 0;
    return BuildSfx(cfg, entries);
}

std::string WinPath(const std::string& name) {
    std::string p = "C:\\out\\" + name;
    for (char& c : p)
        if (c == '/') c = '\\';
    if (p.back() == '\\') p.pop_back();
    return p;
}

struct RunResult {
    bool loaded = false;
    int64_t calls = 0, allocations = 0;
    std::vector<std::string> log;
    bool runaway = false;
};

class Sweep : public ::testing::Test {
protected:
    ScratchDir scratch;
    std::string savedCwd;

    void SetUp() override {
        char buf[4096];
        savedCwd = getcwd(buf, sizeof buf);
        guard::Begin(scratch.path, false);
    }
    void TearDown() override {
        guard::End();
        OsPosixFailAt(0);
        OsPosixFailAllocAt(0);
        OsPosixSetDriveRoot(nullptr);
        alarm(0);
        ASSERT_EQ(0, chdir(savedCwd.c_str()));
    }

    // Empties the scratch folder but for the destination's parent.
    void Fresh() {
        for (const fs::directory_entry& e : fs::directory_iterator(scratch.path)) fs::remove_all(e.path());
        fs::create_directories(scratch / "C/out");
    }

    // One program run on `sfx`: start-up and extraction, with `arm` called
    // right before start-up (to inject a failure). Every rule that the run
    // broke is added to `broken`, prefixed with `what`.
    RunResult Once(const std::string& sfx, const std::string& vol2, const std::function<void()>& arm,
                   const std::deque<int>& errorAnswers, const std::string& what, std::vector<std::string>* broken) {
        Fresh();
        WriteFile(scratch / "C/sfx.exe", sfx);
        if (!vol2.empty()) WriteFile(scratch / "sfx2.exe", vol2);
        ResetContext();
        ResetUi();
        guard::S().violations.clear();
        RunResult run;
        Ui().passwords = {"pw", "pw", "pw"};
        Ui().errorAnswers = errorAnswers;
        Ui().overwriteAnswers = {0, 0, 0};
        guard::ScanProgress scan;
        size_t logSeen = 0, errorsSeen = 0;
        std::string scanBroken;
        Ui().onPump = [&] {
            if (Ui().pumps > kRunawayPumps) {
                run.runaway = true;
                ctx.cancelFlag = 1;
            }
            // At the top of an entry at most 10,000 bytes were written since
            // the last drain; there archivePos is the start of the next scan.
            if (!ctx.cfgMultiVolume || ctx.bytesSincePump > 10000 || ctx.walkEnded) return;
            // A Yes in the error box since the last entry repeats that entry.
            bool retried = false;
            for (; logSeen < Ui().log.size(); logSeen++) {
                if (Ui().log[logSeen].rfind("error ", 0) != 0) continue;
                size_t k = errorsSeen++;
                retried = k < errorAnswers.size() && errorAnswers[k] == kAnswerYes;
            }
            if (!scan.Advance(ctx.volNumber, ctx.archivePos, retried) && scanBroken.empty())
                scanBroken = "streaming scan went back to " + std::to_string(ctx.archivePos);
        };
        TextCopy(ctx.selfPath, "C:\\sfx.exe", kPathSize);
        alarm(kCaseSeconds);
        arm();
        run.loaded = LoadConfiguration() == kConfigReady;
        if (run.loaded) {
            TextCopy(ctx.destDir, "C:\\out", kPathSize);
            ExtractAll();
        }
        run.calls = OsPosixCalls();
        run.allocations = OsPosixAllocations();
        OsPosixFailAt(0);
        OsPosixFailAllocAt(0);
        alarm(0);
        if (ctx.volHandle >= 0) OsClose(ctx.volHandle);
        ctx.volHandle = -1;
        run.log = Ui().log;

        auto fail = [&](const std::string& why) { broken->push_back(what + ": " + why); };
        std::string leaks = guard::Leaks();
        if (!leaks.empty()) fail("left behind" + leaks);
        for (const std::string& v : guard::S().violations) fail(v);
        if (run.runaway) fail("more than " + std::to_string(kRunawayPumps) + " queue drains");
        if (!scanBroken.empty()) fail(scanBroken);
        if (run.loaded && std::string(ctx.destDir) != "C:\\out") fail(std::string("destDir left as ") + ctx.destDir);
        int dones = 0;
        for (const std::string& line : run.log) dones += line.rfind("done ", 0) == 0;
        if (dones > 1) fail("more than one done message");
        if (!run.log.empty() && run.log.back() == "done 1") {
            if (ctx.cancelFlag) fail("done 1 with cancelFlag set");
        } else if (!run.log.empty() && run.log.back() == "done 0") {
            if (run.log.size() < 2 || run.log[run.log.size() - 2] != "progress 0  Extraction Canceled")
                fail("done 0 without the cancel text");
        } else if (run.loaded && !ctx.cancelFlag) {
            fail("extraction ended without done and without cancelFlag");
        }
        // Two ways to end start-up without an extraction: the start-up
        // failure (returns 0), or a password prompt cancelled at start-up.
        if (!run.loaded && dones) fail("done sent without a configuration");
        return run;
    }

    // After a run that ended with "done 1": every entry that no error box
    // named is there, whole. An entry whose name could not be read is named
    // by the destination alone ("C:\out\"); each such box excuses one entry.
    void CheckComplete(const RunResult& run, const std::vector<FixtureEntry>& entries, const std::string& what,
                       std::vector<std::string>* broken) {
        if (run.log.empty() || run.log.back() != "done 1") return;
        int unnamed = 0;
        for (const std::string& line : run.log)
            unnamed += line.rfind("error ", 0) == 0 && line.find(" C:\\out\\ ") != std::string::npos;
        for (const FixtureEntry& e : entries) {
            std::string win = WinPath(e.name);
            bool named = false;
            for (const std::string& line : run.log)
                named |= line.rfind("error ", 0) == 0 && line.find(win + " ") != std::string::npos;
            if (named) continue;
            bool complete = e.folder ? fs::is_directory(scratch / ("C/out/" + e.name))
                                     : FileExists(scratch / ("C/out/" + e.name)) &&
                                           ReadFile(scratch / ("C/out/" + e.name)) == e.data;
            if (!complete && unnamed > 0) {
                unnamed--;
                continue;
            }
            std::string posix = scratch / ("C/out/" + e.name);
            if (e.folder) {
                if (!fs::is_directory(posix)) broken->push_back(what + ": folder " + e.name + " missing after done 1");
            } else if (!FileExists(posix) || ReadFile(posix) != e.data) {
                broken->push_back(what + ": " + e.name + " incomplete after done 1 without an error box");
            }
        }
    }
};

std::string Summary(const std::vector<std::string>& broken) {
    std::string s;
    for (size_t i = 0; i < broken.size() && i < 400; i++) s += "\n  " + broken[i];
    if (broken.size() > 400) s += "\n  ... " + std::to_string(broken.size() - 400) + " more";
    return s;
}

enum Layout { kCentral, kStreaming, kConfirm, kTwoVolumes, kDesBody };

struct Mode {
    const char* name;
    Layout layout;
};
const Mode kModes[] = {{"central", kCentral},
                       {"streaming", kStreaming},
                       {"central+confirm", kConfirm},   // ask before replacing; a.txt is there already
                       {"two volumes", kTwoVolumes},
                       {"DES body", kDesBody},
};

struct Fixture {
    std::string vol1, vol2;      // vol2 goes to sfx2.exe in the current folder
    std::vector<FixtureEntry> entries;
};

// A two-volume set made as the builder makes one: the second entry's data
// runs over into the second volume, which stores that entry's data length
// behind its marker; the entry's local header records no size.
Fixture TwoVolumes(const std::vector<FixtureEntry>& entries, size_t splitEntry) {
    FixtureConfig cfg;
    cfg.flags[2] = 1;
    std::string head = FixtureStub(0, 1) + ConfigBlock(cfg);
    std::string zip = BuildZip(entries, (uint32_t)head.size());
    size_t at = 0;
    for (size_t i = 0; i <= splitEntry; i++) at = zip.find(std::string("PK\x03\x04", 4), i ? at + 4 : 0);
    uint32_t compSize = Get32((const uint8_t*)zip.data() + at + kLocCompSize);
    size_t dataStart = at + kLocalHeaderSize + Get16((const uint8_t*)zip.data() + at + kLocNameLen) +
                       Get16((const uint8_t*)zip.data() + at + kLocExtraLen);
    for (int i = 0; i < 4; i++) zip[at + kLocCompSize + i] = 0;
    size_t cut = dataStart + compSize / 2;
    std::string size4;
    for (int i = 0; i < 4; i++) size4 += (char)((compSize >> (8 * i)) & 0xFF);
    return {head + zip.substr(0, cut), FixtureStub(2, 0) + size4 + zip.substr(cut), entries};
}

Fixture MakeFixture(Layout layout, const std::vector<FixtureEntry>& entries) {
    FixtureConfig cfg;
    cfg.flags[0] = layout == kConfirm;
    cfg.flags[2] = layout == kStreaming;
    if (layout == kTwoVolumes) return TwoVolumes(entries, 2);
    if (layout != kDesBody) return {BuildSfx(cfg, entries), "", entries};
    cfg.flags[3] = 1;
    std::string head = FixtureStub(0, 0) + ConfigBlock(cfg);
    std::string zip = BuildZip(entries, (uint32_t)head.size());
    std::vector<uint8_t> body = EncryptBody((const uint8_t*)zip.data(), zip.size(), "pw");
    return {head + std::string(body.begin(), body.end()), "", entries};
}

const struct Answers {
    const char* name;
    std::deque<int> answers;
} kAnswerScripts[] = {
    {"no", std::deque<int>(10, kAnswerNo)},
    {"yes-then-no", {kAnswerYes, kAnswerNo, kAnswerNo, kAnswerNo, kAnswerNo, kAnswerNo, kAnswerNo}},
    {"cancel", {}},   // an unscripted box is answered with Cancel
};

// Walks the failing call (and then the failing allocation) over a whole
// extraction until a run makes fewer calls than the number that was to fail.
TEST_F(Sweep, EveryFailingOsCallAndAllocationEndsCleanly) {
    std::vector<std::string> broken;
    for (const Mode& mode : kModes) {
        Fixture fx = MakeFixture(mode.layout, mode.layout == kTwoVolumes ? SplitEntries() : SweepEntries());
        for (const Answers& script : kAnswerScripts) {
            for (int kind = 0; kind < 2; kind++) {
                int64_t n = 1;
                for (;; n++) {
                    std::string what = std::string(mode.name) + "/" + script.name + (kind ? " alloc " : " call ") +
                                       std::to_string(n);
                    RunResult run = Once(
                        fx.vol1, fx.vol2,
                        [&] {
                            if (mode.layout == kConfirm) WriteFile(scratch / "C/out/a.txt", "old");
                            if (kind) OsPosixFailAllocAt(n);
                            else OsPosixFailAt(n);
                        },
                        script.answers, what, &broken);
                    CheckComplete(run, fx.entries, what, &broken);
                    if ((kind ? run.allocations : run.calls) < n) break;
                }
                EXPECT_GT(n, kind ? 3 : 50) << mode.name << ": the walk ended early";
            }
        }
    }
    EXPECT_TRUE(broken.empty()) << broken.size() << " runs broke a rule:" << Summary(broken);
}

// Without an injected failure every mode extracts everything (the sweep's
// baseline: the checks above would be empty words if this failed).
TEST_F(Sweep, FixtureExtractsWholeInEveryMode) {
    for (const Mode& mode : kModes) {
        Fixture fx = MakeFixture(mode.layout, mode.layout == kTwoVolumes ? SplitEntries() : SweepEntries());
        std::vector<std::string> broken;
        RunResult run = Once(
            fx.vol1, fx.vol2,
            [&] {
                if (mode.layout == kConfirm) WriteFile(scratch / "C/out/a.txt", "old");
            },
            {}, mode.name, &broken);
        CheckComplete(run, fx.entries, mode.name, &broken);
        ASSERT_FALSE(run.log.empty()) << mode.name;
        EXPECT_EQ("done 1", run.log.back()) << mode.name;
        EXPECT_EQ(0, UiCount("error")) << mode.name;
        EXPECT_TRUE(broken.empty()) << Summary(broken);
    }
}

// Layouts of the byte sweeps: the two modes, and an encrypted body.
bool ByteSwept(Layout layout) { return layout == kCentral || layout == kStreaming || layout == kDesBody; }

TEST_F(Sweep, EveryPrefixEndsCleanly) {
    std::vector<std::string> broken;
    for (const Mode& mode : kModes) {
        if (!ByteSwept(mode.layout)) continue;
        std::string sfx = MakeFixture(mode.layout, SmallEntries()).vol1;
        for (size_t len = 0; len <= sfx.size(); len++)
            Once(sfx.substr(0, len), "", [] {}, kAnswerScripts[0].answers,
                 std::string(mode.name) + " prefix " + std::to_string(len), &broken);
    }
    EXPECT_TRUE(broken.empty()) << broken.size() << " prefixes broke a rule:" << Summary(broken);
}

// Single-byte changes at every offset of the archive part (the stub and the
// configuration block are left alone: the fuzz target covers those).
TEST_F(Sweep, EverySingleByteChangeEndsCleanly) {
    std::vector<std::string> broken;
    for (const Mode& mode : kModes) {
        if (!ByteSwept(mode.layout)) continue;
        std::string sfx = MakeFixture(mode.layout, SmallEntries()).vol1;
        size_t start = FixtureStub(0, 0).size() + ConfigBlock(FixtureConfig()).size();
        ASSERT_LT(start, sfx.size());
        for (size_t at = start; at < sfx.size(); at++) {
            uint8_t orig = (uint8_t)sfx[at];
            std::vector<uint8_t> values;
            for (uint8_t v : {(uint8_t)(orig ^ 0xFF), (uint8_t)0x00, (uint8_t)0xFF, (uint8_t)(orig + 1)})
                if (v != orig && std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
            for (uint8_t v : values) {
                std::string bad = sfx;
                bad[at] = (char)v;
                Once(bad, "", [] {}, kAnswerScripts[0].answers,
                     std::string(mode.name) + " byte " + std::to_string(at) + "=" + std::to_string(v), &broken);
            }
        }
    }
    EXPECT_TRUE(broken.empty()) << broken.size() << " changes broke a rule:" << Summary(broken);
}

}  // namespace
