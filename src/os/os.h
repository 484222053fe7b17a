// The OS layer: everything the portable core asks of the operating system.
//
// Paths and names are UTF-8. The Win32 implementation (os_win32.cpp) makes the
// KERNEL32 calls through the wide API (CreateFileW, _lread, SetFilePointerEx
// or in the stub _llseek, ...). The POSIX implementation (the *_posix.cpp
// files) maps Windows paths onto a folder the caller chooses (see os_posix.h)
// so the same core runs in native tests and in the Linux extractor, and refuses what the Win32 calls refuse
// (a read-only or open file deleted, written over or replaced, a temporary
// file's name while it is open). No other file of the core includes a system
// header. tests/oslayer holds this contract as one table of cases, run over
// both sides.
//
// Results follow the Win32 calls they stand for: a handle or -1, a count or -1,
// 1 for success and 0 for failure.
#ifndef SFX_OS_OS_H
#define SFX_OS_OS_H

#include <stddef.h>
#include <stdint.h>

typedef int32_t OsFile;          // file handle of the OS layer; -1 = none

// A position in a file, and the sizes and offsets of an archive that add up
// to one: 64-bit. The stub's are 32-bit (its files end below 2 GiB, and i386
// 64-bit arithmetic costs it bytes it does not have) unless its build defines
// SFX_POSITIONS64; its OsSeek then fails for a position past 2^31 - 1.
#if !defined(_WIN32) || defined(SFX_POSITIONS64)
typedef int64_t OsPos;
typedef uint64_t OsSize;         // a size or offset of that width, unsigned
enum { kOsPositions64 = 1 };
#else
typedef int32_t OsPos;
typedef uint32_t OsSize;
enum { kOsPositions64 = 0 };
#endif
// Past every position OsSeek gives.
static const OsPos kOsPosMax = (OsPos)(((uint64_t)1 << (8 * sizeof(OsPos) - 1)) - 1);

// A path holds at most 259 UTF-16 units (MAX_PATH less the NUL); as UTF-8 each
// unit takes at most three bytes.
enum {
    kPathChars = 259,
    kPathSize = 3 * kPathChars + 1
};

enum { kOsSeekSet = 0, kOsSeekCur = 1, kOsSeekEnd = 2 };

enum {
    kAttrReadOnly = 0x01,
    kAttrHidden = 0x02,
    kAttrSystem = 0x04,
    kAttrDirectory = 0x10,
    kAttrArchive = 0x20,
    kAttrNormal = 0x80,
    kAttrReparsePoint = 0x400    // a symbolic link or junction (of a folder: with kAttrDirectory)
};

// Why the last call of the layer failed, read right after it (the next call
// may change it): GetLastError, natively errno, which the layer sets itself
// where it refuses what Windows refuses. Only the kinds the user is told
// apart; every other failure is kOsErrorOther.
enum OsError {
    kOsErrorOther = 0,
    kOsErrorExists,              // ERROR_FILE_EXISTS, ERROR_ALREADY_EXISTS; EEXIST
    kOsErrorNotFound,            // ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND; ENOENT, ENOTDIR
    kOsErrorAccessDenied,        // ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT; EACCES, EPERM, EROFS, EISDIR
    kOsErrorInUse,               // ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION; EBUSY, ETXTBSY
    kOsErrorDiskFull             // ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL; ENOSPC, EDQUOT
};
OsError OsLastError();

// Byte-stream files: CreateFileW with the sharing of _lopen with OF_READ and
// _lcreat with attribute 0 (reading and writing, not deletion); _lread,
// _lwrite, SetFilePointerEx, _lclose. OsCreate empties an existing file and refuses a
// read-only one or a folder; natively also a link, a FIFO or device, and a
// file the layer holds open (the program's own file and its volumes).
OsFile OsOpenRead(const char* path);
OsFile OsCreate(const char* path);
// A new file only (CREATE_NEW, O_EXCL): -1 when anything has the name, a link
// included, which it never follows. Under Wine each look-up of a name that
// does not exist scans its folder, so trying this first spares one.
OsFile OsCreateNew(const char* path);
int32_t OsRead(OsFile f, void* buf, int32_t count);         // bytes read, 0 at end, -1 on error
int32_t OsWrite(OsFile f, const void* buf, int32_t count);  // bytes written, -1 on error
// The new position, or -1 when it would lie before the file's start
// (SetFilePointerEx; natively a 64-bit off_t). With the stub's 32-bit
// positions (_llseek) a position past kOsPosMax fails with a negative
// number, and a file of 4 GiB or more has no end: kOsSeekEnd fails on it.
OsPos OsSeek(OsFile f, OsPos offset, int32_t origin);
// 1 closed; 0 when the close failed (the system may have lost data it had
// still to write: a network share's deferred write), the handle gone all the
// same. Test builds may make each close take a while (os_posix_testing.h;
// the stub's SFX_CLOSE_DELAY_MS), as a virus scanner that looks at every new
// file when it closes makes it on Windows.
int32_t OsClose(OsFile f);

// Closing written files on worker threads, so that the program goes on
// writing the next files while the system (a virus scanner) holds the close
// of the last ones. OsStartClosers starts workers until threads run (1 when
// at least one runs). OsCloseLater hands a file open for writing over: a
// worker sets its time (OsSetHandleDosTime) and closes it (OsClose). The
// files are closed in any order, but OsTakeClosed gives the results back in
// the order they were handed over: the oldest one's OsClose result, waiting
// for it with wait, else -1 while it is not closed yet. The caller takes back
// at most kOsCloseQueue files behind and touches no handed-over file by name
// before it is taken back (natively the layer no longer counts it as held).
enum { kOsCloseQueue = 32 };     // a power of two
int32_t OsStartClosers(int32_t threads);
void OsCloseLater(OsFile f, uint16_t dosDate, uint16_t dosTime, uint32_t utcSeconds);
int32_t OsTakeClosed(int32_t wait);

#if !defined(_WIN32)
// Decoding workers (the native build only): threads that run work(job,
// worker) for each job posted, in the order posted, worker being the number
// (0 up) of the thread that runs it. OsStartWorkers starts threads until
// threads run (the work of the first call stays theirs) and returns how many
// run; OsPostWork posts job (below kOsWorkQueue, not posted again before it
// is done); OsWaitWork waits at most milliseconds for it, 1 once it is done.
// The workers take no signal. A worker may call the layer's reads, seeks and
// writes on the handles it is given, and OsAlloc and OsFree; nothing else.
enum { kOsWorkQueue = 128 };
int32_t OsStartWorkers(int32_t threads, void (*work)(int32_t job, int32_t worker));
void OsPostWork(int32_t job);
int32_t OsWaitWork(int32_t job, int32_t milliseconds);
#endif

// The temporary file of an encrypted body: CreateFileW of a new name (never
// one that exists) for reading and writing, not shared, and marked
// FILE_FLAG_DELETE_ON_CLOSE, so that the system deletes it when its handle
// closes, also when the program is killed. From then on the name opens no
// more: the file is read and written through this handle only. Natively the
// name is unlinked as soon as the file is open (mode 0600).
OsFile OsCreateTemporary(const char* path);

// Files and folders by name.
int32_t OsDeleteFile(const char* path);                      // DeleteFileW
int32_t OsGetAttributes(const char* path);                   // GetFileAttributesW of the name itself, not of a link's target; -1 when unreadable
int32_t OsSetAttributes(const char* path, uint32_t attributes); // SetFileAttributesW
int32_t OsCreateDirectory(const char* path);                 // CreateDirectoryW, no security attributes
int32_t OsRemoveDirectory(const char* path);                 // RemoveDirectoryW
// Moves the closed file from over the existing file to in one step
// (MoveFileExW with MOVEFILE_REPLACE_EXISTING; natively rename(2)): to is
// either the old file or the new one, never missing. Fails, changing
// nothing, when to is read-only, open, or a folder, or from is open.
int32_t OsReplaceFile(const char* from, const char* to);

// Held folders: the folder at path, opened and held until released so that
// nobody can delete or rename it meanwhile (CreateFileW with
// FILE_FLAG_BACKUP_SEMANTICS, sharing reading and writing but not deletion)
// and checked on the handle to be a real folder: without followLinks not a
// link or junction (FILE_FLAG_OPEN_REPARSE_POINT), and, with a held parent
// (-1: none), found by its final path (GetFinalPathNameByHandleW) to be
// that folder's entry of its name. Natively the folder is
// opened (O_DIRECTORY, O_NOFOLLOW without followLinks) relative to the held
// folder it lies in, and every call by name below a held folder reaches its
// name from there, one folder at a time without following a link (openat),
// so a folder swapped for a link is never followed. -1 when the folder
// cannot be held.
typedef int32_t OsFolder;
OsFolder OsHoldFolder(const char* path, int32_t followLinks, OsFolder parent);
void OsReleaseFolder(OsFolder folder);

// Sets the creation, access and write time (SetFileTime) of a file the
// program holds open for writing (OsCreate), through its handle: the name is
// not looked up again. Nothing may be written to the handle afterwards (a
// write would move the write time on). The time is utcSeconds (seconds since
// 1970, UTC) when it is not 0, whatever the MS-DOS fields hold; else the
// MS-DOS date and time taken as local time and converted to UTC with the
// zone's rules for that date, summer time included (DosDateTimeToFileTime,
// TzSpecificLocalTimeToSystemTime; natively mktime with tm_isdst = -1).
// Returns 1 when the time was set; 0, leaving the time of the writing, when
// the MS-DOS fields name no real moment (a day or month 0, a day past its
// month's end, hour 24, second 60: os/dostime.h).
int32_t OsSetHandleDosTime(OsFile f, uint16_t dosDate, uint16_t dosTime, uint32_t utcSeconds = 0);

// Directory listing by pattern in the current folder (FindFirstFileW,
// FindNextFileW, FindClose). The pattern is a name with '*' and '?'
// wildcards, matched without regard to case.
struct OsFindData {
    char name[kPathSize];        // bare file name of the match
};
typedef void* OsFind;            // null = no listing
OsFind OsFindFirst(const char* pattern, OsFindData* data);  // pattern: "[folder\\]name with * and ?"
int32_t OsFindNext(OsFind find, OsFindData* data);          // 1 = another match
void OsFindClose(OsFind find);

// Current folder (GetCurrentDirectoryW, SetCurrentDirectoryW).
int32_t OsGetCurrentDir(char* buf, int32_t size);           // length, 0 on failure
int32_t OsSetCurrentDir(const char* path);

// The longest text, in bytes with its NUL, that the conversions below take:
// a configuration text of 999 characters in UTF-8 (base/context.h checks it).
enum { kOsTextSize = 3 * 999 + 1 };

// Text of the OEM or the ANSI code page (entry names of older writers, the
// configuration of older builders) to UTF-8 into out of capacity bytes, and
// UTF-8 to ANSI bytes (a password in the form older builders keyed with).
// Each returns 1, or 0 with out empty when the text does not fit or holds a
// character (a byte sequence) the other side does not define: to ANSI, a
// character outside the code page is never replaced by '?' or a best-fit
// look-alike. The native build takes code page 437 as the OEM (unless the
// tool names another, os_posix.h) and 1252 as the ANSI code page.
int32_t OsOemToUtf8(const char* in, char* out, int32_t capacity);
int32_t OsAnsiToUtf8(const char* in, char* out, int32_t capacity);
int32_t OsUtf8ToAnsi(const char* in, char* out, int32_t capacity);

// 1 when the byte is the lead byte of a double-byte character in the ANSI
// code page (IsDBCSLeadByte); always 0 under a single-byte code page.
int32_t OsIsLeadByte(uint8_t byte);

// Memory for the decoder's state, window and tables, and the DES schedule.
void* OsAlloc(size_t size);
void OsFree(void* p);

#endif
