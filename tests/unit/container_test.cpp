// The container (marker, configuration, central directory scan, volume reader
// and volume switch) over the POSIX layer, on self-extractors made by mksfx,
// by Info-ZIP zip with a prefix put in front by hand, and by the in-memory
// builder of tests/support. The stub in front of every fixture is a small
// PE-shaped image whose body holds 0x99 bytes and the ZIP signatures, as a
// real program's constants may.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/text.h"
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

uint32_t Le16(const std::string& s, size_t at) { return (uint8_t)s[at] | ((uint8_t)s[at + 1] << 8); }
uint32_t Le32(const std::string& s, size_t at) { return Le16(s, at) | (Le16(s, at + 2) << 16); }

std::string Mksfx() { return std::string(SFX_BUILD_DIR) + "/mksfx"; }

int RunTool(const std::vector<std::string>& args, const char* cwd = nullptr) {
    pid_t pid = fork();
    if (pid == 0) {
        if (cwd && chdir(cwd) != 0) _exit(126);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Capture(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

class ContainerTest : public CoreSandbox {
protected:
    std::string stub;

    void SetUp() override {
        CoreSandbox::SetUp();
        mkdir((scratch / "in").c_str(), 0755);
        stub = FakeStub(3000);
        WriteFile(scratch / "stub.exe", stub);
        // Volumes are looked for in the current folder first.
        ASSERT_EQ(0, chdir((scratch / "C").c_str()));
    }
    void TearDown() override {
        CoreSandbox::TearDown();
        ctx.volHandle = -1;
    }

    bool HaveMksfx() { return access(Mksfx().c_str(), X_OK) == 0; }

    void Input(const std::map<std::string, std::string>& files) {
        for (const auto& f : files) {
            std::string p = scratch / ("in/" + f.first);
            for (size_t i = p.find('/', scratch.path.size() + 4); i != std::string::npos; i = p.find('/', i + 1))
                mkdir(p.substr(0, i).c_str(), 0755);
            if (f.first.back() != '/') WriteFile(p, f.second);
        }
    }
    // mksfx with the fake stub, output C:\<name> (scratch/C/<name>).
    int Build(std::vector<std::string> opts, const std::string& input = "", const std::string& name = "setup.exe") {
        std::vector<std::string> args = {Mksfx(), "-o", scratch / ("C/" + name), "--stub", scratch / "stub.exe"};
        args.insert(args.end(), opts.begin(), opts.end());
        args.push_back(input.empty() ? scratch / "in" : input);
        return RunTool(args);
    }
    int32_t Load(const char* self = "C:\\setup.exe") {
        TextCopy(ctx.selfPath, self, kPathSize);
        return LoadConfiguration() == kConfigReady;
    }
    // What `probe` finds in a file of these bytes; -2 when it cannot be opened.
    int64_t Probe(const std::string& bytes, OsPos (*probe)(OsFile)) {
        WriteFile(scratch / "C/probe.bin", bytes);
        OsFile f = OsOpenRead("C:\\probe.bin");
        if (f < 0) return -2;
        int64_t found = probe(f);
        OsClose(f);
        return found;
    }
};

#define REQUIRE_MKSFX() \
    if (!HaveMksfx()) GTEST_SKIP() << "mksfx not built"

// --- The stub as built --------------------------------------------------------

TEST(StubImage, HoldsNoMarkerAndLeavesTheVolumeStampFree) {
    std::string s = ReadFile(SFX_STUB_PATH);
    if (s.empty()) GTEST_SKIP() << "no stub at " << SFX_STUB_PATH;
    ASSERT_GT(s.size(), 1024u);
    EXPECT_EQ(std::string::npos, s.find(MarkerBytes()));
    for (int i = kStampNumberOffset; i < kStampEnd; i++) EXPECT_EQ(0, s[i]) << "stamp byte " << i;
    uint32_t pe = Le32(s, 0x3C);
    ASSERT_EQ(0x00004550u, Le32(s, pe));
    uint32_t tableEnd = pe + 24 + Le16(s, pe + 20) + 40 * Le16(s, pe + 6);
    EXPECT_LE(tableEnd, (uint32_t)kStampNumberOffset);
    EXPECT_GE(Le32(s, pe + 24 + 60), (uint32_t)kStampEnd);  // SizeOfHeaders covers the stamp
}

// --- FindMarker -----------------------------------------------------------------

TEST_F(ContainerTest, FindMarkerTakesTheFirstWholeMarker) {
    const std::string marker = MarkerBytes();
    struct Case {
        const char* what;
        std::string file;
        int32_t expected;
    } cases[] = {
        {"behind the stub", stub + marker + "rest", (int32_t)stub.size()},
        {"straddling the 5000-byte chunks", std::string(4996, 'x') + marker, 4996},
        {"at the start of the second chunk", std::string(5000, 'x') + marker, 5000},
        {"after false starts", "MZ" + std::string(3, '\x99') + marker.substr(0, 7) + "x" + marker, 13},
        {"two markers: the first wins", "MZ" + marker + marker, 2},
        {"0x99 among the last 7 bytes", "MZ" + std::string(20, 'x') + marker.substr(0, 7), 0},
        {"no 0x99 at all", std::string(12000, 'y'), 0},
        {"empty file", "", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, Probe(c.file, FindMarker)) << c.what;
}

// --- VolumeDataEnd ---------------------------------------------------------------

// A PE32 header at 0x80 in 1024 bytes, with the certificate entry of its data
// directory set to (table, tableSize), and `appended` bytes behind it.
std::string SignedImage(uint32_t table, uint32_t tableSize, size_t appended, uint16_t magic = 0x10B) {
    std::string s(1024, '\0');
    s[0] = 'M';
    s[1] = 'Z';
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) s[at + i] = (char)(v >> (8 * i));
    };
    put32(0x3C, 0x80);
    put32(0x80, 0x00004550);
    s[0x80 + 24] = (char)(magic & 0xFF);
    s[0x80 + 25] = (char)(magic >> 8);
    put32(0x80 + 152, table);
    put32(0x80 + 156, tableSize);
    return s + std::string(appended, '\x30');
}

TEST_F(ContainerTest, VolumeDataEndStopsBeforeACertificateTableAtTheEnd) {
    std::string built = ReadFile(SFX_STUB_PATH);
    struct Case {
        const char* what;
        std::string file;
        int32_t expected;
    } cases[] = {
        {"a table at the end", SignedImage(1024, 200, 200), 1024},
        {"no table", SignedImage(0, 0, 200), 1224},
        {"bytes behind the table (appended after signing)", SignedImage(1024, 100, 200), 1224},
        {"a table said to run past the end", SignedImage(1024, 300, 200), 1224},
        {"a table said to start past the end", SignedImage(5000, 100, 0), 1024},
        {"a PE32+ header", SignedImage(1024, 200, 200, 0x20B), 1224},
        {"the PE header cut short", SignedImage(1024, 200, 200).substr(0, 0x80 + 100), 0x80 + 100},
        {"no executable at all (a decrypted body)", "PK\3\4" + std::string(3000, 'z'), 3004},
        {"the stub as built, unsigned", built, (int32_t)built.size()},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, Probe(c.file, VolumeDataEnd)) << c.what;
}

// --- LoadConfiguration ----------------------------------------------------------

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

// Why a file cannot be read as a self-extractor, as start-up tells it (a
// box for the bare stub only; the exit code 3, or 4 for a stop): the bare
// stub, no file, a block cut short behind the marker, and an encrypted body
// whose password prompt is cancelled.
TEST_F(ContainerTest, LoadConfigurationSaysWhyItFailed) {
    FixtureConfig encrypted;
    encrypted.flags[3] = 1;
    std::string sfx = BuildSfx(FixtureConfig(), {File("a.txt", "a")});
    struct Case {
        const char* what;
        std::string file;        // empty: none
        ConfigResult want;
    } cases[] = {
        {"the bare stub", stub, kConfigNoArchive},
        {"no file", "", kConfigUnreadable},
        {"cut behind the marker", sfx.substr(0, sfx.find(MarkerBytes()) + kMarkerSize + 2), kConfigUnreadable},
        {"body password cancelled", BuildSfx(encrypted, {File("a.txt", "a")}), kConfigStopped},
    };
    for (const Case& c : cases) {
        ResetContext();
        ResetUi();
        Ui().passwords.assign({"\x01"});
        unlink((scratch / "C/probe.exe").c_str());
        if (!c.file.empty()) WriteFile(scratch / "C/probe.exe", c.file);
        TextCopy(ctx.selfPath, "C:\\probe.exe", kPathSize);
        EXPECT_EQ(c.want, LoadConfiguration()) << c.what;
        EXPECT_EQ(c.want == kConfigStopped, ctx.cancelFlag != 0) << c.what;
        EXPECT_EQ(c.want == kConfigStopped, ctx.volHandle >= 0) << c.what;
        if (ctx.volHandle >= 0) OsClose(ctx.volHandle);
        ctx.volHandle = -1;
    }
}

TEST_F(ContainerTest, LoadConfigurationReadsWhatMksfxWrote) {
    REQUIRE_MKSFX();
    Input({{"a.txt", std::string(3000, 'a')}, {"sub/", ""}, {"sub/b.txt", "bee"}});
    struct Case {
        std::vector<std::string> opts;
        uint8_t flags[2];
        std::string dir, run, title, text;
    } cases[] = {
        {{"--title", "Setup", "--text", "Welcome", "--dir", "C:\\Prog", "--run", "a.txt"},
         {0, 0}, "C:\\Prog", "a.txt", "Setup", "Welcome"},
        {{"--confirm-overwrite", "--unattended"}, {1, 1}, "", "", "", ""},
        {{"--dir", std::string(259, 'd'), "--run", std::string(299, 'r'), "--title", std::string(79, 't'),
          "--text", std::string(999, 'x')},
         {0, 0}, std::string(259, 'd'), std::string(299, 'r'), std::string(79, 't'), std::string(999, 'x')},
        // UTF-8 texts as given, their limits counted in characters (UTF-16 units).
        {{"--dir", Repeat("日", 259), "--run", Repeat("ü", 299), "--title", Repeat("Ω", 79), "--text",
          Repeat("€", 999)},
         {0, 0}, Repeat("日", 259), Repeat("ü", 299), Repeat("Ω", 79), Repeat("€", 999)},
    };
    for (const Case& c : cases) {
        ResetContext();
        ASSERT_EQ(0, Build(c.opts));
        ASSERT_EQ(1, Load());
        std::string file = ReadFile(scratch / "C/setup.exe");
        int32_t a = (int32_t)stub.size() + 16 + (int32_t)(c.dir.size() + c.run.size() + c.title.size() + c.text.size());
        EXPECT_EQ(a, ctx.archivePos);
        EXPECT_EQ("PK\3\4", file.substr(a, 4));
        EXPECT_EQ(c.flags[0], ctx.cfgConfirmOverwrite);
        EXPECT_EQ(c.flags[1], ctx.cfgUnattended);
        EXPECT_EQ(0, ctx.cfgMultiVolume);
        EXPECT_EQ(0, ctx.cfgEncrypted);
        EXPECT_EQ(c.dir, ctx.cfgDefaultDir);
        EXPECT_EQ(c.run, ctx.cfgRunAfter);
        EXPECT_EQ(c.title, ctx.cfgTitle);
        EXPECT_EQ(c.text, ctx.cfgWelcomeText);
        EXPECT_EQ(3, ctx.entryCount);
        EXPECT_EQ(3003, ctx.totalSize);
        OsClose(ctx.volHandle);
        ctx.volHandle = -1;
    }
}

// A folder or program name that fills its buffer to the last byte, with no
// room for the NUL, would be taken cut by one byte and name another file: the
// block is refused. One byte less is the longest name taken. The names are
// written by hand, as a damaged or foreign builder may: mksfx refuses them.
TEST_F(ContainerTest, ConfigurationNameAsLongAsItsBufferIsRefused) {
    struct Case {
        const char* what;
        std::string dir, run;
        int32_t taken;
    } cases[] = {
        {"folder of 259 characters, one byte short of its buffer", Repeat("日", 259), "", 1},
        {"folder filling its buffer", Repeat("日", 259) + "x", "", 0},
        {"program of 299 characters, one byte short of its buffer", "", Repeat("日", 299), 1},
        {"program filling its buffer", "", Repeat("日", 299) + "x", 0},
    };
    static_assert(3 * 259 + 1 == kPathSize && 3 * 299 + 1 == kRunAfterSize, "the cases fill the buffers");
    for (const Case& c : cases) {
        ResetContext();
        FixtureConfig cfg;
        cfg.dir = c.dir;
        cfg.runAfter = c.run;
        WriteFile(scratch / "C/long.exe", BuildSfx(cfg, {File("a.txt", "a")}));
        TextCopy(ctx.selfPath, "C:\\long.exe", kPathSize);
        EXPECT_EQ(c.taken ? kConfigReady : kConfigUnreadable, LoadConfiguration()) << c.what;
        if (c.taken) {
            EXPECT_EQ(c.dir, ctx.cfgDefaultDir) << c.what;
            EXPECT_EQ(c.run, ctx.cfgRunAfter) << c.what;
            OsClose(ctx.volHandle);
        } else {
            EXPECT_EQ(-1, ctx.volHandle) << c.what;
        }
        ctx.volHandle = -1;
    }
}

// --- ScanCentralDirectory -------------------------------------------------------

// Prefix of stub, marker and an empty configuration, as a builder writes it.
std::string Prefix(const std::string& stub) {
    return stub + MarkerBytes() + ConfigBlock(FixtureConfig());
}

TEST_F(ContainerTest, ScanFindsTheDirectoryOfEveryKindOfWriter) {
    REQUIRE_MKSFX();
    Input({{"one.txt", std::string(1000, '1')}, {"two/", ""}, {"two/three.bin", std::string(70000, '\x33')}});
    struct Case {
        std::string what, file;
        int32_t entries;
        int64_t total;
    };
    std::vector<Case> cases;

    ASSERT_EQ(0, Build({}));
    cases.push_back({"mksfx from a folder", ReadFile(scratch / "C/setup.exe"), 3, 71000});

    // Info-ZIP: zip, then the prefix in front, then zip -A to make offsets absolute.
    std::string zipPath = scratch / "iz.zip";
    ASSERT_EQ(0, system(("cd " + scratch.path + "/in && zip -qr " + zipPath + " . && printf 'a comment' | zip -qz " +
                         zipPath).c_str()));
    WriteFile(scratch / "iz.exe", Prefix(stub) + ReadFile(zipPath));
    ASSERT_EQ(0, system(("zip -qA " + scratch.path + "/iz.exe").c_str()));
    cases.push_back({"Info-ZIP with zip -A and a comment", ReadFile(scratch / "iz.exe"), 3, 71000});

    ASSERT_EQ(0, Build({}, zipPath, "fromzip.exe"));
    cases.push_back({"mksfx from a zip with a comment", ReadFile(scratch / "C/fromzip.exe"), 3, 71000});

    std::vector<FixtureEntry> entries(3);
    for (int i = 0; i < 3; i++) {
        entries[i].name = "f" + std::to_string(i);
        entries[i].data = std::string(100 * (i + 1), 'q');
        entries[i].extra = std::string("\xfe\xca\x05\x00", 4) + "extra";
        entries[i].comment = "a file comment " + std::to_string(i);
    }
    FixtureConfig cfg;
    cfg.archiveComment = "archive comment PK";
    cases.push_back({"extra fields and comments", BuildSfx(cfg, entries), 3, 600});

    // An archive comment that holds a whole end record (of another archive,
    // 7 entries) followed by text: the record whose comment ends with the
    // file is the archive's, not the last signature. mksfx copies such an
    // archive and finds the same record.
    std::string foreign(kEndRecordSize, '\0');
    WriteEndRecord((uint8_t*)&foreign[0], 7, 7 * kCentralHeaderSize, 0, 0);
    FixtureConfig quoting;
    quoting.archiveComment = "the end of old.zip: " + foreign + " (quoted)";
    cases.push_back({"a comment that quotes an end record", BuildSfx(quoting, entries), 3, 600});
    WriteFile(scratch / "quoting.zip", BuildZip(entries, 0, quoting.archiveComment));
    ASSERT_EQ(0, Build({}, scratch / "quoting.zip", "quoting.exe"));
    cases.push_back({"mksfx from a zip whose comment quotes an end record", ReadFile(scratch / "C/quoting.exe"), 3, 600});
    // Bytes behind the archive (no comment reaches the end): the record
    // nearest to the end is taken, as before.
    cases.push_back({"bytes behind the archive", BuildSfx(cfg, entries) + std::string(300, 'z'), 3, 600});

    // Declared sizes of 2 GiB and more are summed unsigned, in 64 bits:
    // never "3 entries, 4 bytes" nor 0 bytes.
    for (std::vector<uint32_t> sizes : {std::vector<uint32_t>{0x80000000u, 0x80000000u, 4}, {0x80000000u}}) {
        std::vector<FixtureEntry> big;
        for (size_t i = 0; i < sizes.size(); i++) big.push_back(File("big" + std::to_string(i), "b"));
        std::string file = BuildSfx(FixtureConfig(), big);
        size_t at = file.find(std::string("PK\x01\x02", 4));
        for (uint32_t size : sizes) {
            for (int k = 0; k < 4; k++) file[at + 24 + k] = (char)(size >> (8 * k));
            at = file.find(std::string("PK\x01\x02", 4), at + 1);
        }
        int64_t sum = 0;
        for (uint32_t size : sizes) sum += size;
        cases.push_back({"declared sizes of 2 GiB and more", file, (int32_t)sizes.size(), sum});
    }

    // More entries than the end record counts: 65,535 of a writer without
    // ZIP64 records (the field holds 0xFFFF), and 70,000 behind a ZIP64 end
    // record whose count the end record marks.
    for (uint32_t n : {65535u, 70000u}) {
        std::vector<FixtureEntry> many;
        for (uint32_t i = 0; i < n; i++) many.push_back(File("f" + std::to_string(i), i % 1000 ? "" : "x"));
        Zip64Fixture z;
        z.markCount = true;
        z.endRecord = n > 65535;
        cases.push_back({std::to_string(n) + " entries", BuildSfx(FixtureConfig(), many, z), (int32_t)n, (int32_t)((n + 999) / 1000)});
    }

    for (const Case& c : cases) {
        ResetContext();
        WriteFile(scratch / "C/scan.exe", c.file);
        ASSERT_EQ(1, Load("C:\\scan.exe")) << c.what;
        EXPECT_EQ(c.entries, ctx.entryCount) << c.what;
        EXPECT_EQ(c.total, ctx.totalSize) << c.what;
        EXPECT_EQ((int32_t)c.file.size(), ctx.volEnd) << c.what;
        EXPECT_EQ(0, ctx.archiveDamaged) << c.what;
        // The first central header, found from the end record's absolute offset.
        ASSERT_GT(ctx.cdOffset, 0) << c.what;
        EXPECT_EQ("PK\1\2", c.file.substr(ctx.cdOffset, 4)) << c.what;
        EXPECT_EQ(ctx.archivePos, (int32_t)Le32(c.file, ctx.cdOffset + 42)) << c.what;
        OsClose(ctx.volHandle);
        ctx.volHandle = -1;
    }
}

TEST_F(ContainerTest, ScanOfAnArchiveWithoutEndRecordReportsNoEntries) {
    REQUIRE_MKSFX();
    Input({{"a.txt", "aaaa"}});
    ASSERT_EQ(0, Build({}));
    std::string file = ReadFile(scratch / "C/setup.exe");
    size_t end = file.rfind("PK\5\6");
    ASSERT_NE(std::string::npos, end);
    // The stub's own image holds "PK\5\6"; it must not be taken for the record.
    WriteFile(scratch / "C/setup.exe", file.substr(0, end));
    ASSERT_EQ(1, Load());
    EXPECT_EQ(0, ctx.entryCount);
    EXPECT_EQ(0, ctx.totalSize);
    EXPECT_EQ(0, ctx.cdOffset);
    EXPECT_EQ(1, ctx.archiveDamaged);
}

TEST_F(ContainerTest, EncryptedBodyIsUnwrappedAndOffsetsReducedByTheArchiveStart) {
    REQUIRE_MKSFX();
    Input({{"a.txt", std::string(5000, 'a')}, {"b.txt", "bbb"}});
    ASSERT_EQ(0, Build({"--password", "secret"}));
    Ui().passwords = {"wrong", "secret"};
    ASSERT_EQ(1, Load());
    EXPECT_EQ(2, UiCount("password"));
    EXPECT_EQ(1, ctx.cfgEncrypted);
    EXPECT_EQ((int32_t)stub.size() + 16, ctx.bodyBase);
    EXPECT_EQ(2, ctx.entryCount);
    EXPECT_EQ(5003, ctx.totalSize);
    // The plaintext is read through the handle: its file has no name.
    struct stat st;
    EXPECT_NE(0, stat((scratch / "C/temp1.fxe").c_str(), &st));
    std::string plain;
    char buf[4096];
    int32_t n;
    ASSERT_EQ(0, OsSeek(ctx.volHandle, 0, kOsSeekSet));
    while ((n = OsRead(ctx.volHandle, buf, sizeof buf)) > 0) plain.append(buf, (size_t)n);
    ASSERT_GT(plain.size(), 100u);
    EXPECT_EQ("PK\1\2", plain.substr(ctx.cdOffset, 4));
    EXPECT_EQ(0u, Le32(plain, ctx.cdOffset + 42) - ctx.bodyBase);
    OsClose(ctx.volHandle);
    ctx.volHandle = -1;
}

// What the central directory says, read through the container, against the
// listing of Info-ZIP's unzip -Z.
TEST_F(ContainerTest, ListingMatchesUnzip) {
    REQUIRE_MKSFX();
    Input({{"readme.txt", std::string(4000, 'r')}, {"docs/", ""}, {"docs/guide.txt", "guide"},
           {"docs/empty.txt", ""}, {"z.bin", std::string(123, '\x7f')}});
    ASSERT_EQ(0, Build({}));
    ASSERT_EQ(1, Load());
    std::map<std::string, std::string> native;
    int32_t q = ctx.cdOffset;
    for (int32_t i = 0; i < ctx.entryCount; i++) {
        uint8_t h[46];
        ASSERT_GE(OsSeek(ctx.volHandle, q, kOsSeekSet), 0);
        ASSERT_EQ(46, OsRead(ctx.volHandle, h, 46));
        char name[300] = {0};
        uint32_t nameLen = Get16(h + kCenNameLen);
        ASSERT_LT(nameLen, sizeof name);
        ASSERT_EQ((int32_t)nameLen, OsRead(ctx.volHandle, name, (int32_t)nameLen));
        uint32_t time = Get16(h + kCenTime), date = Get16(h + kCenDate);
        char line[400];
        snprintf(line, sizeof line, "%u %04u%02u%02u.%02u%02u%02u", Get32(h + kCenSize), (date >> 9) + 1980,
                 (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
        native[name] = line;
        q += 46 + nameLen + Get16(h + kCenExtraLen) + Get16(h + kCenCommentLen);
    }
    // unzip -Z -T: permissions version fs size type method yyyymmdd.hhmmss name
    std::map<std::string, std::string> listed;
    std::string out = Capture("unzip -Z -T " + scratch.path + "/C/setup.exe");
    size_t pos = 0;
    while (pos < out.size()) {
        size_t eol = out.find('\n', pos);
        std::string l = out.substr(pos, eol - pos);
        pos = eol == std::string::npos ? out.size() : eol + 1;
        char perm[32], ver[16], fs[16], type[16], method[16], stamp[32], name[300];
        unsigned size;
        if (sscanf(l.c_str(), "%31s %15s %15s %u %15s %15s %31s %299[^\n]", perm, ver, fs, &size, type, method,
                   stamp, name) == 8 && (perm[0] == '-' || perm[0] == 'd'))
            listed[name] = std::to_string(size) + " " + stamp;
    }
    EXPECT_EQ(5u, listed.size());
    EXPECT_EQ(listed, native);
}

// --- Volumes --------------------------------------------------------------------

struct Found {
    int32_t volume, pos;
    std::string name, data;
};

// Walks a split set as the streaming mode does: the scan for each local
// header, the data read with ReadArchiveBytes (taking over the split entry
// size when the read runs into a continuation volume), and the position past
// the entry from which the next scan starts.
std::vector<Found> WalkSet() {
    std::vector<Found> found;
    for (int guard = 0; guard < 100; guard++) {
        FindNextLocalHeader();
        if (ctx.walkEnded) break;
        uint8_t h[30];
        char name[300] = {0};
        OsSeek(ctx.volHandle, ctx.archivePos, kOsSeekSet);
        if (OsRead(ctx.volHandle, h, 30) != 30) break;
        uint32_t nameLen = Get16(h + kLocNameLen);
        if (nameLen >= sizeof name || OsRead(ctx.volHandle, name, (int32_t)nameLen) != (int32_t)nameLen) break;
        Found f{ctx.volNumber, (int32_t)ctx.archivePos, name, ""};
        ctx.archivePos += 30 + nameLen + Get16(h + kLocExtraLen);
        ctx.splitEntrySize = ctx.splitRemainder = 0;
        int32_t comp = (int32_t)Get32(h + kLocCompSize), size = (int32_t)Get32(h + kLocSize);
        int32_t left = (comp != 0 || size == 0) ? comp : kUnknownEntryLength, got = 0;
        OsSeek(ctx.volHandle, ctx.archivePos, kOsSeekSet);
        while (left > 0) {
            uint8_t buf[kInBufferSize];
            int32_t n = ReadArchiveBytes(buf, left < kInBufferSize ? left : kInBufferSize);
            if (n <= 0) return found;
            if (ctx.splitEntrySize) {
                // The first read on a continuation volume was asked for before
                // the length was known: only the entry's bytes of it count.
                ctx.splitRemainder = ctx.splitEntrySize - got;
                left = ctx.splitRemainder;
                if (n > left) n = left;
                ctx.splitEntrySize = 0;
            }
            f.data.append((const char*)buf, n);
            left -= n;
            got += n;
        }
        ctx.archivePos += ctx.splitRemainder ? ctx.splitRemainder : comp;
        found.push_back(f);
    }
    return found;
}

TEST_F(ContainerTest, SplitSetsReadBackAcrossEveryKindOfBoundary) {
    REQUIRE_MKSFX();
    // Stored entries of known sizes (names of 5 characters: headers of 35
    // bytes). Stream: a at 0, data 35..135; b at 135, data 170..270; c at
    // 270, data 305..605; then the central directory.
    Input({{"a.bin", std::string(100, 'a')}, {"b.bin", std::string(100, 'b')}, {"c.bin", std::string(300, 'c')}});
    const int32_t s = (int32_t)stub.size(), first = s + 16, next = s + 12;
    struct Case {
        const char* what;
        int32_t limit;
        std::vector<std::pair<int32_t, int32_t>> headers;  // volume, offset in the volume
    } cases[] = {
        // a ends exactly at the end of volume 1; b on volume 2 leaves 4 bytes,
        // too few for c's header; c runs from volume 3 over into 4 and 5.
        {"data ends at a volume's end", first + 135, {{1, first}, {2, next}, {3, next}}},
        // a's data runs 1 byte into volume 2 (split entry size 100); a stored
        // entry that runs over ends its volume, so b starts volume 3.
        {"inside data by one byte", first + 134, {{1, first}, {3, next}, {4, next}}},
        // 35 bytes are left behind a: b's header would fit, but not with a data
        // byte, so b starts volume 2; c's header follows b there and its data
        // runs over.
        {"between entries with slack", first + 170, {{1, first}, {2, next}, {2, next + 135}}},
    };
    for (const Case& c : cases) {
        ResetContext();
        system(("rm -f " + scratch.path + "/C/*.exe").c_str());
        ASSERT_EQ(0, Build({"--store", "--split", std::to_string(c.limit)})) << c.what;
        ASSERT_EQ(1, Load()) << c.what;
        EXPECT_EQ(1, ctx.cfgMultiVolume);
        EXPECT_EQ(1, ctx.moreVolumes);
        std::vector<Found> got = WalkSet();
        ASSERT_EQ(3u, got.size()) << c.what;
        const char* names[] = {"a.bin", "b.bin", "c.bin"};
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(names[i], got[i].name) << c.what;
            EXPECT_EQ(std::string(i == 2 ? 300 : 100, names[i][0]), got[i].data) << c.what << " " << names[i];
            EXPECT_EQ(c.headers[i].first, got[i].volume) << c.what << " " << names[i];
            EXPECT_EQ(c.headers[i].second, got[i].pos) << c.what << " " << names[i];
        }
        EXPECT_EQ(1, ctx.walkEnded);
        EXPECT_EQ(0, UiCount("part")) << "every volume is found without asking";
        if (ctx.volHandle >= 0) OsClose(ctx.volHandle);
        ctx.volHandle = -1;

        // The same set through the whole extraction.
        ResetContext();
        ASSERT_EQ(1, Load()) << c.what;
        TextCopy(ctx.destDir, "C:\\out", kPathSize);
        CreateFolderTree(ctx.destDir);
        ExtractAll();
        EXPECT_EQ(0, ctx.cancelFlag) << c.what;
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(std::string(i == 2 ? 300 : 100, names[i][0]), ReadFile(scratch / (std::string("C/out/") + names[i])))
                << c.what << ": extracted " << names[i];
        system(("rm -rf " + scratch.path + "/C/out").c_str());
    }
}

// A local file header as the streaming mode reads it (stored, attribute 0x20).
std::string LocalHeader(const std::string& name, uint32_t comp, uint32_t size, uint32_t crc) {
    std::string h = "PK\3\4";
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; i++) h += (char)(v >> (8 * i));
    };
    put(10, 2);
    put(0x2000, 2);
    put(0, 2);
    put(0x6000, 2);
    put(0x5A21, 2);
    put(crc, 4);
    put(comp, 4);
    put(size, 4);
    put((uint32_t)name.size(), 2);
    put(0, 2);
    return h + name;
}

// A stored entry whose data runs 1 byte into volume 2, with the next entry
// behind it on that volume. The first read on volume 2 is asked for before
// the entry's length is known and brings the next entry's bytes along; only
// the entry's own byte belongs to its file.
TEST_F(ContainerTest, StoredEntryRunningOverEndsAtItsSplitEntrySize) {
    const std::string marker = MarkerBytes();
    std::string a(100, 'a'), b(100, 'b');
    std::string v1 = Stamped(stub, 1, 1) + marker + std::string("\0\0\1\0", 4) + std::string(4, '\0') +
                     LocalHeader("a.bin", 0, 100, Crc32(a)) + a.substr(0, 99);
    std::string v2 = Stamped(stub, 2, 0) + marker + std::string("\x64\0\0\0", 4) + a.substr(99) +
                     LocalHeader("b.bin", 100, 100, Crc32(b)) + b;
    WriteFile(scratch / "C/setup.exe", v1);
    WriteFile(scratch / "C/setup2.exe", v2);
    ASSERT_EQ(1, Load());
    TextCopy(ctx.destDir, "C:\\out", kPathSize);
    CreateFolderTree(ctx.destDir);
    ExtractAll();
    EXPECT_EQ(0, ctx.cancelFlag);
    EXPECT_EQ(a, ReadFile(scratch / "C/out/a.bin"));
    EXPECT_EQ(b, ReadFile(scratch / "C/out/b.bin"));
}

TEST_F(ContainerTest, SwitchVolumeOpensTheNextByStampAndReadsNeverSpanTwo) {
    REQUIRE_MKSFX();
    Input({{"big.bin", std::string(2500, 'B')}});
    const int32_t limit = (int32_t)stub.size() + 1000;
    ASSERT_EQ(0, Build({"--store", "--split", std::to_string(limit)}));
    // A decoy that matches the name pattern but carries another number.
    WriteFile(scratch / "C/setup-decoy.exe", ReadFile(scratch / "C/setup-3.exe"));
    ASSERT_EQ(1, Load());
    FindNextLocalHeader();
    ASSERT_EQ((int32_t)stub.size() + 16, ctx.archivePos);
    OsSeek(ctx.volHandle, ctx.archivePos + 30 + 7, kOsSeekSet);
    std::vector<int32_t> reads;
    std::vector<int32_t> volumes;
    int32_t total = 0, splitSeen = 0;
    for (;;) {
        uint8_t buf[kInBufferSize];
        int32_t n = ReadArchiveBytes(buf, kInBufferSize);
        if (n <= 0) break;
        if (ctx.splitEntrySize) splitSeen = ctx.splitEntrySize;
        ctx.splitEntrySize = 0;
        reads.push_back(n);
        volumes.push_back(ctx.volNumber);
        total += n;
        // Each read ends at the end of its volume: the next one switches.
        EXPECT_EQ(ctx.volEnd, OsSeek(ctx.volHandle, 0, kOsSeekCur));
    }
    EXPECT_EQ(2500, splitSeen);
    ASSERT_GE(volumes.size(), 3u);
    for (size_t i = 0; i < volumes.size(); i++) EXPECT_EQ((int32_t)i + 1, volumes[i]);
    EXPECT_EQ(0, ctx.moreVolumes);
    EXPECT_GT(total, 2500);            // the data and the central directory behind it
}

// A signer appends its certificate table to each volume and names it in the
// PE header: the reads of a volume stop where its archive bytes end, and the
// next volume takes over there, for stored data running over as for the
// scan of the next header. The table holds a local header signature, which
// must not be taken for an entry either.
TEST_F(ContainerTest, SignedVolumesAreReadUpToTheirCertificateTable) {
    REQUIRE_MKSFX();
    std::string big;
    for (int i = 0; i < 2500; i++) big += (char)('A' + i % 23);
    Input({{"big.bin", big}, {"small.txt", "small"}});
    ASSERT_EQ(0, Build({"--store", "--split", std::to_string(stub.size() + 1000)}));
    const std::string table = "PK\3\4" + std::string(60, '\x5c');
    int volumes = 0;
    for (int n = 1;; n++) {
        std::string path = scratch / (n == 1 ? std::string("C/setup.exe") : "C/setup-" + std::to_string(n) + ".exe");
        if (!FileExists(path)) break;
        std::string v = ReadFile(path);
        uint32_t pe = Le32(v, 0x3C), at = (uint32_t)v.size(), size = (uint32_t)table.size();
        for (int k = 0; k < 4; k++) {
            v[pe + 152 + k] = (char)(at >> (8 * k));
            v[pe + 156 + k] = (char)(size >> (8 * k));
        }
        WriteFile(path, v + table);
        volumes++;
    }
    ASSERT_GE(volumes, 3);
    ASSERT_EQ(1, Load());
    TextCopy(ctx.destDir, "C:\\out", kPathSize);
    CreateFolderTree(ctx.destDir);
    ExtractAll();
    EXPECT_EQ(0, ctx.cancelFlag) << "stop " << ctx.stopReason << " on volume " << ctx.volNumber;
    EXPECT_EQ(0, ctx.failedEntries);
    EXPECT_EQ(big, ReadFile(scratch / "C/out/big.bin"));
    EXPECT_EQ("small", ReadFile(scratch / "C/out/small.txt"));
}

// A set whose volumes were renamed (setup-partN.exe: only the name pattern
// finds them) costs one listing of the folder and a stamp read per file, not
// a listing per volume (N^2/2 opens). What the listing remembered is checked
// again: two volumes that exchange names after it, and a volume that comes
// only after it (under a name of its own), are still found, each by a fresh
// listing.
namespace renamed {
int opens = 0, listings = 0, part3Opens = 0;
std::string folder, change;
void Hook(const char* path, const char* op) {
    std::string p = path;
    if (std::string(op) == "list") listings++;
    if (std::string(op) != "open") return;
    opens++;
    // The second open of part 3 is the one that takes it as volume 3, after
    // the listing that the switch to volume 2 made.
    if (p != folder + "/setup-part3.exe" || ++part3Opens != 2) return;
    if (change == "exchanged") {
        rename((folder + "/setup-part5.exe").c_str(), (folder + "/x.tmp").c_str());
        rename((folder + "/setup-part6.exe").c_str(), (folder + "/setup-part5.exe").c_str());
        rename((folder + "/x.tmp").c_str(), (folder + "/setup-part6.exe").c_str());
    } else if (change == "came later") {
        rename((folder + "/../away.exe").c_str(), (folder + "/setup-late.exe").c_str());
    }
}
}  // namespace renamed

TEST_F(ContainerTest, RenamedVolumesCostOneListingAndAStampReadEach) {
    REQUIRE_MKSFX();
    std::string data;
    for (int i = 0; i < 30000; i++) data += (char)('a' + (i * 7 + i / 13) % 26);
    Input({{"big.bin", data}});
    const char* changes[] = {"", "exchanged", "came later"};
    for (int k = 0; k < 3; k++) {
        const std::string change = changes[k], folder = scratch / ("C/set" + std::to_string(k));
        SCOPED_TRACE(change);
        ResetContext();
        ResetUi();
        // A folder of its own per case: the search remembers its places for
        // the whole process.
        mkdir(folder.c_str(), 0755);
        ASSERT_EQ(0, Build({"--store", "--split", std::to_string(stub.size() + 1000)}, "",
                           "set" + std::to_string(k) + "/setup.exe"));
        int volumes = 1;
        for (; FileExists(folder + "/setup-" + std::to_string(volumes + 1) + ".exe"); volumes++)
            ASSERT_EQ(0, rename((folder + "/setup-" + std::to_string(volumes + 1) + ".exe").c_str(),
                                (folder + "/setup-part" + std::to_string(volumes + 1) + ".exe").c_str()));
        ASSERT_GE(volumes, 25);
        if (change == "came later")
            ASSERT_EQ(0, rename((folder + "/setup-part5.exe").c_str(), (folder + "/../away.exe").c_str()));
        renamed::opens = renamed::listings = renamed::part3Opens = 0;
        renamed::folder = folder;
        renamed::change = change;
        ASSERT_EQ(1, Load(("C:\\set" + std::to_string(k) + "\\setup.exe").c_str()));
        TextCopy(ctx.destDir, ("C:\\out" + std::to_string(k)).c_str(), kPathSize);
        CreateFolderTree(ctx.destDir);
        // The current folder holds no volume: only the first volume's folder
        // finds them, and only when it is listed again after the change.
        ASSERT_EQ(0, chdir(scratch.path.c_str()));
        OsPosixSetPathHook(renamed::Hook);
        ExtractAll();
        OsPosixSetPathHook(nullptr);
        EXPECT_EQ(0, ctx.cancelFlag) << "stop " << ctx.stopReason << " on volume " << ctx.volNumber;
        EXPECT_EQ(0, UiCount("part"));
        EXPECT_TRUE(data == ReadFile(scratch / ("C/out" + std::to_string(k) + "/big.bin")));
        EXPECT_GE(renamed::part3Opens, 2);   // the change was made
        if (!change.empty()) continue;
        // Per volume: the builder's name tried, the listing's open, the open
        // that takes it.
        EXPECT_LE(renamed::opens, 3 * volumes + 5);
        EXPECT_LE(renamed::listings, 2);
    }
}

// A bare name typed at the part prompt is looked for in the current folder.
// The later parts are renamed so that no search by the first volume's name
// finds them, and moved into the current folder away from the first one.
TEST_F(ContainerTest, BareNameAtThePartPromptIsFoundInTheCurrentFolder) {
    REQUIRE_MKSFX();
    Input({{"big.bin", std::string(2500, 'B')}});
    ASSERT_EQ(0, Build({"--store", "--split", std::to_string(stub.size() + 1000)}));
    mkdir((scratch / "C/parts").c_str(), 0755);
    std::deque<std::string> typed;
    for (int n = 2; FileExists(scratch / ("C/setup-" + std::to_string(n) + ".exe")); n++) {
        std::string part = "part-" + std::to_string(n) + ".exe";
        ASSERT_EQ(0, rename((scratch / ("C/setup-" + std::to_string(n) + ".exe")).c_str(),
                            (scratch / ("C/parts/" + part)).c_str()));
        typed.push_back(part);
    }
    ASSERT_GE(typed.size(), 2u);
    ASSERT_EQ(0, chdir((scratch / "C/parts").c_str()));
    Ui().partLocations = typed;
    ASSERT_EQ(1, Load());
    TextCopy(ctx.destDir, "C:\\out", kPathSize);
    CreateFolderTree(ctx.destDir);
    ExtractAll();
    EXPECT_EQ(0, ctx.cancelFlag);
    EXPECT_EQ((int)typed.size(), UiCount("part"));
    EXPECT_EQ(std::string(2500, 'B'), ReadFile(scratch / "C/out/big.bin"));
}

// The whole extraction over a split set made by mksfx, with Deflate, entry
// encryption and an encrypted body: what the self-extractor writes is the
// input folder.
TEST_F(ContainerTest, ExtractAllRestoresTheFolderFromASplitSet) {
    REQUIRE_MKSFX();
    std::string noise;
    for (int i = 0; i < 7000; i++) noise += (char)((i * 7919 + (i >> 3)) & 0xFF);
    std::map<std::string, std::string> files = {
        {"readme.txt", std::string(3000, 'r') + "PK\3\4" + std::string(100, 'r')},
        {"data/noise.bin", noise}, {"data/", ""}, {"empty/", ""}, {"zero.txt", ""}, {"z.txt", "last"}};
    Input(files);
    struct Case {
        std::vector<std::string> opts;
        std::vector<std::string> passwords;
    } cases[] = {
        {{"--split", std::to_string(stub.size() + 900)}, {}},
        {{"--store", "--split", std::to_string(stub.size() + 1300), "--entry-password", "pw"}, {"pw"}},
        {{"--split", std::to_string(stub.size() + 1500), "--password", "body", "--entry-password", "pw"},
         {"body", "pw"}},
        // A password beyond ASCII opens volume 1 in its second form (UTF-8,
        // as mksfx keys it); every continuation volume takes that form too.
        {{"--split", std::to_string(stub.size() + 600), "--password", "Müller99"}, {"Müller99"}},
    };
    for (const Case& c : cases) {
        ResetContext();
        ResetUi();
        system(("rm -rf " + scratch.path + "/C/*").c_str());
        ASSERT_EQ(0, Build(c.opts));
        Ui().passwords.assign(c.passwords.begin(), c.passwords.end());
        ASSERT_EQ(1, Load()) << c.opts[0];
        TextCopy(ctx.destDir, "C:\\out", kPathSize);
        CreateFolderTree(ctx.destDir);
        ExtractAll();
        EXPECT_EQ(0, ctx.cancelFlag) << c.opts[0];
        for (const auto& f : files) {
            std::string p = scratch / ("C/out/" + f.first);
            if (f.first.back() == '/') {
                struct stat st;
                EXPECT_TRUE(stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << f.first;
            } else {
                EXPECT_EQ(f.second, ReadFile(p)) << f.first << " with " << c.opts[0];
            }
        }
        EXPECT_FALSE(FileExists(scratch / "C/temp1.fxe"));
        EXPECT_FALSE(FileExists(scratch / "C/temp2.fxe"));
    }
}

// The end of a set: the entries the walk handled are compared with the set's
// central directory. A volume of the same set in the wrong place (a copy of
// volume 2 renumbered as 3: same set identity, so the search takes it), an
// entry the directory names otherwise, and the same in an encrypted set
// (whose earlier volumes' bodies are decrypted again to read a directory
// that begins there) end as a damaged archive; a sound set and one whose
// last volume holds no end record (nothing to compare with) do not.
TEST_F(ContainerTest, EndOfSetCheckComparesTheEntriesWithTheSetsDirectory) {
    REQUIRE_MKSFX();
    Input({{"a.bin", std::string(100, 'a')}, {"b.bin", std::string(100, 'b')}, {"c.bin", std::string(300, 'c')}});
    // a on volume 1, b on 2, c from 3 over 4 and 5, the directory behind it.
    const std::string split = std::to_string(stub.size() + 16 + 135);
    auto renumbered = [](const std::string& dir) {
        std::string v2 = ReadFile(dir + "/setup-2.exe");
        v2[kStampNumberOffset] = 3;
        WriteFile(dir + "/setup-3.exe", v2);
    };
    // The last volume: setup-N.exe with the highest N.
    auto lastVolume = [](const std::string& dir) {
        int n = 1;
        while (FileExists(dir + "/setup-" + std::to_string(n + 1) + ".exe")) n++;
        return dir + "/setup-" + std::to_string(n) + ".exe";
    };
    auto renamed = [&](const std::string& dir) {
        std::string last = ReadFile(lastVolume(dir));
        size_t at = last.rfind("c.bin");
        ASSERT_NE(std::string::npos, at);
        last[at] = 'C';
        WriteFile(lastVolume(dir), last);
    };
    auto noEndRecord = [&](const std::string& dir) {
        std::string last = ReadFile(lastVolume(dir));
        size_t at = last.rfind("PK\5\6");
        ASSERT_NE(std::string::npos, at);
        last[at + 3] = 7;
        WriteFile(lastVolume(dir), last);
    };
    struct Case {
        const char* what;
        std::vector<std::string> opts;
        std::function<void(const std::string&)> change;
        SetCheck want;
    } cases[] = {
        {"sound", {"--store"}, nullptr, kSetWhole},
        {"volume 3 a renumbered copy of volume 2", {"--store"}, renumbered, kSetEntryDiffers},
        {"a name changed in the directory", {"--store"}, renamed, kSetEntryDiffers},
        {"no end record", {"--store"}, noEndRecord, kSetUnchecked},
        {"encrypted, sound", {"--store", "--password", "pw"}, nullptr, kSetWhole},
        // Its volume 2 holds only data of b: the walk finds fewer entries.
        {"encrypted, volume 3 a renumbered copy of volume 2", {"--store", "--password", "pw"}, renumbered,
         kSetEntryMissing},
    };
    for (const Case& c : cases) {
        ResetContext();
        ResetUi();
        system(("rm -rf " + scratch.path + "/C/*").c_str());
        std::vector<std::string> opts = c.opts;
        opts.insert(opts.end(), {"--split", split});
        ASSERT_EQ(0, Build(opts)) << c.what;
        ASSERT_TRUE(FileExists(scratch / "C/setup-4.exe")) << c.what;
        if (c.change) c.change(scratch / "C");
        Ui().passwords.assign({"pw"});
        ASSERT_EQ(1, Load()) << c.what;
        ctx.cfgConfirmOverwrite = 0;
        TextCopy(ctx.destDir, "C:\\out", kPathSize);
        CreateFolderTree(ctx.destDir);
        ExtractAll();
        EXPECT_EQ(c.want, ctx.setCheck) << c.what;
        bool damaged = c.want > kSetUnchecked;
        EXPECT_EQ(damaged, ctx.archiveDamaged != 0) << c.what;
        EXPECT_EQ(damaged ? kStopDamagedArchive : kStopNone, ctx.stopReason) << c.what;
        EXPECT_EQ(0, UiCount("part")) << c.what << ": the check asks for no volume";
        EXPECT_EQ(nullptr, ctx.setEntries);
        EXPECT_EQ(-1, ctx.volHandle);
        EXPECT_EQ("", Capture("ls " + scratch.path + "/C | grep -v -e ^setup -e ^out$")) << c.what << ": left behind";
    }
}

}  // namespace

// The pattern of the volume search, cut back to whole UTF-8 characters: a
// pattern cut inside one matches no name on Windows (natively it still
// matches bytewise, so the Wine case split_sets_found shows the fault).
TEST(VolumeNames, PatternKeepsWholeCharacters) {
    const struct {
        const char* name;
        const char* pattern;
    } cases[] = {
        {"setup.exe", "setu*.exe"},
        {"Café.exe", "Caf*.exe"},                   // é would be cut after its first byte
        {"日本.exe", "日*.exe"},
        {"ab.exe", "ab*.exe"},
        {"abcdéxyz", "abcd*éxyz"},                  // the last 4 bytes start inside é: taken whole
        {".exe", ""},                               // 4 bytes or fewer: no pattern
    };
    for (const auto& c : cases) {
        char out[kPathSize] = "";
        EXPECT_EQ(c.pattern[0] != 0, VolumePattern(c.name, out)) << c.name;
        if (c.pattern[0]) EXPECT_STREQ(c.pattern, out) << c.name;
    }
    char expected[kPathSize];
    ExpectedVolumeName("Café.exe", 12, expected);
    EXPECT_STREQ("Café-12.exe", expected);
}
