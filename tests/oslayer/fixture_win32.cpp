// The fixture of the OS layer's contract over the Win32 side, made with the
// wide API itself, and the program that runs the contract under Wine (or
// Windows): it prints each failure and exits with 1 if any. Run it in an
// empty folder with TZ=Europe/Berlin (and SFX_WINE_SUPERUSER=1 when Wine
// runs as the superuser).
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "oslayer/contract.h"

const char kFixSide[] = "win32";

bool FixUnderWine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != NULL; }

const char* FixFullDiskPath() { return FixUnderWine() ? "Z:\\dev\\full" : nullptr; }
void FixArmFullDisk() {}

bool FixPermissionsIgnored() {
    char value[4];
    DWORD n = GetEnvironmentVariableA("SFX_WINE_SUPERUSER", value, sizeof value);
    return FixUnderWine() && n == 1 && value[0] == '1';
}

namespace {
bool Wide(const char* text, WCHAR* out, int capacity) {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out, capacity) > 0;
}

#define WIDE(name, text) \
    WCHAR name[300];     \
    if (!Wide(text, name, 300)) return false

int64_t Seconds(const FILETIME& t) {
    // FILETIME counts 100 ns from 1601; 11,644,473,600 s lie before 1970.
    uint64_t v = ((uint64_t)t.dwHighDateTime << 32) | t.dwLowDateTime;
    return (int64_t)(v / 10000000u) - 11644473600ll;
}

void Report(const char* line) { printf("%s\n", line); }
}  // namespace

bool FixEnter(const char* name) {
    WIDE(wide, name);
    return CreateDirectoryW(wide, NULL) && SetCurrentDirectoryW(wide);
}

bool FixLeave() { return SetCurrentDirectoryW(L"..") != 0; }

bool FixMakeFile(const char* name, const char* text, bool readOnly) {
    WIDE(wide, name);
    HANDLE h = CreateFileW(wide, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0, length = lstrlenA(text);
    bool ok = WriteFile(h, text, length, &n, NULL) && n == length;
    ok = CloseHandle(h) && ok;
    return ok && (!readOnly || SetFileAttributesW(wide, FILE_ATTRIBUTE_READONLY));
}

// Under Wine the file stays sparse on a Linux file system: the hole is the
// file's extension by the pointer.
bool FixMakeSparseFile(const char* name, int64_t offset, const char* text) {
    WIDE(wide, name);
    HANDLE h = CreateFileW(wide, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER to;
    to.QuadPart = offset;
    DWORD n = 0, len = (DWORD)strlen(text);
    bool ok = SetFilePointerEx(h, to, NULL, FILE_BEGIN) && WriteFile(h, text, len, &n, NULL) && n == len;
    return CloseHandle(h) && ok;
}

bool FixMakeFolder(const char* name) {
    WIDE(wide, name);
    return CreateDirectoryW(wide, NULL) != 0;
}

namespace {
// Under Wine a Linux program (ln, mkfifo) makes what Windows has no call for
// in a Z: folder; the wait for it does not work, so its result is polled for
// (Stands). False on Windows, where it does not start.
bool RunLinux(const WCHAR* command, const WCHAR* made) {
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    WCHAR line[700];
    lstrcpynW(line, command, 700);
    if (!CreateProcessW(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    WIN32_FIND_DATAW found;
    for (int i = 0; i < 500; i++) {
        HANDLE h = FindFirstFileW(made, &found);
        if (h != INVALID_HANDLE_VALUE) {
            FindClose(h);
            return true;
        }
        Sleep(10);
    }
    return false;
}
}  // namespace

// Under Wine a link in a Z: folder is a Linux symbolic link, made by ln(1).
// On Windows, a symbolic link of the system's own.
bool FixMakeLink(const char* name, const char* target) {
    WIDE(wideName, name);
    WIDE(wideTarget, target);
    WCHAR command[700];
    wsprintfW(command, L"/bin/ln -s %s %s", wideTarget, wideName);
    if (RunLinux(command, wideName)) return true;
    DWORD folder = GetFileAttributesW(wideTarget) & FILE_ATTRIBUTE_DIRECTORY ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    return CreateSymbolicLinkW(wideName, wideTarget, folder) != 0;
}

// Only under Wine: a Linux FIFO, made by mkfifo(1).
bool FixMakeFifo(const char* name) {
    WIDE(wide, name);
    WCHAR command[400];
    wsprintfW(command, L"/usr/bin/mkfifo %s", wide);
    return FixUnderWine() && RunLinux(command, wide);
}

char FixKind(const char* name) {
    WCHAR wide[300];
    if (!Wide(name, wide, 300)) return '-';
    DWORD a = GetFileAttributesW(wide);
    // Wine gives a Linux FIFO or device no attributes, but lists it; opened
    // (which does not wait), it is a pipe or a character device.
    WIN32_FIND_DATAW found;
    HANDLE listed = a == INVALID_FILE_ATTRIBUTES ? FindFirstFileW(wide, &found) : INVALID_HANDLE_VALUE;
    if (listed != INVALID_HANDLE_VALUE) {
        FindClose(listed);
        HANDLE h = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
        DWORD type = h == INVALID_HANDLE_VALUE ? FILE_TYPE_UNKNOWN : GetFileType(h);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (type == FILE_TYPE_PIPE) return 'p';
        if (type == FILE_TYPE_CHAR) return 'c';
    }
    if (a == INVALID_FILE_ATTRIBUTES) return '-';
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) return 'l';
    if (a & FILE_ATTRIBUTE_DIRECTORY) return 'd';
    return (a & FILE_ATTRIBUTE_READONLY) ? 'r' : 'f';
}

bool FixReadText(const char* name, char* out, int32_t capacity) {
    out[0] = 0;
    WIDE(wide, name);
    HANDLE h = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    bool ok = ReadFile(h, out, (DWORD)capacity - 1, &n, NULL) != 0;
    CloseHandle(h);
    out[ok ? n : 0] = 0;
    return ok;
}

int64_t FixWriteTime(const char* name) {
    WCHAR wide[300];
    if (!Wide(name, wide, 300)) return -1;
    HANDLE h = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) return -1;
    FILETIME write;
    BOOL ok = GetFileTime(h, NULL, NULL, &write);
    CloseHandle(h);
    return ok ? Seconds(write) : -1;
}

int64_t FixNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return Seconds(now);
}

// The zone comes from the environment the program was started in; a zone
// other than Central European is reported once, since every time case
// would fail.
void FixUseZone() {
    TIME_ZONE_INFORMATION zone;
    if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID || zone.Bias != -60 || zone.DaylightBias != -60)
        Report("times: the time cases need TZ=Europe/Berlin");
}

void FixRestoreZone() {}

int main() {
    int32_t failures = RunOsContract(Report);
    printf("%s\n", failures ? "FAILED" : "passed");
    return failures ? 1 : 0;
}
