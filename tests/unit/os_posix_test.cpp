// The POSIX layer: its read windows return exactly the file's bytes, and its
// calls by name refuse what the Win32 calls they stand for refuse.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>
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

// One thing standing in the current folder before or after a call: a file
// ('f'), a read-only file ('r', the layer's read-only attribute: no write
// permission for the owner), a folder ('d'), or nothing ('-').
struct Node {
    char kind;
    const char* name;
    const char* text;
};

void Make(const Node& n) {
    if (n.kind == 'd') {
        ASSERT_EQ(0, mkdir(n.name, 0755)) << n.name;
        return;
    }
    WriteFile(n.name, n.text);
    if (n.kind == 'r') ASSERT_EQ(0, chmod(n.name, 0444)) << n.name;
}

void Check(const Node& n) {
    struct stat st;
    if (n.kind == '-') {
        EXPECT_NE(0, lstat(n.name, &st)) << n.name << " should be gone";
        return;
    }
    ASSERT_EQ(0, stat(n.name, &st)) << n.name << " should stand";
    if (n.kind == 'd') {
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << n.name;
        return;
    }
    EXPECT_EQ(n.text, ReadFile(n.name)) << n.name;
    int32_t attributes = n.kind == 'r' ? (kAttrArchive | kAttrReadOnly) : kAttrArchive;
    EXPECT_EQ(attributes, OsGetAttributes(n.name)) << n.name;
}

int32_t Created(OsFile f) {
    if (f >= 0) OsClose(f);
    return f >= 0;
}

// The call made while a handle of the given kind holds the file; -99 when
// the handle cannot be had.
int32_t Holding(const char* name, OsFile (*open)(const char*), const std::function<int32_t()>& call) {
    OsFile f = open(name);
    if (f < 0) return -99;
    int32_t r = call();
    OsClose(f);
    return r;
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

// The POSIX calls are laxer than the Win32 ones in places the core has steps
// for: unlink(2) takes a read-only file, rename(2) replaces its target, and
// the superuser (which the tests may run as) opens any file for writing, and
// nothing stops a call on a file that is open. The layer refuses as Windows
// does. Windows has no read-only folders to speak
// of, so the folder cases hinge on the kind of thing alone.
TEST(OsPosixTest, RefusesWhatWindowsRefuses) {
    const uint16_t date = 0x5A21, time = 0x6000;   // 2025-01-01 12:00
    // OsSetHandleDosTime on "a" as opened by open.
    auto TimeThrough = [&](OsFile (*open)(const char*)) {
        OsFile f = open("a");
        int32_t r = OsSetHandleDosTime(f, date, time);
        OsClose(f);
        return r;
    };
    struct Case {
        const char* what;
        std::vector<Node> before;
        std::function<int32_t()> call;
        int32_t result;
        std::vector<Node> after;
    } cases[] = {
        // DeleteFileA: access denied on a read-only file and on a folder.
        {"delete a read-only file", {{'r', "a", "old"}}, [] { return OsDeleteFile("a"); }, 0, {{'r', "a", "old"}}},
        {"delete once the read-only attribute is cleared", {{'r', "a", "old"}},
         [] { return OsSetAttributes("a", 0) && OsDeleteFile("a"); }, 1, {{'-', "a", ""}}},
        {"delete a file", {{'f', "a", "old"}}, [] { return OsDeleteFile("a"); }, 1, {{'-', "a", ""}}},
        {"delete a folder", {{'d', "a", ""}}, [] { return OsDeleteFile("a"); }, 0, {{'d', "a", ""}}},
        {"delete a missing file", {}, [] { return OsDeleteFile("a"); }, 0, {}},
        // MoveFileA: the target must not exist, whatever it is.
        {"rename onto a file", {{'f', "a", "A"}, {'f', "b", "B"}}, [] { return OsRename("a", "b"); }, 0,
         {{'f', "a", "A"}, {'f', "b", "B"}}},
        {"rename onto a read-only file", {{'f', "a", "A"}, {'r', "b", "B"}}, [] { return OsRename("a", "b"); }, 0,
         {{'f', "a", "A"}, {'r', "b", "B"}}},
        {"rename onto a folder", {{'f', "a", "A"}, {'d', "b", ""}}, [] { return OsRename("a", "b"); }, 0,
         {{'f', "a", "A"}, {'d', "b", ""}}},
        {"rename a folder onto an empty folder", {{'d', "a", ""}, {'d', "b", ""}}, [] { return OsRename("a", "b"); },
         0, {{'d', "a", ""}, {'d', "b", ""}}},
        {"rename onto a free name", {{'f', "a", "A"}}, [] { return OsRename("a", "b"); }, 1,
         {{'-', "a", ""}, {'f', "b", "A"}}},
        {"rename a read-only file", {{'r', "a", "A"}}, [] { return OsRename("a", "b"); }, 1,
         {{'-', "a", ""}, {'r', "b", "A"}}},
        {"rename a missing file", {{'f', "b", "B"}}, [] { return OsRename("a", "c"); }, 0, {{'f', "b", "B"}}},
        // MoveFileExW with MOVEFILE_REPLACE_EXISTING: a file, never a
        // read-only one nor a folder, nor a file that is open.
        {"replace a file", {{'f', "a", "A"}, {'f', "b", "B"}}, [] { return OsReplaceFile("a", "b"); }, 1,
         {{'-', "a", ""}, {'f', "b", "A"}}},
        {"replace onto a free name", {{'f', "a", "A"}}, [] { return OsReplaceFile("a", "b"); }, 1,
         {{'-', "a", ""}, {'f', "b", "A"}}},
        {"replace a read-only file", {{'f', "a", "A"}, {'r', "b", "B"}}, [] { return OsReplaceFile("a", "b"); }, 0,
         {{'f', "a", "A"}, {'r', "b", "B"}}},
        {"replace a folder", {{'f', "a", "A"}, {'d', "b", ""}}, [] { return OsReplaceFile("a", "b"); }, 0,
         {{'f', "a", "A"}, {'d', "b", ""}}},
        {"replace an open file", {{'f', "a", "A"}, {'f', "b", "B"}},
         [] { return Holding("b", OsOpenRead, [] { return OsReplaceFile("a", "b"); }); }, 0,
         {{'f', "a", "A"}, {'f', "b", "B"}}},
        {"replace with an open file", {{'f', "a", "A"}, {'f', "b", "B"}},
         [] { return Holding("a", OsOpenRead, [] { return OsReplaceFile("a", "b"); }); }, 0,
         {{'f', "a", "A"}, {'f', "b", "B"}}},
        // _lcreat and CreateFileW: no writing to a read-only file or a folder.
        {"create over a read-only file", {{'r', "a", "old"}}, [] { return Created(OsCreate("a")); }, 0,
         {{'r', "a", "old"}}},
        {"create over a file empties it", {{'f', "a", "old"}}, [] { return Created(OsCreate("a")); }, 1,
         {{'f', "a", ""}}},
        {"create over a folder", {{'d', "a", ""}}, [] { return Created(OsCreate("a")); }, 0, {{'d', "a", ""}}},
        // The temporary file (CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE): only a
        // new name, which no call reaches once it is open, nor after.
        {"temporary file over a file", {{'f', "a", "old"}}, [] { return Created(OsCreateTemporary("a")); }, 0,
         {{'f', "a", "old"}}},
        {"temporary file over a folder", {{'d', "a", ""}}, [] { return Created(OsCreateTemporary("a")); }, 0,
         {{'d', "a", ""}}},
        {"temporary file gone when closed", {}, [] { return Created(OsCreateTemporary("a")); }, 1, {{'-', "a", ""}}},
        {"temporary file opened by name", {},
         [] { return Holding("a", OsCreateTemporary, [] { return Created(OsOpenRead("a")); }); }, 0, {{'-', "a", ""}}},
        {"temporary file deleted by name", {},
         [] { return Holding("a", OsCreateTemporary, [] { return OsDeleteFile("a"); }); }, 0, {{'-', "a", ""}}},
        {"temporary file's name made again while it is open", {},
         [] { return Holding("a", OsCreateTemporary, [] { return Created(OsCreate("a")); }); }, 0, {{'-', "a", ""}}},
        {"temporary file's name made a folder while it is open", {},
         [] { return Holding("a", OsCreateTemporary, [] { return OsCreateDirectory("a"); }); }, 0, {{'-', "a", ""}}},
        {"folder of an open temporary file removed", {{'d', "d", ""}},
         [] { return Holding("d\\a", OsCreateTemporary, [] { return OsRemoveDirectory("d"); }); }, 0,
         {{'d', "d", ""}}},
        {"folder of a closed temporary file removed", {{'d', "d", ""}},
         [] { return Created(OsCreateTemporary("d\\a")) && OsRemoveDirectory("d"); }, 1, {{'-', "d", ""}}},
        {"create in a file as if a folder", {{'f', "a", "A"}}, [] { return Created(OsCreate("a\\b")); }, 0,
         {{'f', "a", "A"}}},
        {"open a folder for reading", {{'d', "a", ""}}, [] { return Created(OsOpenRead("a")); }, 0, {{'d', "a", ""}}},
        {"open a read-only file for reading", {{'r', "a", "A"}}, [] { return Created(OsOpenRead("a")); }, 1,
         {{'r', "a", "A"}}},
        // CreateDirectoryA and RemoveDirectoryA.
        {"folder over a file", {{'f', "a", "A"}}, [] { return OsCreateDirectory("a"); }, 0, {{'f', "a", "A"}}},
        {"folder over a folder", {{'d', "a", ""}}, [] { return OsCreateDirectory("a"); }, 0, {{'d', "a", ""}}},
        {"folder in a file", {{'f', "a", "A"}}, [] { return OsCreateDirectory("a\\b"); }, 0, {{'f', "a", "A"}}},
        {"remove a file as a folder", {{'f', "a", "A"}}, [] { return OsRemoveDirectory("a"); }, 0, {{'f', "a", "A"}}},
        {"remove a folder that holds a file", {{'d', "a", ""}, {'f', "a/x", "X"}},
         [] { return OsRemoveDirectory("a"); }, 0, {{'d', "a", ""}, {'f', "a/x", "X"}}},
        {"remove an empty folder", {{'d', "a", ""}}, [] { return OsRemoveDirectory("a"); }, 1, {{'-', "a", ""}}},
        // SetFileTime needs the file opened for writing.
        {"time of a read-only file", {{'r', "a", "A"}}, [&] { return OsSetFileDosTime("a", date, time); }, 0,
         {{'r', "a", "A"}}},
        {"time of a folder", {{'d', "a", ""}}, [&] { return OsSetFileDosTime("a", date, time); }, 0,
         {{'d', "a", ""}}},
        {"time of a file", {{'f', "a", "A"}}, [&] { return OsSetFileDosTime("a", date, time); }, 1,
         {{'f', "a", "A"}}},
        {"time through a handle opened for writing", {}, [&] { return TimeThrough(OsCreate); }, 1,
         {{'f', "a", ""}}},
        {"time through a handle opened for reading", {{'f', "a", "A"}}, [&] { return TimeThrough(OsOpenRead); }, 0,
         {{'f', "a", "A"}}},
        // Sharing: the _l* functions share reading but not deletion;
        // CreateFileW without sharing admits no other handle.
        {"delete an open file", {{'f', "a", "A"}},
         [] { return Holding("a", OsOpenRead, [] { return OsDeleteFile("a"); }); }, 0, {{'f', "a", "A"}}},
        {"rename an open file", {{'f', "a", "A"}},
         [] { return Holding("a", OsCreate, [] { return OsRename("a", "b"); }); }, 0, {{'f', "a", ""}, {'-', "b", ""}}},
        {"time of an open file", {{'f', "a", "A"}},
         [&] { return Holding("a", OsOpenRead, [&] { return OsSetFileDosTime("a", date, time); }); }, 0,
         {{'f', "a", "A"}}},
        {"open an open file again", {{'f', "a", "A"}},
         [] { return Holding("a", OsOpenRead, [] { return Created(OsOpenRead("a")); }); }, 1, {{'f', "a", "A"}}},
        // The file the program runs from is guarded against writing while it
        // runs; so is every file the layer holds, the volumes among them.
        {"create over a file open for reading", {{'f', "a", "A"}},
         [] { return Holding("a", OsOpenRead, [] { return Created(OsCreate("a")); }); }, 0, {{'f', "a", "A"}}},
        {"delete a file once closed", {{'f', "a", "A"}},
         [] { return Created(OsOpenRead("a")) && OsDeleteFile("a"); }, 1, {{'-', "a", ""}}},
        // The read-only attribute is the owner's write permission, both ways.
        {"read-only attribute set", {{'f', "a", "A"}}, [] { return OsSetAttributes("a", kAttrReadOnly); }, 1,
         {{'r', "a", "A"}}},
        {"read-only attribute cleared", {{'r', "a", "A"}}, [] { return OsSetAttributes("a", kAttrArchive); }, 1,
         {{'f', "a", "A"}}},
    };
    char saved[4096];
    ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
    const int32_t openBefore = OsPosixOpenFiles();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        ASSERT_EQ(0, chdir(scratch.path.c_str()));
        for (const Node& n : c.before) Make(n);
        EXPECT_EQ(c.result, c.call());
        for (const Node& n : c.after) Check(n);
        EXPECT_EQ(openBefore, OsPosixOpenFiles());
        ASSERT_EQ(0, chdir(saved));
    }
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

}  // namespace
