// Unwrapping of an encrypted archive body into its temporary file: the password
// loop with its 4-byte test, the decryption in chunks up to the volume's end,
// continuation volumes, a file that has no name once open, and what happens
// when the temporary file cannot be made.
//
// Fixture: a volume file "vol.exe" of 1000 stand-in stub bytes followed by an
// encrypted body written by the builder's EncryptBody; the plaintext begins
// with a local file header signature unless a test says otherwise.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/text.h"
#include "container/container.h"
#include "mksfx/desbody.h"
#include "os/os.h"
#include "os/os_posix_testing.h"
#include "support/ui_script.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const int32_t kStart = 1000; // data start of the fixture volume

Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary);
    f.write((const char*)b.data(), (std::streamsize)b.size());
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Everything volHandle delivers from where it stands.
Bytes ReadHandle(OsFile f) {
    Bytes out;
    uint8_t buf[4096];
    int32_t n;
    while ((n = OsRead(f, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    return out;
}

Bytes Plaintext(size_t size, bool localHeader, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes p(size);
    for (auto& b : p) b = (uint8_t)rng();
    const uint8_t sig[4] = {0x50, 0x4B, 0x03, 0x04};
    if (size >= 4) memcpy(p.data(), sig, 4);
    if (!localHeader && size >= 1) p[0] = 0x51;
    return p;
}

// Path operations of the OS layer go into the same log as the prompts, so a
// test can see their order.
void LogPath(const char* path, const char* op) {
    if (strcmp(op, "delete") == 0 || strcmp(op, "create") == 0) Ui().log.push_back(std::string(op) + " " + path);
}

class UnwrapTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/unwrap_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_NE(getcwd(oldCwd_, sizeof oldCwd_), nullptr);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        ResetContext();
        ResetUi();
        OsPosixFailAt(0);
        openBefore_ = OsPosixOpenFiles();
    }
    void TearDown() override {
        OsPosixFailAt(0);
        OsPosixSetPathHook(nullptr);
        if (ctx.volHandle >= 0) OsClose(ctx.volHandle);
        EXPECT_EQ(OsPosixOpenFiles(), openBefore_);
        ResetContext();
        ResetUi();
        EXPECT_EQ(chdir(oldCwd_), 0);
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }

    // Writes vol.exe with the body encrypted under password (plus trailing
    // bytes, which the format ignores, and bytes beyond the archive's end,
    // as a signature puts them there) and opens it as the current volume.
    void OpenVolume(const Bytes& plain, const char* password, size_t trailing = 0, size_t beyond = 0) {
        Bytes file(kStart, 0x4D);
        Bytes body = EncryptBody(plain.data(), plain.size(), password);
        file.insert(file.end(), body.begin(), body.end());
        file.insert(file.end(), trailing, 0xA7);
        ctx.volEnd = (int32_t)file.size();
        file.insert(file.end(), beyond, 0x5C);
        WriteFile("vol.exe", file);
        ctx.volHandle = OsOpenRead("vol.exe");
        ASSERT_GE(ctx.volHandle, 0);
        ctx.archivePos = kStart;
    }

    std::string dir_;
    char oldCwd_[4096];
    int32_t openBefore_ = 0; // files other code left open
};

TEST_F(UnwrapTest, AsksUntilTheBodyBeginsWithALocalHeader) {
    const std::string cancel = UiScript::kCancel;
    struct Case {
        const char* what;
        std::vector<std::string> answers;
        int32_t result;
        int prompts;
    } cases[] = {
        {"right password", {"secret"}, 1, 1},
        {"wrong, then right", {"wrong", "secret"}, 1, 2},
        {"empty password tried like any other", {"", "secret"}, 1, 2},
        {"cancel", {cancel}, 0, 1},
        {"wrong, then cancel", {"wrong", cancel}, 0, 2},
    };
    Bytes plain = Plaintext(777, true, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetContext();
        ResetUi();
        OpenVolume(plain, "secret");
        for (const std::string& a : c.answers) Ui().passwords.push_back(a);
        OsFile volume = ctx.volHandle;

        EXPECT_EQ(UnwrapEncryptedBody(), c.result);
        EXPECT_EQ(UiCount("password"), c.prompts);
        EXPECT_EQ(Ui().log[0], "password "); // the prompt names no file
        EXPECT_EQ(ctx.bodyBase, kStart);
        // Open or closed, the temporary file has no name.
        EXPECT_FALSE(Exists("temp1.fxe"));
        if (c.result == 1) {
            EXPECT_EQ(ctx.archivePos, 0);
            EXPECT_EQ(ctx.bodyVerified, 1);
            EXPECT_EQ(ctx.cancelFlag, 0);
            EXPECT_EQ(ctx.archivePassword, c.answers.back());
            EXPECT_EQ(ReadHandle(ctx.volHandle), plain);
            EXPECT_EQ(OsPosixOpenFiles(), openBefore_ + 1); // the volume file it replaced is closed
        } else {
            EXPECT_EQ(ctx.cancelFlag, 1);
            EXPECT_EQ(ctx.bodyVerified, 0);
            EXPECT_EQ(ctx.volHandle, volume);
            EXPECT_EQ(ctx.archivePos, kStart);
        }
        if (ctx.volHandle >= 0) OsClose(ctx.volHandle);
        ctx.volHandle = -1;
    }
}

// Every attempt creates its file as a new name and nothing is deleted by
// name: the file of a wrong password went with its handle. A file that is
// there already (a leftover in the current folder, with no temporary folder)
// is no file of this run: it stays as it was, and the run stops after the
// one prompt.
TEST_F(UnwrapTest, CreatesEachAttemptAnewAndDeletesNothing) {
    OpenVolume(Plaintext(300, true, 2), "secret");
    Ui().passwords = {"wrong", "secret"};
    OsPosixSetPathHook(LogPath);
    ASSERT_EQ(UnwrapEncryptedBody(), 1);
    OsPosixSetPathHook(nullptr);
    const std::vector<std::string> expected = {"password ", "create temp1.fxe", "password ", "create temp1.fxe"};
    EXPECT_EQ(Ui().log, expected);
    OsClose(ctx.volHandle);
    ctx.volHandle = -1;

    ResetContext();
    ResetUi();
    WriteFile("temp1.fxe", Bytes(100, 0x33));
    OpenVolume(Plaintext(300, true, 2), "secret");
    Ui().passwords = {"secret", "secret"};
    EXPECT_EQ(UnwrapEncryptedBody(), 0);
    EXPECT_EQ(ctx.stopReason, kStopReadFailed);
    EXPECT_EQ(UiCount("password"), 1);
    EXPECT_EQ(ReadFile("temp1.fxe"), Bytes(100, 0x33));
}

// The decryptor reads 4000 bytes at a time after the 50-byte header; a body
// that fills its last chunk exactly ends with a read of 0 bytes. Bytes beyond
// the archive's end (volEnd) are never taken for blocks.
TEST_F(UnwrapTest, DecryptsBodiesAroundTheChunkSize) {
    const size_t sizes[] = {58, 4049, 4050, 4051, 4058, 8050, 12057};
    for (size_t beyond : {0, 24}) {
        for (size_t total : sizes) {
            SCOPED_TRACE(std::to_string(total) + " and " + std::to_string(beyond) + " beyond");
            // total = 50 + 8 * blocks + trailing
            size_t blocks = (total - 50) / 8, trailing = (total - 50) % 8;
            Bytes plain = Plaintext(8 * (blocks - 1) + 5, true, (uint32_t)total);
            ResetContext();
            ResetUi();
            OpenVolume(plain, "pw", trailing, beyond);
            ASSERT_EQ(ReadFile("vol.exe").size(), kStart + total + beyond);
            Ui().passwords = {"pw"};
            ASSERT_EQ(UnwrapEncryptedBody(), 1);
            EXPECT_EQ(ReadHandle(ctx.volHandle), plain);
            OsClose(ctx.volHandle);
            ctx.volHandle = -1;
        }
    }
}

// A continuation volume uses the first volume's password and is not tested:
// its body usually begins inside an entry.
TEST_F(UnwrapTest, ContinuationVolumeIsNotTestedAgain) {
    Bytes plain = Plaintext(4321, false, 3);
    OpenVolume(plain, "secret");
    ctx.volNumber = 2;
    ctx.bodyVerified = 1;
    strcpy(ctx.archivePassword, "secret");
    EXPECT_EQ(UnwrapEncryptedBody(), 1);
    EXPECT_EQ(UiCount("password"), 0);
    EXPECT_EQ(ctx.archivePos, 0);
    EXPECT_EQ(ctx.bodyBase, kStart);
    EXPECT_EQ(ReadHandle(ctx.volHandle), plain);
    EXPECT_FALSE(Exists("temp2.fxe") || Exists("temp1.fxe"));
}

// Without its temporary file a continuation volume has no plaintext; the
// extraction must stop instead of reading on.
// A temporary file that cannot be made stops the run with its own reason,
// in the first volume after the one prompt (the right password is not asked
// for again and again), in a continuation volume without one.
TEST_F(UnwrapTest, TemporaryFileThatCannotBeMadeStopsTheExtraction) {
    for (int32_t volume : {1, 2}) {
        ResetContext();
        ResetUi();
        std::string temp = "temp" + std::to_string(volume) + ".fxe";
        ASSERT_EQ(mkdir(temp.c_str(), 0755), 0); // in the way: cannot be created or deleted
        OpenVolume(Plaintext(500, true, 4), "secret");
        ctx.volNumber = volume;
        if (volume == 2) {
            ctx.bodyVerified = 1;
            strcpy(ctx.archivePassword, "secret");
        }
        Ui().passwords = {"secret", "secret"};
        EXPECT_EQ(UnwrapEncryptedBody(), 0);
        EXPECT_EQ(UiCount("password"), volume == 1 ? 1 : 0);
        EXPECT_EQ(ctx.walkEnded, 1);
        EXPECT_EQ(ctx.volHandle, -1);
        EXPECT_EQ(ctx.cancelFlag, 1);
        EXPECT_EQ(ctx.stopReason, kStopReadFailed);
        EXPECT_EQ(OsPosixOpenFiles(), openBefore_);
        rmdir(temp.c_str());
    }
}

// Each OS call of an unwrap failing in turn. The first volume then asks
// again and succeeds with the second answer, or stops when the temporary
// file could not be written; a continuation volume either succeeds or stops
// the extraction. Neither ever hands over a wrong body.
TEST_F(UnwrapTest, NoFailedCallHandsOverAWrongBody) {
    Bytes plain = Plaintext(12345, true, 5);
    for (int continuation = 0; continuation < 2; continuation++) {
        SCOPED_TRACE(continuation ? "continuation volume" : "first volume");
        auto prepare = [&] {
            ResetContext();
            ResetUi();
            OpenVolume(plain, "secret");
            if (continuation) {
                ctx.volNumber = 2;
                ctx.bodyVerified = 1;
                strcpy(ctx.archivePassword, "secret");
            }
            Ui().passwords = {"secret", "secret"};
        };
        prepare();
        OsPosixFailAt(0);
        ASSERT_EQ(UnwrapEncryptedBody(), 1);
        int64_t calls = OsPosixCalls();
        OsClose(ctx.volHandle);
        ctx.volHandle = -1;
        for (int64_t n = 1; n <= calls; n++) {
            SCOPED_TRACE(n);
            prepare();
            OsPosixFailAt(n);
            int32_t r = UnwrapEncryptedBody();
            OsPosixFailAt(0);
            if (r == 1) {
                EXPECT_EQ(ctx.archivePos, 0);
                EXPECT_EQ(ReadHandle(ctx.volHandle), plain);
                OsClose(ctx.volHandle);
            } else {
                EXPECT_TRUE(continuation == 1 || ctx.stopReason == kStopReadFailed);
                EXPECT_EQ(ctx.walkEnded, 1);
                EXPECT_EQ(ctx.volHandle, -1);
                EXPECT_EQ(ctx.cancelFlag, 1);
            }
            ctx.volHandle = -1;
            EXPECT_EQ(OsPosixOpenFiles(), openBefore_);
            EXPECT_FALSE(Exists("temp1.fxe") || Exists("temp2.fxe"));
        }
    }
}

// With a temporary folder given, the body goes into a folder this run makes
// there: never the current folder, never a folder that was there before, and
// no file of another's is touched. The folder goes once the body is closed;
// one that cannot be made stops before any prompt.
TEST_F(UnwrapTest, BodyGoesIntoAFolderOfItsOwnInTheTemporaryFolder) {
    ASSERT_EQ(mkdir("tmp", 0700), 0);
    ASSERT_EQ(mkdir("tmp/sfx1", 0700), 0);
    WriteFile("tmp/sfx1/temp1.fxe", Bytes{'t', 'h', 'e', 'i', 'r', 's'});
    WriteFile("temp1.fxe", Bytes{'m', 'i', 'n', 'e'});
    Bytes plain = Plaintext(6000, true, 3);
    OpenVolume(plain, "secret");
    TextCopy(ctx.tempParent, "tmp", kPathSize);
    Ui().passwords = {"wrong", "secret"};
    ASSERT_EQ(UnwrapEncryptedBody(), 1);
    EXPECT_STREQ(ctx.tempFolder, "tmp\\sfx2");
    EXPECT_EQ(ReadHandle(ctx.volHandle), plain);
    EXPECT_FALSE(Exists("tmp/sfx2/temp1.fxe"));
    EXPECT_EQ(ReadFile("temp1.fxe"), (Bytes{'m', 'i', 'n', 'e'}));
    EXPECT_EQ(ReadFile("tmp/sfx1/temp1.fxe"), (Bytes{'t', 'h', 'e', 'i', 'r', 's'}));
    // As on Windows, the folder cannot go while the body is open in it.
    RemoveTempFolder();
    EXPECT_TRUE(Exists("tmp/sfx2"));
    EXPECT_STREQ(ctx.tempFolder, "tmp\\sfx2");
    OsClose(ctx.volHandle);
    ctx.volHandle = -1;
    RemoveTempFolder();
    EXPECT_FALSE(Exists("tmp/sfx2"));
    EXPECT_STREQ(ctx.tempFolder, "");
    EXPECT_TRUE(Exists("tmp/sfx1/temp1.fxe"));
    EXPECT_TRUE(Exists("temp1.fxe"));

    ResetContext();
    ResetUi();
    OpenVolume(plain, "secret");
    TextCopy(ctx.tempParent, "missing\\folder\\", kPathSize);
    Ui().passwords = {"secret"};
    EXPECT_EQ(UnwrapEncryptedBody(), 0);
    EXPECT_EQ(ctx.stopReason, kStopReadFailed);
    EXPECT_EQ(UiCount("password"), 0);
    EXPECT_FALSE(Exists("missing"));
}

} // namespace
