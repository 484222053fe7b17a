// The POSIX layer's own parts: its read windows return exactly the file's
// bytes, its path mapping, and what hinges on who the user is. What it
// refuses as the Win32 calls do is the contract of both sides
// (tests/oslayer, os_contract_test.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <filesystem>
#include <string>
#include <vector>

#include "os/os.h"
#include "os/os_posix.h"
#include "os/os_posix_testing.h"
#include "support/zipbuild.h"

namespace {

// Any mix of seeks and reads of a file opened for reading returns exactly the
// file's bytes, whichever window serves them, across window ends, past the
// end of the file and for reads larger than a window.
TEST(OsPosixTest, ReadsThroughTheWindowsReturnTheFilesBytes) {
    ScratchDir scratch;
    std::string path = scratch / "data";
    std::string data(300000, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = (char)(i * 131 + (i >> 9));
    OsFile w = OsCreate(path.c_str());
    ASSERT_GE(w, 0);
    ASSERT_EQ((int32_t)data.size(), OsWrite(w, data.data(), (int32_t)data.size()));
    OsClose(w);

    OsFile f = OsOpenRead(path.c_str());
    ASSERT_GE(f, 0);
    std::mt19937 rng(7);
    // Two places read by turns (as the central directory and the data are),
    // jumps anywhere, and reads of every size up to beyond a window.
    int64_t places[2] = {250000, 1000};
    std::vector<char> buf(140000);
    for (int round = 0; round < 4000; round++) {
        SCOPED_TRACE(round);
        int64_t at;
        int32_t count;
        switch (rng() % 4) {
        case 0:
        case 1: {
            int64_t& p = places[round & 1];
            at = p;
            count = 1 + (int32_t)(rng() % 6000);
            p = (p + count) % (int64_t)data.size();
            break;
        }
        case 2:
            at = (int64_t)(rng() % (data.size() + 100));
            count = 1 + (int32_t)(rng() % 200);
            break;
        default:
            at = (int64_t)(rng() % data.size());
            count = 60000 + (int32_t)(rng() % 80000);
            break;
        }
        ASSERT_EQ(at, OsSeek(f, (int32_t)at, kOsSeekSet));
        int32_t got = OsRead(f, buf.data(), count);
        int64_t expect = std::min<int64_t>(count, std::max<int64_t>(0, (int64_t)data.size() - at));
        ASSERT_EQ(expect, got);
        ASSERT_EQ(0, memcmp(buf.data(), data.data() + at, (size_t)got));
        // The position follows the bytes read.
        ASSERT_EQ(at + got, OsSeek(f, 0, kOsSeekCur));
    }
    OsClose(f);
}

// The program's paths onto the file system: separators turned, a drive
// mapped below the drive root, and a path that does not fit refused whole.
TEST(OsPosixTest, MapsProgramPaths) {
    struct Case {
        const char* root;  // drive root, null: none
        const char* path;
        size_t capacity;
        const char* want;  // null: refused
    };
    const Case cases[] = {
        {nullptr, "\\home\\me\\a.txt", 64, "/home/me/a.txt"},
        {nullptr, "rel\\sub/x", 64, "rel/sub/x"},
        {nullptr, "", 64, "."},
        {nullptr, "C:\\x", 64, nullptr},
        {"/r", "C:\\dest\\a.txt", 64, "/r/C/dest/a.txt"},
        {"/r", "c:rel\\b", 64, "/r/C/rel/b"},
        {"/r", "d:", 64, "/r/D/"},
        {"/r", "C:/a\\b", 64, "/r/C/a/b"},
        {nullptr, "\\abc", 5, "/abc"},   // exactly fits with its NUL
        {nullptr, "\\abcd", 5, nullptr},
        {"/r", "C:\\a", 7, "/r/C/a"},
        {"/r", "C:\\ab", 7, nullptr},
        {"/root", "C:", 5, nullptr},
    };
    for (const Case& c : cases) {
        OsPosixSetDriveRoot(c.root);
        char out[64];
        memset(out, 'z', sizeof out);
        int32_t ok = OsPosixMapPath(c.path, out, c.capacity);
        EXPECT_EQ(c.want != nullptr, ok != 0) << c.path;
        if (c.want && ok) EXPECT_STREQ(c.want, out) << c.path;
        // Nothing is written past the capacity.
        for (size_t i = c.capacity; i < sizeof out; i++) EXPECT_EQ('z', out[i]) << c.path;
    }
    OsPosixSetDriveRoot(nullptr);
}

// The read-only attribute is the owner's to clear. Another user's file
// without write permission carries none: this process could not clear it,
// and whether it may be deleted is the folder's permission, as the Linux
// extractor's users expect (unzip -o replaces such a file too). Run as an
// ordinary user for the while (the superuser may change any mode).
TEST(OsPosixTest, OnlyTheOwnersFileIsReadOnly) {
    if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to act as another user";
    const uid_t other = 65534;   // nobody
    ScratchDir scratch;
    ASSERT_EQ(0, chmod(scratch.path.c_str(), 0777));
    std::string theirs = scratch / "theirs", mine = scratch / "mine";
    WriteFile(theirs, "theirs");
    ASSERT_EQ(0, chmod(theirs.c_str(), 0444));
    ASSERT_EQ(0, seteuid(other));
    WriteFile(mine, "mine");
    int32_t mineAttributes = OsSetAttributes(mine.c_str(), kAttrReadOnly) ? OsGetAttributes(mine.c_str()) : 0;
    int32_t mineDeleted = OsDeleteFile(mine.c_str());
    int32_t theirsAttributes = OsGetAttributes(theirs.c_str());
    int32_t theirsDeleted = OsDeleteFile(theirs.c_str());
    ASSERT_EQ(0, seteuid(0));
    EXPECT_EQ(kAttrArchive | kAttrReadOnly, mineAttributes);
    EXPECT_EQ(0, mineDeleted);
    EXPECT_EQ(kAttrArchive, theirsAttributes);
    EXPECT_EQ(1, theirsDeleted);
    EXPECT_TRUE(FileExists(mine));
    EXPECT_FALSE(FileExists(theirs));
}

// A FIFO where an entry goes, in a folder the user cannot write: with
// --overwrite the FIFO cannot be deleted, and writing over it would send the
// entry's bytes to whoever reads it. The entry fails and the FIFO gets
// nothing (a reader holds it open, so that bytes written would stay in it).
// Run as an ordinary user: the superuser could delete it from the folder.
TEST(OsPosixTest, AFifoIsNeverWrittenOverAsAnOrdinaryUser) {
    const uid_t other = 65534;   // nobody
    ScratchDir scratch;
    ASSERT_EQ(0, chmod(scratch.path.c_str(), 0755));
    std::string out = scratch / "out", fifo = scratch / "out/fifo", exe = scratch / "a.exe";
    ASSERT_EQ(0, mkdir(out.c_str(), 0755));
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
    ASSERT_EQ(0, chmod(fifo.c_str(), 0666));
    WriteFile(exe, BuildSfx(FixtureConfig(), {File("fifo", "the entry's bytes")}));
    ASSERT_EQ(0, chmod(exe.c_str(), 0644));
    ASSERT_EQ(0, chmod(out.c_str(), 0555));
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // A copy in the scratch folder: the checkout may lie in a folder the
    // ordinary user cannot reach.
    const std::string tool = scratch / "sfx-extract";
    std::filesystem::copy_file(SFX_BUILD_DIR "/sfx-extract", tool);
    ASSERT_EQ(0, chmod(tool.c_str(), 0755));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(other) != 0 || setuid(other) != 0)) _exit(99);
        // A TMPDIR of the superuser's own (mode 700) hides the scratch folder.
        if (access(tool.c_str(), X_OK) != 0) _exit(97);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(tool.c_str(), tool.c_str(), "--overwrite", "-q", "-d", out.c_str(), exe.c_str(), (char*)nullptr);
        _exit(98);
    }
    int status = 0;
    for (int i = 0; i < 1000 && waitpid(child, &status, WNOHANG) == 0; i++) usleep(10000);
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        ADD_FAILURE() << "sfx-extract did not end";
    }
    char got[64];
    ssize_t n = read(reader, got, sizeof got);
    close(reader);
    ASSERT_EQ(0, chmod(out.c_str(), 0755));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 97) GTEST_SKIP() << "the ordinary user cannot reach TMPDIR";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status)) << "some entries failed";
    EXPECT_LE(n, 0) << std::string(got, n > 0 ? (size_t)n : 0);
    struct stat st;
    ASSERT_EQ(0, lstat(fifo.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
