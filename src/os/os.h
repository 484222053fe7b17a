// The OS layer: everything the portable core asks of the operating system.
//
// The Win32 implementation (os_win32.cpp) makes exactly the KERNEL32 calls the
// program is defined with (_lopen, _lread, _llseek, CreateFileA, ...). The
// POSIX implementation (the *_posix.cpp files) maps Windows paths onto a
// folder the caller chooses (see os_posix.h) so the same core runs in native
// tests and in the Linux extractor. No other file of the core includes a system header.
//
// Results follow the Win32 calls they stand for: a handle or -1, a count or -1,
// 1 for success and 0 for failure.
#ifndef SFX_OS_OS_H
#define SFX_OS_OS_H

#include <stddef.h>
#include <stdint.h>

typedef int32_t OsFile;          // file handle of the OS layer; -1 = none

enum { kPathSize = 260 };        // a path holds at most 259 characters (MAX_PATH)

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

// Byte-stream files (_lopen with OF_READ, _lcreat with attribute 0, _lread,
// _lwrite, _llseek, _lclose).
OsFile OsOpenRead(const char* path);
OsFile OsCreate(const char* path);
int32_t OsRead(OsFile f, void* buf, int32_t count);         // bytes read, 0 at end, -1 on error
int32_t OsWrite(OsFile f, const void* buf, int32_t count);  // bytes written, -1 on error
int32_t OsSeek(OsFile f, int32_t offset, int32_t origin);   // new position or -1
void OsClose(OsFile f);

// CreateFileA for reading and writing, not shared, replacing any file of that
// name, normal attributes (the temporary file of an encrypted body).
OsFile OsCreateExclusive(const char* path);

// Files and folders by name.
int32_t OsDeleteFile(const char* path);                      // DeleteFileA
int32_t OsGetAttributes(const char* path);                   // GetFileAttributesA of the name itself, not of a link's target; -1 when unreadable
int32_t OsSetAttributes(const char* path, uint32_t attributes); // SetFileAttributesA
int32_t OsCreateDirectory(const char* path);                 // CreateDirectoryA, no security attributes
int32_t OsRemoveDirectory(const char* path);                 // RemoveDirectoryA
int32_t OsRename(const char* from, const char* to);          // rename of the C library

// Opens an existing file for writing (CreateFileA, no sharing), converts the
// MS-DOS date and time as local time to UTC (DosDateTimeToFileTime,
// LocalFileTimeToFileTime) and sets creation, access and write time
// (SetFileTime). Returns 1 when the time was set.
int32_t OsSetFileDosTime(const char* path, uint16_t dosDate, uint16_t dosTime);

// Directory listing by pattern in the current folder (FindFirstFileA,
// FindNextFileA, FindClose). The pattern is a name with '*' wildcards.
struct OsFindData {
    char name[kPathSize];        // bare file name of the match
};
typedef void* OsFind;            // null = no listing
OsFind OsFindFirst(const char* pattern, OsFindData* data);
int32_t OsFindNext(OsFind find, OsFindData* data);          // 1 = another match
void OsFindClose(OsFind find);

// Current folder (GetCurrentDirectoryA, SetCurrentDirectoryA).
int32_t OsGetCurrentDir(char* buf, int32_t size);           // length, 0 on failure
int32_t OsSetCurrentDir(const char* path);

// Entry names are stored in the OEM code page; the file system takes ANSI
// (OemToCharA). out holds at least as many bytes as in.
void OsOemToAnsi(const char* in, char* out);
// A UTF-8 name to ANSI (MultiByteToWideChar, WideCharToMultiByte) into out of
// capacity bytes. A character the ANSI code page lacks becomes '_', never a
// look-alike (which could be a separator or a dot); text that is not UTF-8
// after all is taken as OEM text.
void OsUtf8ToAnsi(const char* in, char* out, int32_t capacity);

// 1 when the byte is the lead byte of a double-byte character in the ANSI
// code page (IsDBCSLeadByte); always 0 under a single-byte code page.
int32_t OsIsLeadByte(uint8_t byte);

// Memory for the decoder's state, window and tables, and the DES schedule.
void* OsAlloc(size_t size);
void OsFree(void* p);

#endif
