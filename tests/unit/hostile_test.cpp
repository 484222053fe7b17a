// Hostile archives and hostile surroundings over the POSIX layer: entries
// that share bytes, names Windows reserves for devices, links and special
// files already in the destination. Fixtures are built in memory
// (tests/support/zipbuild.h) and then edited where the fault lies.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <map>
#include <set>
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
#include "support/sandbox.h"
#include "support/ui_script.h"
#include "support/zipbuild.h"

namespace {

class HostileTest : public CoreSandbox {
protected:
    void SetUp() override {
        CoreSandbox::SetUp();
        mkdir((scratch / "C/out").c_str(), 0755);
    }
    int32_t Load(const std::string& sfx) {
        ResetContext();
        WriteFile(scratch / "C/sfx.exe", sfx);
        TextCopy(ctx.selfPath, "C:\\sfx.exe", kPathSize);
        return LoadConfiguration() == kConfigReady;
    }
    // Loads and extracts into C:\out.
    void Extract(const std::string& sfx) {
        ASSERT_EQ(1, Load(sfx));
        TextCopy(ctx.destDir, "C:\\out", kPathSize);
        ExtractAll();
    }
    std::string Out(const std::string& rel) { return ReadFile(scratch / ("C/out/" + rel)); }
    std::string OutPath(const std::string& rel) { return scratch / ("C/out/" + rel); }
};

void Put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) s[at + i] = (char)(v >> (8 * i));
}
uint32_t Get32At(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = (v << 8) | (uint8_t)s[at + i];
    return v;
}
// Offsets of the central headers, in directory order.
std::vector<size_t> CentralHeaders(const std::string& sfx) {
    std::vector<size_t> at;
    for (size_t p = sfx.find("PK\1\2"); p != std::string::npos; p = sfx.find("PK\1\2", p + 1)) at.push_back(p);
    return at;
}
enum { kCentralCompSize = 20, kCentralLocalOffset = 42 };

// --- Entries that share bytes ---------------------------------------------------

// Three stored entries of equal name length, so that their central headers
// are equally long and can be swapped.
std::string ThreeEntries() {
    return BuildSfx(FixtureConfig(), {File("a1", std::string(300, 'a')), File("b2", std::string(400, 'b')),
                                      File("c3", std::string(500, 'c'))});
}

TEST_F(HostileTest, OverlappingEntriesRefuseTheArchiveBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        void (*edit)(std::string& sfx);
    } cases[] = {
        {"every header points at the first entry",
         [](std::string& s) {
             std::vector<size_t> c = CentralHeaders(s);
             for (size_t h : c) Put32(s, h + kCentralLocalOffset, Get32At(s, c[0] + kCentralLocalOffset));
         }},
        {"the first entry's data runs into the second header",
         [](std::string& s) {
             size_t h = CentralHeaders(s)[0];
             Put32(s, h + kCentralCompSize, Get32At(s, h + kCentralCompSize) + 1);
         }},
        {"the last entry's data runs into the directory",
         [](std::string& s) {
             size_t h = CentralHeaders(s)[2];
             Put32(s, h + kCentralCompSize, Get32At(s, h + kCentralCompSize) + 1);
         }},
        {"out of order, the third inside the first",
         [](std::string& s) {
             std::vector<size_t> c = CentralHeaders(s);
             std::string first = s.substr(c[0], c[1] - c[0]);
             s.replace(c[0], first.size(), s.substr(c[2], first.size()));
             s.replace(c[2], first.size(), first);
             // Now the directory starts with c3; point b2 into a1's data.
             Put32(s, c[1] + kCentralLocalOffset, Get32At(s, c[2] + kCentralLocalOffset) + 40);
         }},
    };
    for (const Case& c : cases) {
        std::string sfx = ThreeEntries();
        c.edit(sfx);
        ResetUi();
        Extract(sfx);
        EXPECT_EQ(1, ctx.archiveDamaged) << c.what;
        EXPECT_EQ(0, ctx.entryCount) << c.what;
        EXPECT_EQ(kStopDamagedArchive, ctx.stopReason) << c.what;
        EXPECT_EQ(0, UiCount("done 1")) << c.what;
        EXPECT_FALSE(FileExists(OutPath("a1")) || FileExists(OutPath("b2")) || FileExists(OutPath("c3"))) << c.what;
    }
}

// With a central directory an entry's bytes end at its central compressed
// size even when its local header gives none (as only a split entry of a
// multi-volume set may): here the Deflate stream goes on behind that size,
// and reading on would take bytes that are no longer the entry's.
TEST_F(HostileTest, EntryReadsNoFurtherThanItsCentralSize) {
    std::string data = std::string(3000, 'x');
    for (size_t i = 0; i < data.size(); i++) data[i] = (char)("0123456789"[i * 7 % 10] + i % 3);
    std::string sfx = BuildSfx(FixtureConfig(), {File("a1", data, 8), File("b2", "second")});
    size_t central = CentralHeaders(sfx)[0];
    size_t local = Get32At(sfx, central + kCentralLocalOffset);
    uint32_t comp = Get32At(sfx, central + kCentralCompSize);
    Put32(sfx, central + kCentralCompSize, comp / 2);
    Put32(sfx, local + 18, 0);
    Ui().errorAnswers = {kAnswerNo};
    Extract(sfx);
    EXPECT_EQ(1, UiCount("error"));
    EXPECT_NE(data, Out("a1"));
    EXPECT_EQ("second", Out("b2"));
}

// A directory in another order than the entries is sound as long as they lie
// apart; without memory for the sort it cannot be shown to be, and an archive
// in directory order needs none.
TEST_F(HostileTest, DirectoryOutOfOrderIsSortedAndNeedsItsMemory) {
    std::string swapped = ThreeEntries();
    std::vector<size_t> c = CentralHeaders(swapped);
    std::string first = swapped.substr(c[0], c[1] - c[0]);
    swapped.replace(c[0], first.size(), swapped.substr(c[2], first.size()));
    swapped.replace(c[2], first.size(), first);

    Extract(swapped);
    EXPECT_EQ(0, ctx.archiveDamaged);
    EXPECT_EQ(1, UiCount("done 1"));
    EXPECT_EQ(std::string(300, 'a'), Out("a1"));
    EXPECT_EQ(std::string(500, 'c'), Out("c3"));

    OsPosixFailAllocAt(1);
    ASSERT_EQ(1, Load(swapped));
    EXPECT_EQ(1, ctx.archiveDamaged);
    EXPECT_EQ(0, ctx.entryCount);
    OsClose(ctx.volHandle);
    ctx.volHandle = -1;

    OsPosixFailAllocAt(1);
    ASSERT_EQ(1, Load(ThreeEntries()));
    EXPECT_EQ(0, ctx.archiveDamaged);
    EXPECT_EQ(3, ctx.entryCount);
    OsClose(ctx.volHandle);
    ctx.volHandle = -1;
}

}  // namespace

// --- Names Windows reserves -----------------------------------------------------

namespace {

// Device names in any component, case and extension get a '_' in front;
// trailing dots and spaces become '_'; names that merely begin like a device
// stay as they are.
TEST_F(HostileTest, DeviceNamesAndTrailingDotsAreExtractedUnderChangedNames) {
    struct Case {
        const char* name;
        const char* lands;
    } cases[] = {
        {"COM1", "_COM1"},           {"aux", "_aux"},                 {"com1.txt", "_com1.txt"},
        {"sub/nul.txt", "sub/_nul.txt"}, {"Con.tar.gz", "_Con.tar.gz"}, {"prn /x", "prn_/x"},
        {"LPT9.log", "_LPT9.log"},   {"conin$", "_conin$"},           {"CONOUT$.dat", "_CONOUT$.dat"},
        {"nul .txt", "_nul .txt"},   {"dir.../f", "dir___/f"},        {"end. ", "end__"},
        {"COM0", "_COM0"},           {"lpt0.txt", "_lpt0.txt"},       {"COM\u00B9", "_COM\u00B9"},
        {"com\u00B2.txt", "_com\u00B2.txt"}, {"LPT\u00B3", "_LPT\u00B3"}, {"COM\u00B4", "COM\u00B4"},
        {"LPT\u00B9\u00B9", "LPT\u00B9\u00B9"}, {"COM\u2070", "COM\u2070"},
        {"COM10", "COM10"},          {"console", "console"},
        {"LPT", "LPT"},              {"auxiliary.txt", "auxiliary.txt"}, {"x.nul", "x.nul"},
        {"a.b", "a.b"},              {"CO", "CO"},
    };
    std::vector<FixtureEntry> entries;
    // Marked UTF-8 (flag bit 11 is bit 3 of the fixture's attribute byte).
    for (const Case& c : cases) entries.push_back(File(c.name, c.name));
    for (FixtureEntry& e : entries) e.attributeByte |= 0x08;
    Extract(BuildSfx(FixtureConfig(), entries));
    EXPECT_EQ(1, UiCount("done 1"));
    for (const Case& c : cases) EXPECT_EQ(c.name, Out(c.lands)) << c.name;
    EXPECT_FALSE(FileExists(OutPath("COM1")));
    EXPECT_FALSE(FileExists(OutPath("sub/nul.txt")));
}

// The '_' in front needs room: a name that fits only as it stands is refused
// like any name too long.
TEST_F(HostileTest, ChangedNameThatDoesNotFitIsAFailedEntry) {
    std::string name = "d/" + std::string(kPathChars - (int)strlen("C:\\out\\") - 2 - 4, 'x');
    std::vector<FixtureEntry> entries = {File(name + "/NUL", "n"), File(name.substr(0, name.size() - 1) + "/NUL", "f")};
    Ui().errorAnswers = {kAnswerNo};
    Extract(BuildSfx(FixtureConfig(), entries));
    EXPECT_EQ(1, UiCount("error"));
    EXPECT_EQ("f", ReadFile(OutPath(name.substr(0, name.size() - 1) + "/_NUL")));
}

}  // namespace

// --- Links and special files in the destination ---------------------------------

namespace {

struct stat Lstat(const std::string& p) {
    struct stat st = {};
    lstat(p.c_str(), &st);
    return st;
}

// A link where an entry goes is neither followed nor removed: the entry fails
// and what the link leads to outside the destination stays as it was, mode
// included. A folder entry on a file fails too, and the file stays.
TEST_F(HostileTest, LinksInTheDestinationAreNeverFollowed) {
    mkdir((scratch / "outside").c_str(), 0755);
    mkdir((scratch / "outside/dir").c_str(), 0755);
    WriteFile(scratch / "outside/victim", "victim");
    chmod((scratch / "outside/victim").c_str(), 0444);
    ASSERT_EQ(0, symlink((scratch / "outside/victim").c_str(), OutPath("flink").c_str()));
    ASSERT_EQ(0, symlink((scratch / "outside/dir").c_str(), OutPath("dlink").c_str()));
    ASSERT_EQ(0, symlink((scratch / "outside/none").c_str(), OutPath("dangling").c_str()));
    WriteFile(OutPath("plain"), "plain");
    for (int confirm = 0; confirm < 2; confirm++) {
        unlink(OutPath("fine").c_str());
        ResetUi();
        Ui().errorAnswers = {kAnswerNo, kAnswerNo, kAnswerNo, kAnswerNo, kAnswerNo, kAnswerNo};
        FixtureConfig cfg;
        cfg.flags[0] = (uint8_t)confirm;
        Extract(BuildSfx(cfg, {File("flink", "new"), Folder("flink/"), Folder("dlink/"), File("dlink", "new"),
                               File("dangling", "new"), Folder("plain/"), File("fine", "fine")}));
        EXPECT_EQ(6, UiCount("error")) << confirm;
        EXPECT_EQ(0, UiCount("overwrite")) << "nothing is asked about a link";
        EXPECT_EQ("victim", ReadFile(scratch / "outside/victim"));
        EXPECT_EQ(0444u, Lstat(scratch / "outside/victim").st_mode & 07777);
        EXPECT_TRUE(S_ISLNK(Lstat(OutPath("flink")).st_mode));
        EXPECT_TRUE(S_ISLNK(Lstat(OutPath("dlink")).st_mode));
        EXPECT_TRUE(S_ISLNK(Lstat(OutPath("dangling")).st_mode));
        EXPECT_FALSE(FileExists(scratch / "outside/none"));
        EXPECT_EQ("plain", Out("plain"));
        EXPECT_EQ("fine", Out("fine"));
    }
}

// Another user of a shared destination swaps an entry's folder for a link to
// a folder outside, again and again, while the files of that folder are
// written (and between the folder's creation and its first file): every
// file is written into the real folder, wherever it has been moved, or its
// entry fails; nothing is ever written outside. Rounds are bounded in count
// and time.
TEST_F(HostileTest, FolderSwappedForALinkDuringTheEntriesIsNeverFollowed) {
    const std::string outside = scratch / "C/outside";
    ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
    std::vector<FixtureEntry> entries;
    for (int i = 0; i < 300; i++) entries.push_back(File("sub/f" + std::to_string(i), std::string(2000, 'x'), 8));
    entries.push_back(File("sub/deeper/last", "last"));
    const std::string sfx = BuildSfx(FixtureConfig(), entries);
    const std::string sub = OutPath("sub");
    time_t start = time(nullptr);
    int swaps = 0;
    for (int round = 0; round < 20 && time(nullptr) - start < 10; round++) {
        SCOPED_TRACE(round);
        system(("rm -rf '" + OutPath("") + "'").c_str());
        ASSERT_EQ(0, mkdir(OutPath("").c_str(), 0777));
        std::atomic<bool> stop(false);
        std::thread swapper([&] {
            for (int n = 0; !stop; n++) {
                std::string moved = OutPath("moved" + std::to_string(n));
                if (rename(sub.c_str(), moved.c_str()) != 0) continue;
                if (symlink(outside.c_str(), sub.c_str()) == 0) swaps++;
                usleep(200);
                unlink(sub.c_str());
                rename(moved.c_str(), sub.c_str());
            }
        });
        Ui().errorAnswers = std::deque<int>(400, kAnswerNo);
        Extract(sfx);
        stop = true;
        swapper.join();
        if (ctx.volHandle >= 0) OsClose(ctx.volHandle);
        ctx.volHandle = -1;
        ResetUi();
        DIR* d = opendir(outside.c_str());
        ASSERT_NE(nullptr, d);
        std::vector<std::string> written;
        for (dirent* e; (e = readdir(d)) != nullptr;)
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) written.push_back(e->d_name);
        closedir(d);
        ASSERT_TRUE(written.empty()) << written.size() << " written outside, the first " << written[0];
    }
    EXPECT_GT(swaps, 0) << "the swapper never got in";
}

// A link where a parent folder of an entry goes (out/sub -> outside) is
// never made into, written or deleted through: the entry fails, file and
// folder entries alike, at any depth, with and without the question, and
// nothing is asked about the file behind it. A link in the destination's own
// path, which the user chose, is taken as the folder it leads to.
TEST_F(HostileTest, LinksAmongAnEntrysFoldersAreNeverFollowed) {
    mkdir((scratch / "outside").c_str(), 0755);
    mkdir((scratch / "outside/deep").c_str(), 0755);
    WriteFile(scratch / "outside/victim.txt", "victim");
    chmod((scratch / "outside/victim.txt").c_str(), 0444);
    mkdir(OutPath("real").c_str(), 0755);
    ASSERT_EQ(0, symlink((scratch / "outside").c_str(), OutPath("sub").c_str()));
    ASSERT_EQ(0, symlink((scratch / "outside").c_str(), OutPath("real/inner").c_str()));
    struct Case {
        const char* entry;
        bool fails;
    } cases[] = {
        {"sub/victim.txt", true},    // a file that exists behind the link
        {"sub/new.txt", true},       // one that does not
        {"sub/deep/x.txt", true},    // deeper
        {"sub/made/", true},         // a folder entry
        {"real/inner/y.txt", true},  // the link below a real folder
        {"real/ok.txt", false},      // that folder itself
        {"sub/again.txt", true},     // the link's folder once more, after another
    };
    std::vector<FixtureEntry> entries;
    int32_t failing = 0;
    for (const Case& c : cases) {
        std::string name = c.entry;
        entries.push_back(name.back() == '/' ? Folder(name) : File(name, "new"));
        failing += c.fails;
    }
    for (int confirm = 0; confirm < 2; confirm++) {
        SCOPED_TRACE(confirm ? "asking before replacing" : "replacing");
        unlink(OutPath("real/ok.txt").c_str());
        ResetUi();
        Ui().errorAnswers.assign(failing, kAnswerNo);
        FixtureConfig cfg;
        cfg.flags[0] = (uint8_t)confirm;
        Extract(BuildSfx(cfg, entries));
        EXPECT_EQ(failing, UiCount("error"));
        EXPECT_EQ(0, UiCount("overwrite"));
        EXPECT_EQ("victim", ReadFile(scratch / "outside/victim.txt"));
        EXPECT_EQ(0444u, Lstat(scratch / "outside/victim.txt").st_mode & 07777);
        for (const char* made : {"new.txt", "deep/x.txt", "made", "y.txt", "again.txt"})
            EXPECT_FALSE(FileExists(scratch / ("outside/" + std::string(made)))) << made;
        EXPECT_TRUE(S_ISLNK(Lstat(OutPath("sub")).st_mode));
        EXPECT_TRUE(S_ISLNK(Lstat(OutPath("real/inner")).st_mode));
        EXPECT_EQ("new", Out("real/ok.txt"));
    }

    // The destination itself reached through a link.
    ASSERT_EQ(0, symlink((scratch / "C/out").c_str(), (scratch / "C/via").c_str()));
    ResetUi();
    ASSERT_EQ(1, Load(BuildSfx(FixtureConfig(), {File("fresh/z.txt", "z")})));
    TextCopy(ctx.destDir, "C:\\via", kPathSize);
    ExtractAll();
    EXPECT_EQ(0, UiCount("error"));
    EXPECT_EQ("z", Out("fresh/z.txt"));
}

// Whether a file exists is told by its attributes: one the user cannot read
// is asked about all the same, and a FIFO is never opened (the run would
// wait for a writer for ever); replaced, it becomes a regular file.
TEST_F(HostileTest, ExistingFilesAreFoundWithoutOpeningThem) {
    WriteFile(OutPath("unreadable"), "old");
    chmod(OutPath("unreadable").c_str(), 0200);
    ASSERT_EQ(0, mkfifo(OutPath("fifo").c_str(), 0644));
    ASSERT_EQ(0, mkfifo(OutPath("fifo2").c_str(), 0644));
    FixtureConfig cfg;
    cfg.flags[0] = 1;
    std::string sfx = BuildSfx(cfg, {File("unreadable", "new"), File("fifo", "new"), File("fifo2", "new2")});
    Ui().overwriteAnswers = {1, 1, 0};
    Extract(sfx);
    EXPECT_EQ(3, UiCount("overwrite"));
    EXPECT_EQ(1, UiCount("done 1"));
    chmod(OutPath("unreadable").c_str(), 0644);
    EXPECT_EQ("old", Out("unreadable"));
    EXPECT_TRUE(S_ISFIFO(Lstat(OutPath("fifo")).st_mode));
    EXPECT_TRUE(S_ISREG(Lstat(OutPath("fifo2")).st_mode));
    EXPECT_EQ("new2", Out("fifo2"));

    // Without the question a FIFO is replaced too, never written into.
    ResetUi();
    std::string plain = BuildSfx(FixtureConfig(), {File("fifo", "new")});
    Extract(plain);
    EXPECT_EQ(1, UiCount("done 1"));
    EXPECT_EQ("new", Out("fifo"));
}

}  // namespace

// --- The fuzz targets' path guard ----------------------------------------------

namespace {

// A change through a link in the destination is a change where the link
// leads: the guard sees it there.
TEST_F(HostileTest, PathGuardResolvesLinks) {
    ScratchDir elsewhere;
    ASSERT_EQ(0, symlink(elsewhere.path.c_str(), OutPath("away").c_str()));
    ASSERT_EQ(0, symlink((scratch / "C/out").c_str(), OutPath("here").c_str()));
    guard::Begin(scratch.path, false);
    guard::Hook(OutPath("away/x").c_str(), "create");
    guard::Hook(OutPath("away/new/deeper/x").c_str(), "mkdir");
    guard::Hook(OutPath("here/x").c_str(), "create");
    guard::Hook(OutPath("away").c_str(), "delete");
    guard::End();
    ASSERT_EQ(2u, guard::S().violations.size());
    EXPECT_NE(std::string::npos, guard::S().violations[0].find(elsewhere.path + "/x"));
    EXPECT_NE(std::string::npos, guard::S().violations[1].find(elsewhere.path + "/new/deeper/x"));
}

}  // namespace

// --- Output beyond the declared size ---------------------------------------------

namespace {

// How large each file the layer wrote became, reported when it is closed: it
// was written in order from its start, so that is the largest it ever was on
// disk. Files written out of order are not reported, and fail the check.
struct SizeWatch {
    static std::map<std::string, int64_t>& Reached() {
        static std::map<std::string, int64_t> reached;
        return reached;
    }
    static std::set<std::string>& Created() {
        static std::set<std::string> created;
        return created;
    }
    SizeWatch() {
        Reached().clear();
        Created().clear();
        OsPosixSetWrittenHook([](const char* path, int64_t size, int64_t) {
            int64_t& r = Reached()[path];
            if (size > r) r = size;
        });
        OsPosixSetPathHook([](const char* path, const char* op) {
            if (strcmp(op, "create") == 0) Created().insert(path);
        });
    }
    ~SizeWatch() {
        OsPosixSetWrittenHook(nullptr);
        OsPosixSetPathHook(nullptr);
    }
};

// Letters from a linear congruential generator: Deflate data that takes many
// blocks and windows.
std::string Letters(size_t n) {
    std::string s(n, ' ');
    uint32_t x = 12345;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = (char)('a' + (x >> 16) % 26);
    }
    return s;
}

// The uncompressed size of the middle one of three entries is set to a
// wrong value in its central and its local header: the entry fails as
// damaged as soon as its output would pass that size (or when it ends short
// of it), its file is deleted, no file ever grew beyond its declared size, and
// the entries around it are extracted. In an encrypted entry this is taken
// for a password that passed the check byte by chance, as a CRC-32 mismatch
// is: central-directory mode asks again, streaming mode fails the entry.
// Streaming mode takes the local size as the limit unless flag bit 3 says a
// data descriptor holds the sizes.
TEST_F(HostileTest, OutputNeverPassesTheDeclaredSize) {
    const std::string letters = Letters(100000);
    const std::string zeros(10 << 20, '\0');
    struct Case {
        const char* what;
        const std::string* data;
        uint16_t method;
        bool encrypted;
        bool streaming;
        bool descriptorFlag;
        int64_t declared;
        bool whole;               // the entry is extracted as it is
    } cases[] = {
        {"deflated, one byte declared too few", &letters, 8, false, false, false, 99999, false},
        {"deflated, less than a window declared", &letters, 8, false, false, false, 40000, false},
        {"deflated, one byte declared too many", &letters, 8, false, false, false, 100001, false},
        {"deflated, declared empty", &letters, 8, false, false, false, 0, false},
        {"stored, one byte declared too few", &letters, 0, false, false, false, 99999, false},
        {"stored, less than a chunk declared", &letters, 0, false, false, false, 100, false},
        {"stored, one byte declared too many", &letters, 0, false, false, false, 100001, false},
        {"10 MB of zeros declared as 1 KiB", &zeros, 8, false, false, false, 1024, false},
        {"encrypted, deflated, declared too few", &letters, 8, true, false, false, 50000, false},
        {"encrypted, stored, declared too few", &letters, 0, true, false, false, 50000, false},
        {"streaming, deflated, declared too few", &letters, 8, false, true, false, 50000, false},
        {"streaming, stored, declared too many", &letters, 0, false, true, false, 100001, false},
        {"streaming, encrypted, declared too few", &letters, 8, true, true, false, 50000, false},
        {"streaming, 10 MB of zeros declared as 1 KiB", &zeros, 8, false, true, false, 1024, false},
        {"streaming, sizes in a data descriptor", &letters, 8, false, true, true, 1024, true},
        {"the declared size", &letters, 8, true, false, false, 100000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        system(("rm -rf '" + scratch.path + "/C/out'/*").c_str());
        FixtureConfig cfg;
        cfg.flags[2] = c.streaming;
        std::string sfx = BuildSfx(cfg, {File("before.txt", "before"),
                                         File("v.bin", *c.data, c.method, c.encrypted ? "secret" : ""),
                                         File("after.txt", "after")});
        size_t central = CentralHeaders(sfx)[1];
        size_t local = Get32At(sfx, central + kCentralLocalOffset);
        Put32(sfx, central + 24, (uint32_t)c.declared);
        Put32(sfx, local + 22, (uint32_t)c.declared);
        if (c.descriptorFlag) sfx[local + 6] |= 8;
        ResetUi();
        // Central-directory mode asks again after the right password: the
        // second time the prompt is cancelled, which ends the extraction.
        Ui().passwords = {"secret"};
        Ui().errorAnswers = {kAnswerNo};
        bool asksAgain = c.encrypted && !c.streaming && !c.whole;
        {
            SizeWatch watch;
            Extract(sfx);
            if (ctx.volHandle >= 0) OsClose(ctx.volHandle);   // left open by a stop
            ctx.volHandle = -1;
            for (const std::string& path : SizeWatch::Created())
                EXPECT_EQ(1u, SizeWatch::Reached().count(path)) << path << " written out of order";
            const std::string victim = OutPath("v.bin");
            EXPECT_EQ(1u, SizeWatch::Created().count(victim));
            int64_t limit = c.whole ? (int64_t)c.data->size() : c.declared;
            EXPECT_LE(SizeWatch::Reached()[victim], limit);
        }
        EXPECT_EQ("before", Out("before.txt"));
        EXPECT_EQ(c.encrypted ? (asksAgain ? 2 : 1) : 0, UiCount("password"));
        if (c.whole) {
            EXPECT_EQ(*c.data, Out("v.bin"));
            EXPECT_EQ(0, UiCount("error"));
        } else {
            EXPECT_FALSE(FileExists(OutPath("v.bin")));
        }
        if (asksAgain) {
            EXPECT_EQ(kStopPasswordCancelled, ctx.stopReason);
            EXPECT_FALSE(FileExists(OutPath("after.txt")));
        } else {
            EXPECT_EQ("after", Out("after.txt"));
            EXPECT_EQ(c.whole ? 0 : 1, ctx.failedEntries);
            if (!c.whole) {
                EXPECT_EQ(1, UiCount("error"));
                for (const std::string& line : Ui().log)
                    if (line.rfind("error", 0) == 0) EXPECT_NE(std::string::npos, line.find("is damaged")) << line;
            }
            EXPECT_EQ("done 1", Ui().log.back());
        }
    }
}

}  // namespace
