// The fixture of the OS layer's contract over the Win32 side, made with the
// wide API itself, and the program that runs the contract under Wine (or
// Windows): it prints each failure and exits with 1 if any. Run it in an
// empty folder with TZ=Europe/Berlin (and SFX_WINE_SUPERUSER=1 when Wine
// runs as the superuser).
#include <windows.h>
#include <stdio.h>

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

bool FixMakeFolder(const char* name) {
    WIDE(wide, name);
    return CreateDirectoryW(wide, NULL) != 0;
}

// Under Wine a link in a Z: folder is a Linux symbolic link, made by ln(1),
// which Wine starts as a Linux program; the wait for it does not work, so the
// link is polled for. On Windows, a symbolic link of the system's own.
bool FixMakeLink(const char* name, const char* target) {
    WIDE(wideName, name);
    WIDE(wideTarget, target);
    WCHAR command[700];
    wsprintfW(command, L"/bin/ln -s %s %s", wideTarget, wideName);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (CreateProcessW(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        for (int i = 0; i < 500 && GetFileAttributesW(wideName) == INVALID_FILE_ATTRIBUTES; i++) Sleep(10);
        return GetFileAttributesW(wideName) != INVALID_FILE_ATTRIBUTES;
    }
    DWORD folder = GetFileAttributesW(wideTarget) & FILE_ATTRIBUTE_DIRECTORY ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    return CreateSymbolicLinkW(wideName, wideTarget, folder) != 0;
}

bool FixMakeFifo(const char*) { return false; }

char FixKind(const char* name) {
    WCHAR wide[300];
    if (!Wide(name, wide, 300)) return '-';
    DWORD a = GetFileAttributesW(wide);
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
