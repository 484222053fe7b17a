// The OS layer's contract (os/os.h) as one table of cases, run by the native
// unit tests over the POSIX side and by os_contract.exe under Wine over the
// Win32 side: each case makes a few files, folders or links, makes one call
// and checks its result and what stands afterwards.
//
// The fixture below makes and inspects those things with the platform's own
// calls, never through the layer under test.
#ifndef SFX_TESTS_OS_CONTRACT_H
#define SFX_TESTS_OS_CONTRACT_H

#include <stdint.h>

// Runs every case in fresh folders below the current folder; report gets one
// line per failure. Returns the number of failures.
int32_t RunOsContract(void (*report)(const char* line));

// ---- The fixture: one file per platform (fixture_posix.cpp, fixture_win32.cpp).
// Names are relative to the current folder, with '\' or '/' between folders.

// Makes and enters the folder name (a new one per case); leaves it again.
bool FixEnter(const char* name);
bool FixLeave();
bool FixMakeFile(const char* name, const char* text, bool readOnly);
bool FixMakeFolder(const char* name);
// A symbolic link to target (a file or a folder that stands); false when
// this side cannot make one, and the case is skipped.
bool FixMakeLink(const char* name, const char* target);
// A FIFO; false when the side has none.
bool FixMakeFifo(const char* name);
// What stands at name, the name itself, not a link's target: '-' nothing,
// 'f' a file, 'r' a read-only file, 'd' a folder, 'l' a link, 'p' a FIFO,
// 'c' a device. A side that cannot tell a link from its target answers for
// the target.
char FixKind(const char* name);
// A sparse file: text written at offset, nothing in front of it (a hole
// that takes no room on the disk).
bool FixMakeSparseFile(const char* name, int64_t offset, const char* text);
// The whole text of a file (up to capacity - 1 bytes); false when unreadable.
bool FixReadText(const char* name, char* out, int32_t capacity);
// The last write time of a file in seconds since 1970, UTC; -1 unreadable.
int64_t FixWriteTime(const char* name);
// The current time in seconds since 1970, UTC.
int64_t FixNow();
// The local time zone for the time cases (Central European with summer
// time); restored by FixRestoreZone.
void FixUseZone();
void FixRestoreZone();
// A file to open for writing (OsCreate) whose next write, once
// FixArmFullDisk has been called, finds the disk full: under Wine the Linux
// device /dev/full; natively a file of the case's folder whose next call of
// the layer fails as write(2) does on a full disk (ENOSPC, by the layer's
// fault injection). Null where the side has none (Windows): skipped.
const char* FixFullDiskPath();
void FixArmFullDisk();
// "native" or "win32", for the cases that hold on one side only.
extern const char kFixSide[];
// True under Wine, where a few refusals of Windows do not hold.
bool FixUnderWine();
// True where file permissions are not enforced and the side does not check
// them itself: Wine run by the superuser (SFX_WINE_SUPERUSER=1, set by the
// Wine case, which runs the program as an ordinary user too).
bool FixPermissionsIgnored();

#endif
