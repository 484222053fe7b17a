// Native-only controls of the POSIX OS layer, for tests and the Linux tools.
//
// Path mapping: the core speaks Windows paths. The layer turns backslashes into
// slashes and maps a drive prefix onto a folder: with the drive root set to R,
// "C:\dest\a.txt" becomes "R/C/dest/a.txt" (the letter upper-cased), and
// "C:rel" becomes "R/C/rel". Paths without a drive are used as they are,
// relative to the process's current folder or absolute. Without a drive root,
// drive paths are refused (every call on them fails), so nothing is written
// to a surprising place.
#ifndef SFX_OS_OS_POSIX_H
#define SFX_OS_OS_POSIX_H

#include <stddef.h>
#include <stdint.h>

void OsPosixSetDriveRoot(const char* folder);   // null or "" clears it
// Maps a program path; returns 0 when it cannot be mapped or does not fit.
int32_t OsPosixMapPath(const char* path, char* out, size_t capacity);

// Fault injection: the n-th fallible call from now on (1-based; 0 = never)
// fails the way the system call would. Counted calls: open, create, read,
// write, seek, delete, attributes, folders, listing, current folder, rename,
// file time. OsPosixCalls() tells how many were made since the last reset.
void OsPosixFailAt(int64_t n);
int64_t OsPosixCalls();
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

// Observer of every file the layer created and closed after writing it in one
// sequential run from its start: its mapped path, size and CRC-32. Lets the
// Linux extractor check what it wrote without reading it back.
typedef void (*OsWrittenHook)(const char* mappedPath, int64_t size, uint32_t crc);
void OsPosixSetWrittenHook(OsWrittenHook hook);

// A handle that takes writes and drops them without a system call (a real
// descriptor of /dev/null underneath, so that it closes like any other): the
// decode benchmark's output, so that the decoder is timed and not the kernel.
OsFile OsPosixOpenSink();

// Leak accounting: files the layer opened and has not closed, allocations
// not freed, listings not closed.
int32_t OsPosixOpenFiles();
int64_t OsPosixLiveAllocations();
int32_t OsPosixOpenListings();

// Code page 437, the OEM code page of the native build: the characters of
// bytes 0x80..0xFF, and UTF-8 text to a single-byte code page given by such a
// table (0, with out empty, when a character is not in it or out is full).
extern const uint16_t kCp437High[128];
int32_t OsPosixFromUtf8(const uint16_t* high, const char* in, char* out, int32_t capacity);

#endif
