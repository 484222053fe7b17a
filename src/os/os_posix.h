// Native-only controls of the POSIX OS layer, for the Linux tools and tests
// (the test machinery is declared in os_posix_testing.h).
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

#include "os/os.h"

void OsPosixSetDriveRoot(const char* folder);   // null or "" clears it
// Maps a program path; returns 0 when it cannot be mapped or does not fit.
int32_t OsPosixMapPath(const char* path, char* out, size_t capacity);

// Observer of every file the layer created and closed after writing it in one
// sequential run from its start: its mapped path, the bytes the program wrote
// (a failed write counted whole) and the size the file has (-1 unknown). Lets
// the Linux extractor check what it wrote without reading it back, also of a
// temporary file, which has no name any more (the CRC-32 of an entry's file
// is the core's, of the very bytes written: ctx.entryCrc).
typedef void (*OsWrittenHook)(const char* mappedPath, int64_t size, int64_t sizeOnDisk);
void OsPosixSetWrittenHook(OsWrittenHook hook);
// The descriptor of the last new file made (OsCreateNew) that is still open,
// or -1: for a handler of a fatal signal (async-signal-safe), which may land
// while the file is made, before the program has its handle. It is set with
// every signal blocked, so that no handler sees the file without it.
int OsPosixLastNewFile();

// A handle that takes writes and drops them without a system call (a real
// descriptor of /dev/null underneath, so that it closes like any other): the
// decode benchmark's output, so that the decoder is timed and not the kernel.
OsFile OsPosixOpenSink();

// Code page 437, the OEM code page of the native build: the characters of
// bytes 0x80..0xFF, and UTF-8 text to a single-byte code page given by such a
// table (0, with out empty, when a character is not in it or out is full).
extern const uint16_t kCp437High[128];
// Makes the code page iconv knows by name (such as "CP866", "CP932") the OEM
// code page of OsOemToUtf8 in place of 437. 0 when iconv does not know it, or
// when it does not keep ASCII as ASCII; the previous one stays then. Null or
// "": code page 437 again.
int32_t OsPosixSetOemCodePage(const char* name);
int32_t OsPosixFromUtf8(const uint16_t* high, const char* in, char* out, int32_t capacity);

#endif
