// Installer mode: the archive is extracted into a private folder of the run
// in the user's temporary folder, the configured program is run there with
// its arguments and waited for, and the folder is removed again.
//
// The folder is "sfxrunN" (the first N that can be made new), and beside it
// stands "sfxrunN.lock", which the run holds open without sharing until it
// ends. A folder that cannot be removed (a file in it still open) keeps its
// lock file: the next run in installer mode finds the lock free and removes
// the folder then. The lock of a run still going cannot be opened, so its
// folder is left alone.
#include "ui/wizard_win32.h"

#include <shellapi.h>

#include "base/text.h"
#include "os/os.h"

namespace {

enum { kWidePath = kPathChars + 1, kMaxRunFolders = 1000, kRemoveTries = 20 };

// The lock of the private folder; NULL while none is held (no handle is NULL,
// and the stub has no initialised writable data: see CMakeLists.txt).
HANDLE lockHandle;
WCHAR runFolder[kWidePath];      // the private folder, "" until made

// "sfxrunN" in the temporary folder (with a backslash between) and its lock
// file's name; 0 when it does not fit.
int32_t RunFolderName(WCHAR* folder, WCHAR* lock, const WCHAR* parent, int32_t n) {
    char number[14];
    TextDecimal(number, n);
    int32_t len = lstrlenW(parent);
    if (len + 7 + 10 + 6 >= kWidePath) return 0;
    lstrcpyW(folder, parent);
    if (len && folder[len - 1] != L'\\') folder[len++] = L'\\';
    lstrcpyW(folder + len, L"sfxrun");
    len += 6;
    for (const char* p = number; *p; p++) folder[len++] = (WCHAR)*p;
    folder[len] = 0;
    lstrcpyW(lock, folder);
    lstrcpyW(lock + len, L".lock");
    return 1;
}

HANDLE TakeLock(const WCHAR* lock, DWORD disposition) {
    return CreateFileW(lock, GENERIC_READ | GENERIC_WRITE, 0, NULL, disposition, FILE_ATTRIBUTE_NORMAL, NULL);
}

// Removes everything below path (len units in a buffer of kWidePath), then
// the folder itself. A link (reparse point) is removed as it stands and never
// followed, so nothing outside the folder goes. 1 when the folder is gone.
int32_t RemoveTree(WCHAR* path, int32_t len) {
    if (len + 2 >= kWidePath) return 0;
    lstrcpyW(path + len, L"\\*");
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(path, &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const WCHAR* name = found.cFileName;
            if (name[0] == L'.' && (!name[1] || (name[1] == L'.' && !name[2]))) continue;
            int32_t nameLen = lstrlenW(name);
            if (len + 1 + nameLen >= kWidePath) continue;
            path[len] = L'\\';
            lstrcpyW(path + len + 1, name);
            DWORD a = found.dwFileAttributes;
            if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
                RemoveTree(path, len + 1 + nameLen);
            } else {
                if (a & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
                if (a & FILE_ATTRIBUTE_DIRECTORY) RemoveDirectoryW(path);
                else DeleteFileW(path);
            }
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    path[len] = 0;
    return RemoveDirectoryW(path) || GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES;
}

// The folders that earlier runs could not remove: each whose lock is free.
void RemoveLeftFolders(const WCHAR* parent) {
    WCHAR folder[kWidePath], lock[kWidePath];
    for (int32_t n = 1; n <= kMaxRunFolders; n++) {
        if (!RunFolderName(folder, lock, parent, n)) return;
        if (GetFileAttributesW(lock) == INVALID_FILE_ATTRIBUTES) continue;
        HANDLE held = TakeLock(lock, OPEN_EXISTING);
        if (held == INVALID_HANDLE_VALUE) continue;   // a run still going
        int32_t gone = RemoveTree(folder, lstrlenW(folder));
        CloseHandle(held);
        if (gone) DeleteFileW(lock);
    }
}

}  // namespace

int32_t MakeInstallerFolder() {
    WCHAR parent[kWidePath], lock[kWidePath];
    if (!ctx.tempParent[0] || !OsWiden(ctx.tempParent, parent, kWidePath)) return 0;
    RemoveLeftFolders(parent);
    for (int32_t n = 1; n <= kMaxRunFolders; n++) {
        if (!RunFolderName(runFolder, lock, parent, n)) break;
        // A name of another run, or of anything else, is passed over: both
        // the lock and the folder are made new.
        HANDLE held = TakeLock(lock, CREATE_NEW);
        if (held == INVALID_HANDLE_VALUE) continue;
        if (CreateDirectoryW(runFolder, NULL)) {
            lockHandle = held;
            return OsNarrow(runFolder, ctx.destDir, kPathSize);
        }
        CloseHandle(held);
        DeleteFileW(lock);
    }
    runFolder[0] = 0;
    return 0;
}

int32_t RunInstaller() {
    int32_t code = -1;
    // The program is the first word of the configured text (quoted when it
    // holds blanks), found in the folder; the rest are its arguments.
    if (!ctx.cancelFlag && !ctx.failedEntries && ctx.cfgRunAfter[0]) {
        WCHAR command[kRunAfterSize], folder[kPathSize], program[kPathSize + kRunAfterSize];
        OsWiden(ctx.cfgRunAfter, command, kRunAfterSize);
        OsWiden(ctx.destDir, folder, kPathSize);
        WCHAR* p = command;
        WCHAR* name = p;
        if (*p == L'"') {
            name = ++p;
            while (*p && *p != L'"') p++;
        } else {
            while (*p && *p != L' ' && *p != L'\t') p++;
        }
        if (*p) *p++ = 0;
        while (*p == L' ' || *p == L'\t') p++;
        lstrcpyW(program, folder);
        int32_t len = lstrlenW(program);
        if (len && program[len - 1] != L'\\') lstrcpyW(program + len++, L"\\");
        lstrcpyW(program + len, name);
        SHELLEXECUTEINFOW run = {};
        run.cbSize = sizeof run;
        run.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | (ctx.silent ? SEE_MASK_FLAG_NO_UI : 0);
        run.lpFile = program;
        run.lpParameters = *p ? p : NULL;
        run.lpDirectory = folder;
        run.nShow = SW_SHOWNORMAL;
        // The shell may make the program's folder the current one of this
        // process too, which would keep the folder from being removed.
        WCHAR saved[kWidePath];
        DWORD haveSaved = GetCurrentDirectoryW(kWidePath, saved);
        int32_t started = ShellExecuteExW(&run) && run.hProcess;
        if (haveSaved > 0 && haveSaved < kWidePath) SetCurrentDirectoryW(saved);
        if (started) {
            LogLine("started: ", ctx.cfgRunAfter);
            WaitForSingleObject(run.hProcess, INFINITE);
            DWORD exit = 0;
            if (GetExitCodeProcess(run.hProcess, &exit)) code = (int32_t)exit;
            CloseHandle(run.hProcess);
        } else {
            LogLine("could not be started: ", ctx.cfgRunAfter);
        }
    }
    if (runFolder[0]) {
        WCHAR path[kWidePath];
        lstrcpyW(path, runFolder);
        // The program's process may hold its folder (its current one) a moment
        // after it has ended, and a virus scanner a file it wrote: the
        // removal is tried again for up to 2 seconds.
        int32_t gone = RemoveTree(path, lstrlenW(path));
        for (int32_t tries = 0; !gone && tries < kRemoveTries; tries++) {
            Sleep(100);
            gone = RemoveTree(path, lstrlenW(path));
        }
        CloseHandle(lockHandle);
        lockHandle = NULL;
        WCHAR lock[kWidePath];
        lstrcpyW(lock, runFolder);
        lstrcpyW(lock + lstrlenW(lock), L".lock");
        if (gone) {
            DeleteFileW(lock);
        } else {
            LogLine("not removed, since a file in it is still in use (the next run removes it): ", ctx.destDir);
        }
    }
    return code;
}
