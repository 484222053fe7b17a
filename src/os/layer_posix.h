// What the files of the POSIX OS layer share among themselves; nothing outside
// src/os includes this.
//
// The calls (files_posix.cpp, names_posix.cpp, find_posix.cpp, ...) ask the
// test machinery (testing_posix.cpp) before each fallible call whether it is
// to fail, and report what they open and close to its counters; the read
// cache (cache_posix.cpp) serves the reads of files opened for reading.
#ifndef SFX_OS_LAYER_POSIX_H
#define SFX_OS_LAYER_POSIX_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

// Room for a mapped path; PATH_MAX of Linux.
enum { kPosixPathSize = 4096 };

// ---- Test machinery (testing_posix.cpp) ---------------------------------------

// Counts one fallible call; true when this one is to fail.
bool PosixCallFails();
// A refusal of the layer's own, where Windows refuses and POSIX would not:
// sets errno to error (EACCES for access denied, EBUSY for a sharing
// violation, EISDIR for a folder where a file is wanted) and returns false.
bool PosixRefuse(int32_t error);
// Counts one allocation; true when this one is to fail.
bool PosixAllocationFails();
// The byte new allocations are filled with, or -1.
int32_t PosixAllocationFill();
void PosixCountAllocations(int32_t delta);
void PosixCountOpenFiles(int32_t delta);
void PosixCountListings(int32_t delta);
// The delay of each close of a written file, in milliseconds (0: none).
int32_t PosixCloseDelay();
// Counts one close of a written file; true when this one is to fail.
bool PosixCloseFails();
// Tells the path observer, if one is set, that op touches mappedPath.
void PosixObservePath(const char* mappedPath, const char* op);

// ---- Threads (files_posix.cpp) ------------------------------------------------

// Starts detached threads at start (its argument: the thread's number, from
// running up) with stack bytes of stack and every signal blocked, until
// threads run; returns how many run.
int32_t PosixStartThreads(int32_t running, int32_t threads, void* (*start)(void*), size_t stack);

// ---- Path mapping (paths_posix.cpp) --------------------------------------------

// Maps path into out and reports it to the path observer; false when it
// cannot be mapped.
bool PosixMap(const char* path, const char* op, char* out, size_t capacity);

// ---- Held folders (folders_posix.cpp) -------------------------------------------

// Where a call by name reaches its mapped path: dir (AT_FDCWD, or a folder
// descriptor, closed with the record when owned) and the name relative to
// it, for the *at calls.
struct PosixAt {
    int dir;
    const char* name;
    bool owned = false;
    PosixAt() = default;
    PosixAt(const PosixAt&) = delete;
    PosixAt& operator=(const PosixAt&) = delete;
    ~PosixAt();
};
// Below a held folder (OsHoldFolder) the folders between it and the name are
// opened one at a time, never through a symbolic link; false when one of
// them is a link or no folder. Elsewhere the mapped path as it stands.
bool PosixResolve(const char* mapped, PosixAt* at);

// ---- Attributes (names_posix.cpp) ----------------------------------------------

// The read-only attribute of a file is the owner's missing write permission,
// on files whose mode this process may change; folders have none (a
// read-only folder on Windows still takes new files).
bool PosixIsReadOnly(const struct stat& st);

// ---- File times (names_posix.cpp) ----------------------------------------------

// The time a file gets from an entry (OsSetHandleDosTime): utcSeconds when
// it is not 0, else the MS-DOS date and time as local time. False when
// neither names a moment (OsDosTimeValid).
bool PosixDosTime(uint16_t dosDate, uint16_t dosTime, uint32_t utcSeconds, time_t* out);

// ---- Open files (files_posix.cpp) ---------------------------------------------

struct PosixReadCache;

// Per-handle state, indexed by the descriptor. Positions are kept here, so a
// seek costs no system call and a sequential write needs no seek before it.
struct PosixHandle {
    bool open = false;
    bool sink = false;           // writes are dropped (OsPosixOpenSink)
    PosixReadCache* cache = nullptr;  // files opened for reading; null for writing
    int64_t pos = 0;             // the program's position in the file
    int64_t size = 0;            // size of a file opened for reading, taken at open
    int64_t fdPos = -1;          // the descriptor's own offset, -1 unknown
    // The file's identity, for the sharing rules; ino 0 until it is taken:
    dev_t dev = 0;
    ino_t ino = 0;
    bool exclusive = false;      // opened without sharing (OsCreateTemporary)
    std::string pending;         // a temporary file's mapped name, unlinked but kept by Windows until closed
    // Files written under a written-file observer:
    std::string path;            // mapped path, empty when not observed
    bool sequential = true;      // every write so far continued the last
    int64_t written = 0;
};

// 1 when the layer holds the file open. Windows refuses to delete or rename
// a file that is open (the _l* functions do not share deletion), or to set
// its time; POSIX lets all of that through.
bool PosixFileInUse(const struct stat& st);

// A temporary file stays in its folder on Windows until its handle closes:
// its name can be neither opened nor made again (a sharing violation), nor its
// folder removed. true when an open temporary file holds the mapped name, or
// (inFolder) a name in the mapped folder.
bool PosixNamePending(const char* mapped, bool inFolder);

// Plain read of count bytes at the handle's position, as far as the file goes;
// moves the position. -1 on error.
int32_t PosixReadDirect(int fd, PosixHandle* h, uint8_t* buf, int32_t count);

// ---- Read cache (cache_posix.cpp) ---------------------------------------------

PosixReadCache* PosixCacheNew();
void PosixCacheDelete(PosixReadCache* cache);
// Reads count bytes at the handle's position through its cache; moves the
// position. Bytes read, 0 at the end, -1 on error.
int32_t PosixCacheRead(int fd, PosixHandle* h, uint8_t* buf, int32_t count);

#endif
