// The cases of the OS layer's contract (see contract.h). Each holds on both
// sides unless it names one: the POSIX calls are laxer than the Win32 ones
// (unlink(2) takes a read-only or open file, rename(2) moves an open one,
// the superuser opens any file for writing), and the layer refuses there as
// Windows does. Where the POSIX side is stricter than Windows, the case names
// the native side and says why.
#include "oslayer/contract.h"

#include <stdio.h>
#include <string.h>

#include "os/os.h"

namespace {

void (*reportLine)(const char*) = nullptr;
int32_t failures = 0;
const char* current = "";

void Fail(const char* format, const char* a = "", const char* b = "") {
    char detail[600], line[800];
    snprintf(detail, sizeof detail, format, a, b);
    snprintf(line, sizeof line, "%s: %s", current, detail);
    reportLine(line);
    failures++;
}

void FailNumbers(const char* format, long long a, long long b) {
    char text[200];
    snprintf(text, sizeof text, format, a, b);
    Fail("%s", text);
}

// One thing standing in the case's folder: 'f' a file, 'r' a read-only file,
// 'd' a folder, 'l' a link to text, 'p' a FIFO, '-' nothing. For files, text
// is the content.
struct Node {
    char kind;
    const char* name;
    const char* text;
};
enum { kMaxNodes = 3 };

// Makes the node; false when this side cannot (the case is skipped).
bool Make(const Node& n) {
    switch (n.kind) {
    case 'f': return FixMakeFile(n.name, n.text, false);
    case 'r': return FixMakeFile(n.name, n.text, true);
    case 'd': return FixMakeFolder(n.name);
    case 'l': return FixMakeLink(n.name, n.text);
    case 'p': return FixMakeFifo(n.name);
    }
    return false;
}

void Check(const Node& n) {
    char kind = FixKind(n.name);
    // A side that cannot tell a link from its target sees the target.
    if (n.kind == 'l' ? kind == '-' : kind != n.kind) {
        char kinds[24];
        snprintf(kinds, sizeof kinds, "'%c', wanted '%c'", kind, n.kind);
        Fail("%s is %s", n.name, kinds);
        return;
    }
    if (n.kind != 'f' && n.kind != 'r') return;
    char text[64] = "";
    if (!FixReadText(n.name, text, sizeof text) || strcmp(text, n.text) != 0)
        Fail("%s holds \"%s\"", n.name, text);
}

int32_t Created(OsFile f) {
    if (f >= 0) OsClose(f);
    return f >= 0;
}

// OsLastError right after a call that Holding made, before its handle was
// closed; -1 when the case's call was not made through Holding.
int32_t heldCallError = -1;

// The call made while a handle of the given kind holds name; -99 when the
// handle cannot be had.
int32_t Holding(const char* name, OsFile (*open)(const char*), int32_t (*call)()) {
    OsFile f = open(name);
    if (f < 0) return -99;
    int32_t r = call();
    heldCallError = OsLastError();
    OsClose(f);
    return r;
}

const uint16_t kDate = 0x5A21, kTime = 0x6000;   // 2025-01-01 12:00

int32_t TimeThrough(OsFile (*open)(const char*)) {
    OsFile f = open("a");
    int32_t r = OsSetHandleDosTime(f, kDate, kTime);
    OsClose(f);
    return r;
}

// How many names of the current folder match pattern (FindFirstFileW).
int32_t Matches(const char* pattern) {
    OsFindData data;
    OsFind find = OsFindFirst(pattern, &data);
    if (!find) return 0;
    int32_t n = 1;
    while (OsFindNext(find, &data)) n++;
    OsFindClose(find);
    return n;
}

// The bits of a name's attributes that say what it is.
int32_t KindBits(const char* name) {
    int32_t a = OsGetAttributes(name);
    return a == -1 ? -1 : a & (kAttrDirectory | kAttrReparsePoint | kAttrReadOnly);
}

struct Case {
    const char* what;
    // null: both sides; else the one it holds on ("native", "win32"), or
    // "windows": both sides on Windows, skipped under Wine, which lets it
    // through (Wine 8); "permissions": both sides, skipped under Wine run
    // by the superuser, which Unix permissions do not stop.
    const char* side;
    Node before[kMaxNodes];
    int32_t (*call)();
    int32_t result;
    Node after[kMaxNodes];
    // The kind OsLastError tells right after the call failed; -1: not checked.
    int32_t error = -1;
};

const int32_t kExists = kOsErrorExists, kNotFound = kOsErrorNotFound, kDenied = kOsErrorAccessDenied, kInUse = kOsErrorInUse;

const Case kCases[] = {
    // DeleteFileW: access denied on a read-only file and on a folder.
    {"delete a read-only file", nullptr, {{'r', "a", "old"}}, [] { return OsDeleteFile("a"); }, 0, {{'r', "a", "old"}}, kDenied},
    {"delete once the read-only attribute is cleared", nullptr, {{'r', "a", "old"}},
     []() -> int32_t { return OsSetAttributes("a", 0) && OsDeleteFile("a"); }, 1, {{'-', "a", ""}}},
    {"delete a file", nullptr, {{'f', "a", "old"}}, [] { return OsDeleteFile("a"); }, 1, {{'-', "a", ""}}},
    {"delete a folder", nullptr, {{'d', "a", ""}}, [] { return OsDeleteFile("a"); }, 0, {{'d', "a", ""}}, kDenied},
    {"delete a missing file", nullptr, {}, [] { return OsDeleteFile("a"); }, 0, {}, kNotFound},
    // MoveFileExW with MOVEFILE_REPLACE_EXISTING: a file over a file, never
    // over a read-only one nor a folder, nor a file that is open.
    {"replace a file", nullptr, {{'f', "a", "A"}, {'f', "b", "B"}}, [] { return OsReplaceFile("a", "b"); }, 1,
     {{'-', "a", ""}, {'f', "b", "A"}}},
    {"replace onto a free name", nullptr, {{'f', "a", "A"}}, [] { return OsReplaceFile("a", "b"); }, 1,
     {{'-', "a", ""}, {'f', "b", "A"}}},
    // (Wine 8 replaces a read-only file, and moves a folder over a file,
    // which the documentation of MoveFileExW rules out.)
    {"replace a read-only file", "windows", {{'f', "a", "A"}, {'r', "b", "B"}}, [] { return OsReplaceFile("a", "b"); },
     0, {{'f', "a", "A"}, {'r', "b", "B"}}, kDenied},
    {"replace with a read-only file", nullptr, {{'r', "a", "A"}, {'f', "b", "B"}},
     [] { return OsReplaceFile("a", "b"); }, 1, {{'-', "a", ""}, {'r', "b", "A"}}},
    {"replace a folder", nullptr, {{'f', "a", "A"}, {'d', "b", ""}}, [] { return OsReplaceFile("a", "b"); }, 0,
     {{'f', "a", "A"}, {'d', "b", ""}}, kDenied},
    {"replace with a folder", "windows", {{'d', "a", ""}, {'f', "b", "B"}}, [] { return OsReplaceFile("a", "b"); }, 0,
     {{'d', "a", ""}, {'f', "b", "B"}}},
    {"replace with a missing file", nullptr, {{'f', "b", "B"}}, [] { return OsReplaceFile("a", "b"); }, 0,
     {{'f', "b", "B"}}, kNotFound},
    {"replace an open file", nullptr, {{'f', "a", "A"}, {'f', "b", "B"}},
     [] { return Holding("b", OsOpenRead, [] { return OsReplaceFile("a", "b"); }); }, 0,
     {{'f', "a", "A"}, {'f', "b", "B"}}, kDenied},
    {"replace with an open file", nullptr, {{'f', "a", "A"}, {'f', "b", "B"}},
     [] { return Holding("a", OsOpenRead, [] { return OsReplaceFile("a", "b"); }); }, 0,
     {{'f', "a", "A"}, {'f', "b", "B"}}, kInUse},
    {"replace with a file open for writing", nullptr, {{'f', "a", "A"}},
     [] { return Holding("a", OsCreate, [] { return OsReplaceFile("a", "b"); }); }, 0,
     {{'f', "a", ""}, {'-', "b", ""}}},
    // A link in the way is replaced itself, never followed.
    {"replace a link to a file", nullptr, {{'f', "a", "A"}, {'f', "t", "T"}, {'l', "b", "t"}},
     [] { return OsReplaceFile("a", "b"); }, 1, {{'f', "b", "A"}, {'f', "t", "T"}}},
    // CreateFileW (CREATE_ALWAYS, CREATE_NEW): no writing to a read-only
    // file or a folder; a new file only where nothing has the name.
    {"create over a read-only file", "permissions", {{'r', "a", "old"}}, [] { return Created(OsCreate("a")); }, 0,
     {{'r', "a", "old"}}, kDenied},
    {"create over a file empties it", nullptr, {{'f', "a", "old"}}, [] { return Created(OsCreate("a")); }, 1,
     {{'f', "a", ""}}},
    {"create over a folder", nullptr, {{'d', "a", ""}}, [] { return Created(OsCreate("a")); }, 0, {{'d', "a", ""}}, kDenied},
    {"new file over a file", nullptr, {{'f', "a", "old"}}, [] { return Created(OsCreateNew("a")); }, 0,
     {{'f', "a", "old"}}, kExists},
    {"new file over a folder", nullptr, {{'d', "a", ""}}, [] { return Created(OsCreateNew("a")); }, 0,
     {{'d', "a", ""}}, kExists},
    {"new file", nullptr, {}, [] { return Created(OsCreateNew("a")); }, 1, {{'f', "a", ""}}},
    {"create in a file as if a folder", nullptr, {{'f', "a", "A"}}, [] { return Created(OsCreate("a\\b")); }, 0,
     {{'f', "a", "A"}}, kNotFound},
    {"create in a missing folder", nullptr, {}, [] { return Created(OsCreate("d\\b")); }, 0, {{'-', "d", ""}}, kNotFound},
    {"open a folder for reading", nullptr, {{'d', "a", ""}}, [] { return Created(OsOpenRead("a")); }, 0,
     {{'d', "a", ""}}, kDenied},
    {"open a read-only file for reading", nullptr, {{'r', "a", "A"}}, [] { return Created(OsOpenRead("a")); }, 1,
     {{'r', "a", "A"}}},
    {"open a missing file for reading", nullptr, {}, [] { return Created(OsOpenRead("a")); }, 0, {}, kNotFound},
    // The temporary file (CREATE_NEW, no sharing, FILE_FLAG_DELETE_ON_CLOSE):
    // only a new name, which no call reaches once it is open, nor after.
    {"temporary file over a file", nullptr, {{'f', "a", "old"}}, [] { return Created(OsCreateTemporary("a")); }, 0,
     {{'f', "a", "old"}}, kExists},
    {"temporary file over a folder", nullptr, {{'d', "a", ""}}, [] { return Created(OsCreateTemporary("a")); }, 0,
     {{'d', "a", ""}}},
    {"temporary file gone when closed", nullptr, {}, [] { return Created(OsCreateTemporary("a")); }, 1,
     {{'-', "a", ""}}},
    {"temporary file opened by name", nullptr, {},
     [] { return Holding("a", OsCreateTemporary, [] { return Created(OsOpenRead("a")); }); }, 0, {{'-', "a", ""}}, kInUse},
    {"temporary file deleted by name", nullptr, {},
     [] { return Holding("a", OsCreateTemporary, [] { return OsDeleteFile("a"); }); }, 0, {{'-', "a", ""}}},
    {"temporary file's name made again while it is open", nullptr, {},
     [] { return Holding("a", OsCreateTemporary, [] { return Created(OsCreate("a")); }); }, 0, {{'-', "a", ""}}, kInUse},
    {"temporary file's name made new while it is open", nullptr, {},
     [] { return Holding("a", OsCreateTemporary, [] { return Created(OsCreateNew("a")); }); }, 0, {{'-', "a", ""}}},
    {"temporary file's name made a folder while it is open", nullptr, {},
     [] { return Holding("a", OsCreateTemporary, [] { return OsCreateDirectory("a"); }); }, 0, {{'-', "a", ""}}},
    {"folder of an open temporary file removed", nullptr, {{'d', "d", ""}},
     [] { return Holding("d\\a", OsCreateTemporary, [] { return OsRemoveDirectory("d"); }); }, 0, {{'d', "d", ""}}},
    {"folder of a closed temporary file removed", nullptr, {{'d', "d", ""}},
     []() -> int32_t { return Created(OsCreateTemporary("d\\a")) && OsRemoveDirectory("d"); }, 1, {{'-', "d", ""}}},
    // CreateDirectoryW and RemoveDirectoryW.
    {"folder over a file", nullptr, {{'f', "a", "A"}}, [] { return OsCreateDirectory("a"); }, 0, {{'f', "a", "A"}}, kExists},
    {"folder over a folder", nullptr, {{'d', "a", ""}}, [] { return OsCreateDirectory("a"); }, 0, {{'d', "a", ""}}, kExists},
    {"folder in a file", nullptr, {{'f', "a", "A"}}, [] { return OsCreateDirectory("a\\b"); }, 0, {{'f', "a", "A"}}},
    {"folder in a missing folder", nullptr, {}, [] { return OsCreateDirectory("d\\b"); }, 0, {{'-', "d", ""}}, kNotFound},
    {"remove a file as a folder", nullptr, {{'f', "a", "A"}}, [] { return OsRemoveDirectory("a"); }, 0,
     {{'f', "a", "A"}}},
    {"remove a folder that holds a file", nullptr, {{'d', "a", ""}, {'f', "a/x", "X"}},
     [] { return OsRemoveDirectory("a"); }, 0, {{'d', "a", ""}, {'f', "a/x", "X"}}},
    {"remove an empty folder", nullptr, {{'d', "a", ""}}, [] { return OsRemoveDirectory("a"); }, 1,
     {{'-', "a", ""}}},
    // SetFileTime needs a handle opened for writing.
    {"time through a handle opened for writing", nullptr, {}, [] { return TimeThrough(OsCreate); }, 1,
     {{'f', "a", ""}}},
    {"time through a handle opened for reading", "windows", {{'f', "a", "A"}}, [] { return TimeThrough(OsOpenRead); },
     0, {{'f', "a", "A"}}},
    // Sharing: the files are opened sharing reading and writing but not
    // deletion; the temporary file shares nothing.
    {"delete an open file", nullptr, {{'f', "a", "A"}},
     [] { return Holding("a", OsOpenRead, [] { return OsDeleteFile("a"); }); }, 0, {{'f', "a", "A"}}, kInUse},
    {"delete a file open for writing", nullptr, {{'f', "a", "A"}},
     [] { return Holding("a", OsCreate, [] { return OsDeleteFile("a"); }); }, 0, {{'f', "a", ""}}, kInUse},
    {"open an open file again", nullptr, {{'f', "a", "A"}},
     [] { return Holding("a", OsOpenRead, [] { return Created(OsOpenRead("a")); }); }, 1, {{'f', "a", "A"}}},
    {"delete a file once closed", nullptr, {{'f', "a", "A"}},
     []() -> int32_t { return Created(OsOpenRead("a")) && OsDeleteFile("a"); }, 1, {{'-', "a", ""}}},
    // Windows would share writing with a file open for reading, but what the
    // program holds open while it extracts is its own file, which the loader
    // guards against writing, and the volumes: natively no file the layer
    // holds is written over.
    {"create over a file open for reading", "native", {{'f', "a", "A"}},
     [] { return Holding("a", OsOpenRead, [] { return Created(OsCreate("a")); }); }, 0, {{'f', "a", "A"}}, kInUse},
    // Attributes: the read-only one both ways; what a name is.
    {"read-only attribute set", nullptr, {{'f', "a", "A"}}, [] { return OsSetAttributes("a", kAttrReadOnly); }, 1,
     {{'r', "a", "A"}}},
    {"read-only attribute cleared", nullptr, {{'r', "a", "A"}}, [] { return OsSetAttributes("a", kAttrArchive); },
     1, {{'f', "a", "A"}}},
    {"attributes of a file", nullptr, {{'f', "a", "A"}}, [] { return KindBits("a"); }, 0, {{'f', "a", "A"}}},
    {"attributes of a read-only file", nullptr, {{'r', "a", "A"}}, [] { return KindBits("a"); }, kAttrReadOnly,
     {{'r', "a", "A"}}},
    {"attributes of a folder", nullptr, {{'d', "a", ""}}, [] { return KindBits("a"); }, kAttrDirectory,
     {{'d', "a", ""}}},
    {"attributes of nothing", nullptr, {}, [] { return KindBits("a"); }, -1, {}},
    // Links are reparse points (of a folder: a folder too); nothing makes a
    // file where one stands or follows it to write.
    {"attributes of a link to a file", nullptr, {{'f', "t", "T"}, {'l', "a", "t"}}, [] { return KindBits("a"); },
     kAttrReparsePoint, {{'f', "t", "T"}}},
    {"attributes of a link to a folder", nullptr, {{'d', "t", ""}, {'l', "a", "t"}}, [] { return KindBits("a"); },
     kAttrReparsePoint | kAttrDirectory, {{'d', "t", ""}}},
    {"new file over a link to a file", nullptr, {{'f', "t", "T"}, {'l', "a", "t"}},
     [] { return Created(OsCreateNew("a")); }, 0, {{'f', "t", "T"}, {'l', "a", "t"}}},
    {"new file over a link to a folder", nullptr, {{'d', "t", ""}, {'l', "a", "t"}},
     [] { return Created(OsCreateNew("a")); }, 0, {{'d', "t", ""}, {'l', "a", "t"}}},
    // CreateFileW follows a link to write through it (the program looks at
    // the attributes first); natively the layer never does.
    {"create over a link to a file", "native", {{'f', "t", "T"}, {'l', "a", "t"}},
     [] { return Created(OsCreate("a")); }, 0, {{'f', "t", "T"}, {'l', "a", "t"}}},
    // Windows deletes the link (Wine 8 deletes its target).
    {"delete a link to a file", "native", {{'f', "t", "T"}, {'l', "a", "t"}}, [] { return OsDeleteFile("a"); }, 1,
     {{'f', "t", "T"}, {'-', "a", ""}}},
    // Names: Windows takes a name in another case for the same name; natively
    // they are two, as Linux users expect.
    {"new file whose name differs in case", "win32", {{'f', "a.txt", "A"}},
     [] { return Created(OsCreateNew("A.TXT")); }, 0, {{'f', "a.txt", "A"}}},
    {"new file whose name differs in case", "native", {{'f', "a.txt", "A"}},
     [] { return Created(OsCreateNew("A.TXT")); }, 1, {{'f', "a.txt", "A"}, {'f', "A.TXT", ""}}},
    // Listings: wildcards match without regard to case; '?' is one character.
    {"list by a pattern", nullptr, {{'f', "a.txt", ""}, {'f', "B.Txt", ""}, {'f', "c.bin", ""}},
     [] { return Matches("*.TXT"); }, 2, {}},
    {"list by a pattern of one character", nullptr, {{'f', "a1.txt", ""}, {'f', "a12.txt", ""}, {'d', "A2.txt", ""}},
     [] { return Matches("a?.txt"); }, 2, {}},
    {"list without a match", nullptr, {{'f', "a.txt", ""}}, [] { return Matches("*.bin"); }, 0, {}},
    // A FIFO or device is an existing file that is never replaced: writes to
    // it could block for ever or go where nobody expects them. Windows has no
    // FIFO in a folder; under Wine a Linux one has no attributes and
    // CREATE_ALWAYS opens it (the extraction makes files with CREATE_NEW).
    {"attributes of a FIFO", "windows", {{'p', "a", ""}}, [] { return KindBits("a"); }, 0, {{'p', "a", ""}}},
    {"create over a FIFO", "windows", {{'p', "a", ""}}, [] { return Created(OsCreate("a")); }, 0, {{'p', "a", ""}}},
    {"new file over a FIFO", nullptr, {{'p', "a", ""}}, [] { return Created(OsCreateNew("a")); }, 0,
     {{'p', "a", ""}}},
    // Only a regular file is opened for reading: a FIFO's reads wait for a
    // writer, a device's may never end. A folder does not open either.
    {"open a FIFO for reading", nullptr, {{'p', "a", ""}}, [] { return Created(OsOpenRead("a")); }, 0,
     {{'p', "a", ""}}},
    {"open a link to a device for reading", nullptr, {{'l', "a", "/dev/zero"}},
     [] { return Created(OsOpenRead("a")); }, 0, {{'l', "a", "/dev/zero"}}},
    {"open the null device for reading", "win32", {}, [] { return Created(OsOpenRead("NUL")); }, 0, {}},
    {"open a folder for reading", nullptr, {{'d', "a", ""}}, [] { return Created(OsOpenRead("a")); }, 0,
     {{'d', "a", ""}}},
};

// ---- File times --------------------------------------------------------------

// OsSetHandleDosTime in the zone of FixUseZone (CET, CEST from the last
// Sunday of March to the last Sunday of October). The UTC time of an
// extended-timestamp field is taken whatever the MS-DOS fields hold; an
// MS-DOS date or time that is no real moment (day or month 0, February 29
// of a common year, hour 24, second 60) sets no time, as
// DosDateTimeToFileTime refuses it, and the file keeps the time it was
// written at.
struct TimeCase {
    const char* what;
    uint16_t date, time;
    uint32_t utc;
    int32_t result;
    int64_t want;   // seconds since 1970, UTC, when set
};

const TimeCase kTimes[] = {
    {"winter (UTC+1)", 0x5A21, 0x6000, 0, 1, 1735729200},                 // 2025-01-01 12:00
    {"summer (UTC+2)", 0x5AE1, 0x6000, 0, 1, 1751364000},                 // 2025-07-01 12:00
    {"February 29 of a leap year", 0x585D, 0x6000, 0, 1, 1709204400},     // 2024-02-29 12:00
    {"the first MS-DOS moment", 0x0021, 0x0000, 0, 1, 315529200},         // 1980-01-01 00:00
    {"the last second of a day", 0x5A21, 0xBF7D, 0, 1, 1735772398},       // 2025-01-01 23:59:58
    {"UTC time over the MS-DOS one", 0x5A21, 0x6000, 1700000000, 1, 1700000000},
    {"UTC time with the MS-DOS date 0", 0x0000, 0x0000, 1700000000, 1, 1700000000},
    {"UTC time with a day 0", 0x5A20, 0x6000, 1700000000, 1, 1700000000},
    {"MS-DOS date 0", 0x0000, 0x0000, 0, 0, 0},
    {"day 0", 0x5A20, 0x6000, 0, 0, 0},                                   // 2025-01-00
    {"month 0", 0x5A01, 0x6000, 0, 0, 0},                                 // 2025-00-01
    {"month 13", 0x5BA1, 0x6000, 0, 0, 0},
    {"February 29 of a common year", 0x5A5D, 0x6000, 0, 0, 0},
    {"April 31", 0x5A9F, 0x6000, 0, 0, 0},
    {"hour 24", 0x5A21, 0xC000, 0, 0, 0},
    {"minute 60", 0x5A21, 0x6780, 0, 0, 0},
    {"second 60", 0x5A21, 0x601E, 0, 0, 0},
};

// ---- Code pages --------------------------------------------------------------

// The characters of bytes 0x80..0xFF as UTF-8, written by Python's codecs
// (bytes(range(0x80, 0x100)).decode("cp437"), and "cp1252" with its five
// unassigned bytes 81, 8D, 8F, 90 and 9D as the C1 controls of the same
// value, as Windows maps them), independent of the layer's tables.
const char kCp437[] =
    "\xC3\x87\xC3\xBC\xC3\xA9\xC3\xA2\xC3\xA4\xC3\xA0\xC3\xA5\xC3\xA7\xC3\xAA\xC3\xAB\xC3\xA8\xC3\xAF"
    "\xC3\xAE\xC3\xAC\xC3\x84\xC3\x85\xC3\x89\xC3\xA6\xC3\x86\xC3\xB4\xC3\xB6\xC3\xB2\xC3\xBB\xC3\xB9"
    "\xC3\xBF\xC3\x96\xC3\x9C\xC2\xA2\xC2\xA3\xC2\xA5\xE2\x82\xA7\xC6\x92\xC3\xA1\xC3\xAD\xC3\xB3\xC3"
    "\xBA\xC3\xB1\xC3\x91\xC2\xAA\xC2\xBA\xC2\xBF\xE2\x8C\x90\xC2\xAC\xC2\xBD\xC2\xBC\xC2\xA1\xC2\xAB"
    "\xC2\xBB\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93\xE2\x94\x82\xE2\x94\xA4\xE2\x95\xA1\xE2\x95\xA2\xE2"
    "\x95\x96\xE2\x95\x95\xE2\x95\xA3\xE2\x95\x91\xE2\x95\x97\xE2\x95\x9D\xE2\x95\x9C\xE2\x95\x9B\xE2"
    "\x94\x90\xE2\x94\x94\xE2\x94\xB4\xE2\x94\xAC\xE2\x94\x9C\xE2\x94\x80\xE2\x94\xBC\xE2\x95\x9E\xE2"
    "\x95\x9F\xE2\x95\x9A\xE2\x95\x94\xE2\x95\xA9\xE2\x95\xA6\xE2\x95\xA0\xE2\x95\x90\xE2\x95\xAC\xE2"
    "\x95\xA7\xE2\x95\xA8\xE2\x95\xA4\xE2\x95\xA5\xE2\x95\x99\xE2\x95\x98\xE2\x95\x92\xE2\x95\x93\xE2"
    "\x95\xAB\xE2\x95\xAA\xE2\x94\x98\xE2\x94\x8C\xE2\x96\x88\xE2\x96\x84\xE2\x96\x8C\xE2\x96\x90\xE2"
    "\x96\x80\xCE\xB1\xC3\x9F\xCE\x93\xCF\x80\xCE\xA3\xCF\x83\xC2\xB5\xCF\x84\xCE\xA6\xCE\x98\xCE\xA9"
    "\xCE\xB4\xE2\x88\x9E\xCF\x86\xCE\xB5\xE2\x88\xA9\xE2\x89\xA1\xC2\xB1\xE2\x89\xA5\xE2\x89\xA4\xE2"
    "\x8C\xA0\xE2\x8C\xA1\xC3\xB7\xE2\x89\x88\xC2\xB0\xE2\x88\x99\xC2\xB7\xE2\x88\x9A\xE2\x81\xBF\xC2"
    "\xB2\xE2\x96\xA0\xC2\xA0";
const char kCp1252[] =
    "\xE2\x82\xAC\xC2\x81\xE2\x80\x9A\xC6\x92\xE2\x80\x9E\xE2\x80\xA6\xE2\x80\xA0\xE2\x80\xA1\xCB\x86"
    "\xE2\x80\xB0\xC5\xA0\xE2\x80\xB9\xC5\x92\xC2\x8D\xC5\xBD\xC2\x8F\xC2\x90\xE2\x80\x98\xE2\x80\x99"
    "\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\xA2\xE2\x80\x93\xE2\x80\x94\xCB\x9C\xE2\x84\xA2\xC5\xA1\xE2\x80"
    "\xBA\xC5\x93\xC2\x9D\xC5\xBE\xC5\xB8\xC2\xA0\xC2\xA1\xC2\xA2\xC2\xA3\xC2\xA4\xC2\xA5\xC2\xA6\xC2"
    "\xA7\xC2\xA8\xC2\xA9\xC2\xAA\xC2\xAB\xC2\xAC\xC2\xAD\xC2\xAE\xC2\xAF\xC2\xB0\xC2\xB1\xC2\xB2\xC2"
    "\xB3\xC2\xB4\xC2\xB5\xC2\xB6\xC2\xB7\xC2\xB8\xC2\xB9\xC2\xBA\xC2\xBB\xC2\xBC\xC2\xBD\xC2\xBE\xC2"
    "\xBF\xC3\x80\xC3\x81\xC3\x82\xC3\x83\xC3\x84\xC3\x85\xC3\x86\xC3\x87\xC3\x88\xC3\x89\xC3\x8A\xC3"
    "\x8B\xC3\x8C\xC3\x8D\xC3\x8E\xC3\x8F\xC3\x90\xC3\x91\xC3\x92\xC3\x93\xC3\x94\xC3\x95\xC3\x96\xC3"
    "\x97\xC3\x98\xC3\x99\xC3\x9A\xC3\x9B\xC3\x9C\xC3\x9D\xC3\x9E\xC3\x9F\xC3\xA0\xC3\xA1\xC3\xA2\xC3"
    "\xA3\xC3\xA4\xC3\xA5\xC3\xA6\xC3\xA7\xC3\xA8\xC3\xA9\xC3\xAA\xC3\xAB\xC3\xAC\xC3\xAD\xC3\xAE\xC3"
    "\xAF\xC3\xB0\xC3\xB1\xC3\xB2\xC3\xB3\xC3\xB4\xC3\xB5\xC3\xB6\xC3\xB7\xC3\xB8\xC3\xB9\xC3\xBA\xC3"
    "\xBB\xC3\xBC\xC3\xBD\xC3\xBE\xC3\xBF";

// The UTF-8 sequence at *p, copied to out; moves p past it.
void NextCharacter(const char** p, char* out) {
    int32_t n = 0;
    do out[n++] = *(*p)++;
    while ((**p & 0xC0) == 0x80);
    out[n] = 0;
}

// Byte by byte: each of 0x80..0xFF to its character and (ANSI) back.
void CheckCodePage(const char* name, int32_t (*toUtf8)(const char*, char*, int32_t), const char* table,
                   bool back) {
    const char* p = table;
    for (int32_t b = 0x80; b < 0x100; b++) {
        char in[2] = {(char)b, 0}, want[5], got[8], again[4];
        NextCharacter(&p, want);
        char at[40];
        snprintf(at, sizeof at, "%s byte 0x%02X", name, (unsigned)b);
        if (!toUtf8(in, got, sizeof got) || strcmp(got, want) != 0) Fail("%s gives \"%s\"", at, got);
        if (back && (!OsUtf8ToAnsi(want, again, sizeof again) || strcmp(again, in) != 0))
            Fail("%s does not come back from its character", at);
    }
}

struct TextCase {
    const char* what;
    int32_t (*convert)(const char*, char*, int32_t);
    const char* in;
    int32_t capacity;
    int32_t result;
    const char* out;
};

// The conversions return 1 with the whole text, or 0 with out empty when it
// does not fit or a character has no place in the code page (never '?' nor
// the system's best fit).
const TextCase kTexts[] = {
    {"OEM text", OsOemToUtf8, "M\x81ller \x9B", 16, 1, "M\xC3\xBCller \xC2\xA2"},
    {"OEM text that just fits", OsOemToUtf8, "\x81\x81", 5, 1, "\xC3\xBC\xC3\xBC"},
    {"OEM text one byte too long", OsOemToUtf8, "\x81\x81", 4, 0, ""},
    {"ANSI text", OsAnsiToUtf8, "M\xFCller \x80", 16, 1, "M\xC3\xBCller \xE2\x82\xAC"},
    {"ANSI text one byte too long", OsAnsiToUtf8, "\x80", 3, 0, ""},
    {"UTF-8 to ANSI", OsUtf8ToAnsi, "M\xC3\xBCller \xE2\x82\xAC", 16, 1, "M\xFCller \x80"},
    {"UTF-8 to ANSI outside the code page", OsUtf8ToAnsi, "\xE6\x97\xA5\xE6\x9C\xAC x", 16, 0, ""},
    {"UTF-8 to ANSI with a best-fit character", OsUtf8ToAnsi, "\xC5\x81\xC3\xB3" "d\xC5\xBA", 16, 0, ""},   // Łódź
    {"UTF-8 to ANSI beyond the BMP", OsUtf8ToAnsi, "a\xF0\x9F\x98\x80", 16, 0, ""},
    {"UTF-8 to ANSI that just fits", OsUtf8ToAnsi, "\xC3\xBC\xC3\xBC", 3, 1, "\xFC\xFC"},
    {"UTF-8 to ANSI one byte too long", OsUtf8ToAnsi, "\xC3\xBC\xC3\xBC", 2, 0, ""},
    {"empty text", OsUtf8ToAnsi, "", 1, 1, ""},
};

bool Skipped(const char* side) {
    if (!side) return false;
    if (strcmp(side, "windows") == 0) return FixUnderWine();
    if (strcmp(side, "permissions") == 0) return FixPermissionsIgnored();
    return strcmp(side, kFixSide) != 0;
}

void RunCases() {
    int32_t number = 0;
    for (const Case& c : kCases) {
        current = c.what;
        char folder[16];
        snprintf(folder, sizeof folder, "c%03d", (int)++number);
        if (Skipped(c.side)) continue;
        if (!FixEnter(folder)) {
            Fail("%s cannot be made", folder);
            continue;
        }
        bool made = true;
        for (const Node& n : c.before)
            if (n.kind && !Make(n)) made = false;
        if (made) {
            heldCallError = -1;
            int32_t r = c.call();
            int32_t error = heldCallError != -1 ? heldCallError : OsLastError();
            if (r != c.result) FailNumbers("returns %lld, wanted %lld", r, c.result);
            else if (c.error != -1 && error != c.error) FailNumbers("fails with kind %lld, wanted %lld", error, c.error);
            for (const Node& n : c.after)
                if (n.kind) Check(n);
        }
        if (!FixLeave()) Fail("cannot leave %s", folder);
    }
}

void RunTimes() {
    if (!FixEnter("times")) {
        current = "times";
        Fail("cannot make the folder");
        return;
    }
    int64_t start = FixNow();
    for (const TimeCase& c : kTimes) {
        current = c.what;
        OsFile f = OsCreate("t");
        if (f < 0 || OsWrite(f, "x", 1) != 1) Fail("cannot write the file");
        int32_t r = OsSetHandleDosTime(f, c.date, c.time, c.utc);
        OsClose(f);
        int64_t t = FixWriteTime("t");
        if (r != c.result) FailNumbers("returns %lld, wanted %lld", r, c.result);
        if (c.result && t != c.want) FailNumbers("time %lld, wanted %lld", t, c.want);
        // A time that is not set leaves the time of the writing.
        if (!c.result && (t < start - 5 || t > FixNow() + 5)) FailNumbers("time %lld, run began at %lld", t, start);
    }
    FixLeave();
}

// A write to a full disk fails, and says so.
void RunFullDisk() {
    current = "write to a full disk";
    const char* path = FixFullDiskPath();
    if (!path || !FixEnter("full")) return;
    OsFile f = OsCreate(path);
    if (f < 0) {
        Fail("%s cannot be opened", path);
    } else {
        FixArmFullDisk();
        int32_t r = OsWrite(f, "x", 1);
        int32_t error = OsLastError();
        if (r != -1) FailNumbers("returns %lld, wanted %lld", r, -1);
        else if (error != kOsErrorDiskFull) FailNumbers("fails with kind %lld, wanted %lld", error, kOsErrorDiskFull);
        OsClose(f);
    }
    FixLeave();
}

// Positions past 4 GiB, in a sparse file of 5 GiB and 3 bytes whose last
// bytes are "end": with 64-bit positions each is reached exactly, never by its
// low 32 bits; with the stub's 32-bit positions a position past 2^31 - 1, and
// the end of the file, fail rather than coming back as another one.
void RunLargeFile() {
    current = "positions past 4 GiB";
    int64_t tail = 5ll << 30, size = tail + 3, past4 = (4ll << 30) + 1;
    if (!FixEnter("large")) return;
    OsFile f = FixMakeSparseFile("big", tail, "end") ? OsOpenRead("big") : -1;
    char text[4] = "";
    if (f < 0) {
        Fail("the sparse file cannot be made or opened");
    } else if (kOsPositions64) {
        if (OsSeek(f, 0, kOsSeekEnd) != size) FailNumbers("end at %lld, wanted %lld", OsSeek(f, 0, kOsSeekEnd), size);
        if (OsSeek(f, tail, kOsSeekSet) != tail || OsRead(f, text, 3) != 3 || strcmp(text, "end") != 0)
            Fail("the bytes at 5 GiB read \"%s\"", text);
        if (OsSeek(f, -size, kOsSeekCur) != 0) FailNumbers("back to %lld, wanted %lld", OsSeek(f, 0, kOsSeekCur), 0);
        if (OsSeek(f, past4, kOsSeekSet) != past4 || OsSeek(f, 0, kOsSeekCur) != past4)
            Fail("4 GiB + 1 is not kept");
        if (OsSeek(f, -1, kOsSeekSet) != -1 || OsSeek(f, -size - 1, kOsSeekEnd) != -1) Fail("a position before the start is taken");
        if (OsSeek(f, 0, kOsSeekCur) != past4) Fail("a failed seek moves the position");
    } else {
        if (OsSeek(f, 0, kOsSeekEnd) != -1) FailNumbers("end at %lld, wanted %lld", OsSeek(f, 0, kOsSeekEnd), -1);
        if (OsSeek(f, 0x7FFFFFF0, kOsSeekSet) != 0x7FFFFFF0) Fail("2 GiB - 16 is not reached");
        if (OsSeek(f, 0x10, kOsSeekCur) >= 0) Fail("2 GiB is taken");
    }
    if (f >= 0) OsClose(f);
    OsDeleteFile("big");
    FixLeave();
}

void RunTexts() {
    current = "code page 437";
    CheckCodePage("OEM", OsOemToUtf8, kCp437, false);
    current = "code page 1252";
    CheckCodePage("ANSI", OsAnsiToUtf8, kCp1252, true);
    for (const TextCase& c : kTexts) {
        current = c.what;
        char out[33];
        memset(out, 'z', sizeof out - 1);
        out[32] = 0;
        int32_t r = c.convert(c.in, out, c.capacity);
        if (r != c.result) FailNumbers("returns %lld, wanted %lld", r, c.result);
        if (strcmp(out, c.out) != 0) Fail("gives \"%s\", wanted \"%s\"", out, c.out);
        for (int32_t i = c.capacity; i < 32; i++)
            if (out[i] != 'z') {
                Fail("writes past its capacity");
                break;
            }
    }
}

}  // namespace

int32_t RunOsContract(void (*report)(const char* line)) {
    reportLine = report;
    failures = 0;
    // Before any case: natively the last time converted is kept.
    FixUseZone();
    RunCases();
    RunTimes();
    RunFullDisk();
    RunLargeFile();
    RunTexts();
    FixRestoreZone();
    return failures;
}
