// The test machinery of the POSIX OS layer: fault injection, the path
// observer and the leak counters. Native tests and fuzz targets only.
#ifndef SFX_OS_OS_POSIX_TESTING_H
#define SFX_OS_OS_POSIX_TESTING_H

#include <stdint.h>

// Fault injection: the n-th fallible call from now on (1-based; 0 = never)
// fails the way the system call would. Counted calls: open, create, read,
// write, seek, delete, attributes, folders, listing, current folder, rename,
// file time. OsPosixCalls() tells how many were made since the last reset.
void OsPosixFailAt(int64_t n);
int64_t OsPosixCalls();
// The n-th close of a written file from now on (OsClose, OsCloseLater;
// 0 = never) closes the file but reports a failure, as a deferred write lost
// at close time would.
void OsPosixFailCloseAt(int64_t n);
// Every close of a written file from now on takes this long first (0: no
// delay), as under a virus scanner that looks at each new file.
void OsPosixSetCloseDelay(int32_t milliseconds);
// The n-th allocation from now on fails (0 = never).
void OsPosixFailAllocAt(int64_t n);
// Allocations asked for since the last OsPosixFailAllocAt.
int64_t OsPosixAllocations();
// Every allocation from now on comes filled with this byte (-1: as malloc
// leaves it), so that a test sees what reads memory nothing has written.
void OsPosixFillAllocations(int32_t byte);

// Observer of every path the layer is asked to touch (after mapping), with a
// short name of the operation ("open", "create", "delete", "mkdir", ...).
typedef void (*OsPathHook)(const char* mappedPath, const char* operation);
void OsPosixSetPathHook(OsPathHook hook);

// Leak accounting: files the layer opened and has not closed, allocations
// not freed, listings not closed.
int32_t OsPosixOpenFiles();
int64_t OsPosixLiveAllocations();
int32_t OsPosixOpenListings();

#endif
