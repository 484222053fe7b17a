// Files and folders by name in the POSIX OS layer: deletion, attributes,
// folders, renaming and file times.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "os/layer_posix.h"
#include "os/os.h"

bool PosixIsReadOnly(const struct stat& st) {
    if (S_ISDIR(st.st_mode) || (st.st_mode & S_IWUSR)) return false;
    // Only the owner (or the superuser) may change the mode back. Another
    // user's file has no attribute this process could clear; whether it may
    // be deleted is the folder's permission, as Linux users expect.
    uid_t self = geteuid();
    return self == 0 || st.st_uid == self;
}

int32_t OsDeleteFile(const char* path) {
    char p[kPosixPathSize];
    if (PosixCallFails() || !PosixMap(path, "delete", p, sizeof p)) return 0;
    // DeleteFileA refuses a read-only file (access denied) and an open one
    // (sharing violation); unlink(2) takes both. Folders it refuses itself,
    // as DeleteFileA does.
    struct stat st;
    if (lstat(p, &st) != 0 || PosixIsReadOnly(st) || PosixFileInUse(st)) return 0;
    return unlink(p) == 0;
}

int32_t OsGetAttributes(const char* path) {
    char p[kPosixPathSize];
    if (PosixCallFails() || !PosixMap(path, "stat", p, sizeof p)) return -1;
    struct stat st;
    if (lstat(p, &st) != 0) return -1;
    // A symbolic link reads as Windows shows one: a reparse point, a folder
    // too when it leads to one. A FIFO, socket or device is an existing file.
    if (S_ISLNK(st.st_mode))
        return kAttrReparsePoint | (stat(p, &st) == 0 && S_ISDIR(st.st_mode) ? kAttrDirectory : 0);
    if (S_ISDIR(st.st_mode)) return kAttrDirectory;
    return PosixIsReadOnly(st) ? (kAttrArchive | kAttrReadOnly) : kAttrArchive;
}

int32_t OsSetAttributes(const char* path, uint32_t attributes) {
    char p[kPosixPathSize];
    if (PosixCallFails() || !PosixMap(path, "chmod", p, sizeof p)) return 0;
    struct stat st;
    if (lstat(p, &st) != 0) return 0;
    // Only the read-only bit has a POSIX meaning, and only on files; a link
    // has none of its own, and its target is never changed.
    if (!S_ISREG(st.st_mode)) return 1;
    mode_t mode = st.st_mode & 07777;
    mode_t want = (attributes & kAttrReadOnly) ? (mode & ~(mode_t)0222) : (mode | S_IWUSR);
    return want == mode || chmod(p, want) == 0;
}

int32_t OsCreateDirectory(const char* path) {
    char p[kPosixPathSize];
    if (PosixCallFails() || !PosixMap(path, "mkdir", p, sizeof p)) return 0;
    return !PosixNamePending(p, false) && mkdir(p, 0755) == 0;
}

int32_t OsRemoveDirectory(const char* path) {
    char p[kPosixPathSize];
    if (PosixCallFails() || !PosixMap(path, "rmdir", p, sizeof p)) return 0;
    return !PosixNamePending(p, true) && rmdir(p) == 0;
}

int32_t OsRename(const char* from, const char* to) {
    char a[kPosixPathSize], b[kPosixPathSize];
    if (PosixCallFails() || !PosixMap(from, "rename", a, sizeof a) || !PosixMap(to, "rename", b, sizeof b))
        return 0;
    // MoveFileA refuses an open file (sharing violation) and a target that
    // exists, file or folder; rename(2) would move the one and replace the other.
    struct stat st;
    if (lstat(a, &st) == 0 && PosixFileInUse(st)) return 0;
    if (renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_NOREPLACE) == 0) return 1;
    if (errno != EINVAL && errno != ENOSYS) return 0;
    // A file system without the flag: the check and the rename are apart.
    if (lstat(b, &st) == 0) return 0;
    return rename(a, b) == 0;
}

int32_t OsReplaceFile(const char* from, const char* to) {
    char a[kPosixPathSize], b[kPosixPathSize];
    if (PosixCallFails() || !PosixMap(from, "rename", a, sizeof a) || !PosixMap(to, "rename", b, sizeof b))
        return 0;
    // MoveFileExW refuses to replace a read-only file (access denied) or an
    // open one, and to move an open file (sharing violation); it replaces no
    // folder. A link in to's place is replaced itself, never followed.
    struct stat st;
    if (lstat(a, &st) != 0 || !S_ISREG(st.st_mode) || PosixFileInUse(st)) return 0;
    if (lstat(b, &st) == 0 && (S_ISDIR(st.st_mode) || PosixIsReadOnly(st) || PosixFileInUse(st))) return 0;
    return rename(a, b) == 0;
}

bool PosixDosTime(uint16_t dosDate, uint16_t dosTime, uint32_t utcSeconds, time_t* out) {
    // MS-DOS date: bits 9-15 year since 1980, 5-8 month, 0-4 day;
    // time: bits 11-15 hours, 5-10 minutes, 0-4 seconds / 2. Taken as local time.
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = (dosDate >> 9) + 80;
    tm.tm_mon = ((dosDate >> 5) & 15) - 1;
    tm.tm_mday = dosDate & 31;
    tm.tm_hour = dosTime >> 11;
    tm.tm_min = (dosTime >> 5) & 63;
    tm.tm_sec = (dosTime & 31) * 2;
    tm.tm_isdst = -1;
    // DosDateTimeToFileTime rejects fields out of range; so do we.
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59)
        return false;
    // Entries of one archive often share their time: the last conversion is
    // kept (glibc's mktime reads the zone file anew on every call).
    static uint32_t lastKey = 0;
    static time_t lastTime = (time_t)-1;
    uint32_t key = ((uint32_t)dosDate << 16) | dosTime;
    time_t t = key == lastKey && lastTime != (time_t)-1 ? lastTime : mktime(&tm);
    if (t == (time_t)-1) return false;
    lastKey = key;
    lastTime = t;
    *out = utcSeconds ? (time_t)utcSeconds : t;
    return true;
}

int32_t OsSetFileDosTime(const char* path, uint16_t dosDate, uint16_t dosTime, uint32_t utcSeconds) {
    char p[kPosixPathSize];
    if (PosixCallFails() || !PosixMap(path, "utime", p, sizeof p)) return 0;
    // CreateFileW for writing without sharing opens neither a read-only
    // file nor a folder, nor a file that is open; a link is not followed.
    struct stat st;
    if (lstat(p, &st) != 0 || !S_ISREG(st.st_mode) || PosixIsReadOnly(st) || PosixFileInUse(st)) return 0;
    time_t t;
    if (!PosixDosTime(dosDate, dosTime, utcSeconds, &t)) return 0;
    // The program sets times only on files it has just written.
    struct timeval tv[2];
    tv[0].tv_sec = tv[1].tv_sec = t;
    tv[0].tv_usec = tv[1].tv_usec = 0;
    return utimes(p, tv) == 0;
}
