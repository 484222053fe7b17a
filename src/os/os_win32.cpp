// The OS layer over KERNEL32, through the wide (UTF-16) API.
//
// On 32-bit Windows an HFILE and a HANDLE from CreateFileW are the same
// kernel handle value, so both travel as OsFile and the _l* functions work on
// either.
#include "os/os_win32.h"

#include "os/dostime.h"

// Paths are UTF-8 inside the program and go to the wide API here. A path that
// is not UTF-8 or takes more than 259 UTF-16 units fails the call, as a long
// path does with the ANSI calls; it is never cut.
static int32_t WidePath(const char* path, WCHAR* wide) {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, kPathChars + 1) > 0;
}

#define WIDE_PATH(name, path, failure) \
    WCHAR name[kPathChars + 1];        \
    if (!WidePath(path, name)) return failure

// _lopen with OF_READ and _lcreat with attribute 0 exist only for ANSI names:
// CreateFileW with the sharing they use (read and write for others).
static OsFile OpenWide(const char* path, DWORD access, DWORD disposition, DWORD sharing) {
    WIDE_PATH(wide, path, -1);
    HANDLE h = CreateFileW(wide, access, sharing, NULL, disposition, FILE_ATTRIBUTE_NORMAL, NULL);
    return h == INVALID_HANDLE_VALUE ? -1 : (OsFile)(INT_PTR)h;
}

// The system's error codes that name a kind, each below 256, with the kind.
static const uint8_t kErrorKinds[][2] = {
    {ERROR_FILE_EXISTS, kOsErrorExists},        {ERROR_ALREADY_EXISTS, kOsErrorExists},
    {ERROR_FILE_NOT_FOUND, kOsErrorNotFound},   {ERROR_PATH_NOT_FOUND, kOsErrorNotFound},
    {ERROR_ACCESS_DENIED, kOsErrorAccessDenied}, {ERROR_WRITE_PROTECT, kOsErrorAccessDenied},
    {ERROR_SHARING_VIOLATION, kOsErrorInUse},   {ERROR_LOCK_VIOLATION, kOsErrorInUse},
    {ERROR_DISK_FULL, kOsErrorDiskFull},        {ERROR_HANDLE_DISK_FULL, kOsErrorDiskFull},
};

OsError OsLastError() {
    DWORD error = GetLastError();
    for (const uint8_t* kind : kErrorKinds)
        if (kind[0] == error) return (OsError)kind[1];
    return kOsErrorOther;
}

// Only a file on a disk is read: a folder does not open without
// FILE_FLAG_BACKUP_SEMANTICS, and a pipe or device (a listing of \\.\pipe,
// NUL; under Wine a Linux FIFO or device, which the open does not wait on) is
// closed unread, as its reads could wait for ever.
OsFile OsOpenRead(const char* path) {
    OsFile f = OpenWide(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (f >= 0 && GetFileType((HANDLE)(INT_PTR)f) != FILE_TYPE_DISK) {
        OsClose(f);
        return -1;
    }
    return f;
}

OsFile OsCreate(const char* path) {
    return OpenWide(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, FILE_SHARE_READ | FILE_SHARE_WRITE);
}

OsFile OsCreateNew(const char* path) {
    return OpenWide(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_SHARE_READ | FILE_SHARE_WRITE);
}

int32_t OsRead(OsFile f, void* buf, int32_t count) {
    if (f < 0 || count < 0) return -1;
    UINT n = _lread((HFILE)f, buf, (UINT)count);
    return n == (UINT)HFILE_ERROR ? -1 : (int32_t)n;
}

int32_t OsWrite(OsFile f, const void* buf, int32_t count) {
    if (f < 0 || count < 0) return -1;
    // _lwrite with a count of 0 truncates the file at its position. A disk
    // that fills up takes part of a write without an error: the rest is
    // written again, and that write fails and tells why.
    const char* p = (const char*)buf;
    for (int32_t left = count; left > 0;) {
        UINT n = _lwrite((HFILE)f, p, (UINT)left);
        if (n == (UINT)HFILE_ERROR || n == 0) return -1;
        p += n;
        left -= (int32_t)n;
    }
    return count;
}

// kOsSeekSet, kOsSeekCur, kOsSeekEnd are FILE_BEGIN, FILE_CURRENT, FILE_END.
OsPos OsSeek(OsFile f, OsPos offset, int32_t origin) {
#if defined(SFX_POSITIONS64)
    LARGE_INTEGER to, at;
    to.QuadPart = offset;
    return f >= 0 && SetFilePointerEx((HANDLE)(INT_PTR)f, to, &at, (DWORD)origin) ? at.QuadPart : -1;
#else
    // _llseek gives a position's low 32 bits (one from 2 GiB on comes back
    // negative): the end of a file of 4 GiB or more would be taken for
    // another, so such a file has none.
    BY_HANDLE_FILE_INFORMATION info;
    if (origin == kOsSeekEnd && (!GetFileInformationByHandle((HANDLE)(INT_PTR)f, &info) || info.nFileSizeHigh)) f = -1;
    return f < 0 ? -1 : (int32_t)_llseek((HFILE)f, offset, origin);
#endif
}

// Not inlined into the closers' worker: one copy of each.
__attribute__((noinline)) int32_t OsClose(OsFile f) {
#ifdef SFX_CLOSE_DELAY_MS
    Sleep(SFX_CLOSE_DELAY_MS);   // test builds: a close as slow as under a virus scanner
#endif
    return f >= 0 && _lclose((HFILE)f) != HFILE_ERROR;
}

// The closers: a ring of kOsCloseQueue jobs that the program fills in order
// and the workers take in order (closeTaken, counted with a locked
// increment), each setting its job's state when the file is closed.
namespace {
struct CloseJob {
    OsFile file;
    uint16_t dosDate, dosTime;
    uint32_t utcSeconds;
    volatile LONG state;         // 0 handed over, 1 closed, 2 the close failed
};
CloseJob closeJobs[kOsCloseQueue];
LONG closeTaken;                 // jobs the workers have taken
uint32_t closeHanded, closeCollected;
HANDLE closeWork;                // semaphore: jobs handed over and not taken yet
HANDLE closeDone;                // auto-reset event: a job is done
int32_t closers;
}  // namespace

static DWORD WINAPI CloseWorker(void*) {
    for (;;) {
        WaitForSingleObject(closeWork, INFINITE);
        CloseJob* job = &closeJobs[(InterlockedIncrement(&closeTaken) - 1) & (kOsCloseQueue - 1)];
        OsSetHandleDosTime(job->file, job->dosDate, job->dosTime, job->utcSeconds);
        InterlockedExchange(&job->state, OsClose(job->file) ? 1 : 2);
        SetEvent(closeDone);
    }
}

int32_t OsStartClosers(int32_t threads) {
    if (!closeWork) {
        closeWork = CreateSemaphoreW(NULL, 0, kOsCloseQueue, NULL);
        closeDone = CreateEventW(NULL, FALSE, FALSE, NULL);
    }
    for (HANDLE t; closeWork && closeDone && closers < threads && (t = CreateThread(NULL, 0, CloseWorker, NULL, 0, NULL));
         closers++)
        CloseHandle(t);
    return closers > 0;
}

void OsCloseLater(OsFile f, uint16_t dosDate, uint16_t dosTime, uint32_t utcSeconds) {
    CloseJob* job = &closeJobs[closeHanded++ & (kOsCloseQueue - 1)];
    job->file = f;
    job->dosDate = dosDate;
    job->dosTime = dosTime;
    job->utcSeconds = utcSeconds;
    job->state = 0;
    ReleaseSemaphore(closeWork, 1, NULL);
}

int32_t OsTakeClosed(int32_t wait) {
    CloseJob* job = &closeJobs[closeCollected & (kOsCloseQueue - 1)];
    // The event may stand for a job done before this one: look again.
    while (job->state == 0) {
        if (!wait) return -1;
        WaitForSingleObject(closeDone, INFINITE);
    }
    closeCollected++;
    return job->state == 1;
}

OsFile OsCreateTemporary(const char* path) {
    WIDE_PATH(wide, path, -1);
    HANDLE h = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, NULL);
    return h == INVALID_HANDLE_VALUE ? -1 : (OsFile)(INT_PTR)h;
}

int32_t OsDeleteFile(const char* path) {
    WIDE_PATH(wide, path, 0);
    return DeleteFileW(wide) ? 1 : 0;
}

static const WCHAR* LastWideComponent(const WCHAR* path) {
    const WCHAR* last = path;
    for (; *path; path++)
        if (*path == '\\') last = path + 1;
    return last;
}

// A final path has room for the \\?\UNC\ in front of a path of kPathChars.
const int32_t kFinalPathChars = kPathChars + 16;

// The path of the file or folder open as h, links resolved (under Wine a
// Linux symbolic link too): its length, kFinalPathChars or more when it does
// not fit, 0 on failure.
static __attribute__((noinline)) DWORD FinalPath(HANDLE h, WCHAR* final) {
    return GetFinalPathNameByHandleW(h, final, kFinalPathChars, 0);
}

int32_t OsGetAttributes(const char* path) {
    WIDE_PATH(wide, path, -1);
    DWORD a = GetFileAttributesW(wide);   // INVALID_FILE_ATTRIBUTES is -1
    // Under Wine a Linux symbolic link to a file shows as a plain file, and
    // every call on it (DeleteFileW included) reaches its target. The final
    // path of the file opened, with no access asked for, gives it away: it
    // ends in the target's name. On Windows a reparse point has its
    // attribute, and a plain file's final path ends in its own name.
    if (a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        HANDLE h = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                               0, NULL);
        if (h != INVALID_HANDLE_VALUE) {
            WCHAR final[kFinalPathChars];
            DWORD n = FinalPath(h, final);
            CloseHandle(h);
            if (n > 0 && n < kFinalPathChars && lstrcmpiW(LastWideComponent(final), LastWideComponent(wide)))
                a |= FILE_ATTRIBUTE_REPARSE_POINT;
        }
    }
    return (int32_t)a;
}

int32_t OsSetAttributes(const char* path, uint32_t attributes) {
    WIDE_PATH(wide, path, 0);
    return SetFileAttributesW(wide, attributes) ? 1 : 0;
}

int32_t OsCreateDirectory(const char* path) {
    WIDE_PATH(wide, path, 0);
    return CreateDirectoryW(wide, NULL) ? 1 : 0;
}

int32_t OsRemoveDirectory(const char* path) {
    WIDE_PATH(wide, path, 0);
    return RemoveDirectoryW(wide) ? 1 : 0;
}

int32_t OsReplaceFile(const char* from, const char* to) {
    WIDE_PATH(wideFrom, from, 0);
    WIDE_PATH(wideTo, to, 0);
    // Without MOVEFILE_COPY_ALLOWED both names lie on one volume (they share
    // a folder), where the move is a rename of the directory entry.
    return MoveFileExW(wideFrom, wideTo, MOVEFILE_REPLACE_EXISTING) ? 1 : 0;
}

// The final path of folder h is that of the held folder parent, a separator
// and h's name: under Wine a Linux symbolic link put in the place of a folder
// between its creation and its hold looks like a plain folder, and the hold
// opens the link's target. Both paths come from the file system, so the
// parent's part is compared exactly (a link to a folder whose path differs
// from it in case only is refused too); the name as the file system keeps it.
static int32_t NamedInFolder(HANDLE h, OsFolder parent, const WCHAR* wide) {
    WCHAR final[kFinalPathChars], outer[kFinalPathChars];
    DWORD n = FinalPath((HANDLE)(INT_PTR)parent, outer);
    if (n == 0) return 1;        // a file system that keeps no final path: the other checks stand
    // The destination may be the root of a volume mounted in a folder: "D:\".
    if (n < (DWORD)kFinalPathChars && outer[n - 1] == '\\') n--;
    DWORD m = FinalPath(h, final);
    if (m <= n || m >= (DWORD)kFinalPathChars || final[n] != '\\') return 0;
    for (DWORD i = 0; i < n; i++)
        if (final[i] != outer[i]) return 0;
    return !lstrcmpiW(final + n + 1, LastWideComponent(wide));
}

OsFolder OsHoldFolder(const char* path, int32_t followLinks, OsFolder parent) {
    WIDE_PATH(wide, path, -1);
    // Listing access, so that the sharing counts: without FILE_SHARE_DELETE
    // nobody can delete or rename the folder while it is held.
    HANDLE h = CreateFileW(wide, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), NULL);
    if (h == INVALID_HANDLE_VALUE) return -1;
    BY_HANDLE_FILE_INFORMATION info;
    // Under Wine the handle of a Linux symbolic link may be its target's; its
    // name still shows the link, and the handle keeps it from changing now.
    if (!GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (!followLinks && ((info.dwFileAttributes | GetFileAttributesW(wide)) & FILE_ATTRIBUTE_REPARSE_POINT)) ||
        (parent > 0 && !NamedInFolder(h, parent, wide))) {
        CloseHandle(h);
        return -1;
    }
    return (OsFolder)(INT_PTR)h;
}

void OsReleaseFolder(OsFolder folder) {
    if (folder >= 0) CloseHandle((HANDLE)(INT_PTR)folder);
}

__attribute__((noinline)) int32_t OsSetHandleDosTime(OsFile f, uint16_t dosDate, uint16_t dosTime,
                                                    uint32_t utcSeconds) {
    FILETIME local, utc;
    SYSTEMTIME localParts, utcParts;
    int32_t ok = 1;
    if (utcSeconds) {
        // FILETIME counts 100 ns from 1601; 11,644,473,600 s lie before 1970.
        uint64_t t = ((uint64_t)utcSeconds + 11644473600ull) * 10000000u;
        utc.dwLowDateTime = (DWORD)t;
        utc.dwHighDateTime = (DWORD)(t >> 32);
    } else {
        if (!OsDosTimeValid(dosDate, dosTime)) return 0;
        // The stored date and time are local time; the file system keeps UTC.
        // LocalFileTimeToFileTime would apply today's offset, an hour off for
        // a date on the other side of a summer-time change.
        ok = DosDateTimeToFileTime(dosDate, dosTime, &local) && FileTimeToSystemTime(&local, &localParts) &&
             TzSpecificLocalTimeToSystemTime(NULL, &localParts, &utcParts) && SystemTimeToFileTime(&utcParts, &utc);
    }
    return ok && SetFileTime((HANDLE)(INT_PTR)f, &utc, &utc, &utc) ? 1 : 0;
}

OsFind OsFindFirst(const char* pattern, OsFindData* data) {
    WIDE_PATH(wide, pattern, 0);
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(wide, &found);
    if (h == INVALID_HANDLE_VALUE) return 0;
    OsNarrow(found.cFileName, data->name, kPathSize);
    return (OsFind)h;
}

int32_t OsFindNext(OsFind find, OsFindData* data) {
    WIN32_FIND_DATAW found;
    if (!find || !FindNextFileW((HANDLE)find, &found)) return 0;
    OsNarrow(found.cFileName, data->name, kPathSize);
    return 1;
}

void OsFindClose(OsFind find) {
    if (find) FindClose((HANDLE)find);
}

int32_t OsGetCurrentDir(char* buf, int32_t size) {
    WCHAR wide[kPathChars + 1];
    if (size <= 0) return 0;
    buf[0] = 0;
    DWORD n = GetCurrentDirectoryW(kPathChars + 1, wide);
    // A result of the buffer's size or more is the length the folder would need.
    if (n == 0 || n > kPathChars || !OsNarrow(wide, buf, size)) return 0;
    int32_t length = 0;
    while (buf[length]) length++;
    return length;
}

int32_t OsSetCurrentDir(const char* path) {
    WIDE_PATH(wide, path, 0);
    return SetCurrentDirectoryW(wide) ? 1 : 0;
}

int32_t OsWiden(const char* text, WCHAR* out, int32_t capacity) {
    int32_t n = MultiByteToWideChar(CP_UTF8, 0, text, -1, out, capacity);
    if (n > 0) return n - 1;
    out[0] = 0;
    return 0;
}

int32_t OsNarrow(const WCHAR* text, char* out, int32_t capacity) {
    if (capacity > 0 && WideCharToMultiByte(CP_UTF8, 0, text, -1, out, capacity, NULL, NULL) > 0) return 1;
    if (capacity > 0) out[0] = 0;
    return 0;
}

// Text of a code page to UTF-8 through UTF-16. A byte sequence that the code
// page does not define (possible in a double-byte code page) fails the
// conversion rather than become some other character.
static int32_t CodePageToUtf8(UINT codePage, const char* in, char* out, int32_t capacity) {
    WCHAR wide[kOsTextSize];
    if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in, -1, wide, kOsTextSize) > 0)
        return OsNarrow(wide, out, capacity);
    out[0] = 0;
    return 0;
}

int32_t OsOemToUtf8(const char* in, char* out, int32_t capacity) { return CodePageToUtf8(CP_OEMCP, in, out, capacity); }

int32_t OsAnsiToUtf8(const char* in, char* out, int32_t capacity) { return CodePageToUtf8(CP_ACP, in, out, capacity); }

int32_t OsUtf8ToAnsi(const char* in, char* out, int32_t capacity) {
    WCHAR wide[kOsTextSize];
    // A character the code page lacks fails the text (the caller then takes
    // the UTF-8 bytes), rather than become '?' or a best-fit look-alike (L
    // for \u0141): every password of such characters would share that form.
    BOOL lost = FALSE;
    if ((OsWiden(in, wide, kOsTextSize) > 0 || !in[0]) &&
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, out, capacity, NULL, &lost) > 0 && !lost)
        return 1;
    if (capacity > 0) out[0] = 0;
    return 0;
}

int32_t OsIsLeadByte(uint8_t byte) { return IsDBCSLeadByte(byte) ? 1 : 0; }

void* OsAlloc(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }

void OsFree(void* p) {
    if (p) HeapFree(GetProcessHeap(), 0, p);
}
