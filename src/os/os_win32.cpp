// The OS layer over KERNEL32 and USER32.
//
// On 32-bit Windows an HFILE from _lopen/_lcreat and a HANDLE from CreateFileA
// are the same kernel handle value, so both travel as OsFile and the _l*
// functions work on either.
#include <windows.h>

#include "os/os.h"

OsFile OsOpenRead(const char* path) {
    return (OsFile)_lopen(path, OF_READ);       // HFILE_ERROR is -1
}

OsFile OsCreate(const char* path) {
    return (OsFile)_lcreat(path, 0);            // attribute 0: a normal file
}

int32_t OsRead(OsFile f, void* buf, int32_t count) {
    if (f < 0 || count < 0) return -1;
    UINT n = _lread((HFILE)f, buf, (UINT)count);
    return n == (UINT)HFILE_ERROR ? -1 : (int32_t)n;
}

int32_t OsWrite(OsFile f, const void* buf, int32_t count) {
    if (f < 0 || count < 0) return -1;
    // _lwrite with a count of 0 truncates the file at its position.
    if (count == 0) return 0;
    UINT n = _lwrite((HFILE)f, (LPCCH)buf, (UINT)count);
    return n == (UINT)HFILE_ERROR ? -1 : (int32_t)n;
}

int32_t OsSeek(OsFile f, int32_t offset, int32_t origin) {
    if (f < 0) return -1;
    return (int32_t)_llseek((HFILE)f, offset, origin);   // -1 on failure
}

void OsClose(OsFile f) {
    if (f >= 0) _lclose((HFILE)f);
}

OsFile OsCreateExclusive(const char* path) {
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    return h == INVALID_HANDLE_VALUE ? -1 : (OsFile)(INT_PTR)h;
}

int32_t OsDeleteFile(const char* path) { return DeleteFileA(path) ? 1 : 0; }

int32_t OsGetAttributes(const char* path) {
    return (int32_t)GetFileAttributesA(path);   // INVALID_FILE_ATTRIBUTES is -1
}

int32_t OsSetAttributes(const char* path, uint32_t attributes) {
    return SetFileAttributesA(path, attributes) ? 1 : 0;
}

int32_t OsCreateDirectory(const char* path) { return CreateDirectoryA(path, NULL) ? 1 : 0; }

int32_t OsRemoveDirectory(const char* path) { return RemoveDirectoryA(path) ? 1 : 0; }

int32_t OsRename(const char* from, const char* to) {
    // Like rename() of the C library: fails when the target exists.
    return MoveFileA(from, to) ? 1 : 0;
}

int32_t OsSetFileDosTime(const char* path, uint16_t dosDate, uint16_t dosTime) {
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) return 0;
    FILETIME local, utc;
    // The stored date and time are local time; the file system keeps UTC.
    int32_t ok = DosDateTimeToFileTime(dosDate, dosTime, &local) &&
                 LocalFileTimeToFileTime(&local, &utc) && SetFileTime(h, &utc, &utc, &utc);
    CloseHandle(h);
    return ok ? 1 : 0;
}

static void CopyFindName(const WIN32_FIND_DATAA* found, OsFindData* data) {
    int32_t i = 0;
    for (; i < kPathSize - 1 && found->cFileName[i]; i++) data->name[i] = found->cFileName[i];
    data->name[i] = 0;
}

OsFind OsFindFirst(const char* pattern, OsFindData* data) {
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(pattern, &found);
    if (h == INVALID_HANDLE_VALUE) return 0;
    CopyFindName(&found, data);
    return (OsFind)h;
}

int32_t OsFindNext(OsFind find, OsFindData* data) {
    WIN32_FIND_DATAA found;
    if (!find || !FindNextFileA((HANDLE)find, &found)) return 0;
    CopyFindName(&found, data);
    return 1;
}

void OsFindClose(OsFind find) {
    if (find) FindClose((HANDLE)find);
}

int32_t OsGetCurrentDir(char* buf, int32_t size) {
    if (size <= 0) return 0;
    DWORD n = GetCurrentDirectoryA((DWORD)size, buf);
    // A result of size or more is the length the folder would need.
    if (n == 0 || n >= (DWORD)size) {
        buf[0] = 0;
        return 0;
    }
    return (int32_t)n;
}

int32_t OsSetCurrentDir(const char* path) { return SetCurrentDirectoryA(path) ? 1 : 0; }

void OsOemToAnsi(const char* in, char* out) { OemToCharA(in, out); }

void OsUtf8ToAnsi(const char* in, char* out, int32_t capacity) {
    enum { kWideSize = 300 };
    if (GetACP() == CP_UTF8) {   // the system's ANSI code page is UTF-8 itself
        lstrcpynA(out, in, capacity);
        return;
    }
    WCHAR wide[kWideSize];
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in, -1, wide, kWideSize) > 0 &&
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, out, capacity, "_", NULL) > 0)
        return;
    OemToCharA(in, out);
}

int32_t OsIsLeadByte(uint8_t byte) { return IsDBCSLeadByte(byte) ? 1 : 0; }

void* OsAlloc(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }

void OsFree(void* p) {
    if (p) HeapFree(GetProcessHeap(), 0, p);
}
