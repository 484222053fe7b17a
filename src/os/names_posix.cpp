// Files and folders by name in the POSIX OS layer: deletion, attributes,
// folders and replacement; and the conversion of an entry's time.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "os/dostime.h"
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
    // DeleteFileW refuses a read-only file (access denied) and an open one
    // (sharing violation); unlink(2) takes both. Folders it refuses itself,
    // as DeleteFileW does.
    struct stat st;
    PosixAt at;
    if (!PosixResolve(p, &at) || fstatat(at.dir, at.name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        (PosixIsReadOnly(st) && !PosixRefuse(EACCES)) || (PosixFileInUse(st) && !PosixRefuse(EBUSY)))
        return 0;
    return unlinkat(at.dir, at.name, 0) == 0;
}

int32_t OsGetAttributes(const char* path) {
    char p[kPosixPathSize];
    if (PosixCallFails() || !PosixMap(path, "stat", p, sizeof p)) return -1;
    struct stat st;
    PosixAt at;
    if (!PosixResolve(p, &at) || fstatat(at.dir, at.name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    // A symbolic link reads as Windows shows one: a reparse point, a folder
    // too when it leads to one. A FIFO, socket or device is an existing file.
    if (S_ISLNK(st.st_mode))
        return kAttrReparsePoint | (fstatat(at.dir, at.name, &st, 0) == 0 && S_ISDIR(st.st_mode) ? kAttrDirectory : 0);
    if (S_ISDIR(st.st_mode)) return kAttrDirectory;
    return PosixIsReadOnly(st) ? (kAttrArchive | kAttrReadOnly) : kAttrArchive;
}

int32_t OsSetAttributes(const char* path, uint32_t attributes) {
    char p[kPosixPathSize];
    if (PosixCallFails() || !PosixMap(path, "chmod", p, sizeof p)) return 0;
    struct stat st;
    PosixAt at;
    if (!PosixResolve(p, &at) || fstatat(at.dir, at.name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    // Only the read-only bit has a POSIX meaning, and only on files; a link
    // has none of its own, and its target is never changed (also when one
    // took the file's place after the look).
    if (!S_ISREG(st.st_mode)) return 1;
    mode_t mode = st.st_mode & 07777;
    mode_t want = (attributes & kAttrReadOnly) ? (mode & ~(mode_t)0222) : (mode | S_IWUSR);
    return want == mode || fchmodat(at.dir, at.name, want, AT_SYMLINK_NOFOLLOW) == 0;
}

int32_t OsCreateDirectory(const char* path) {
    char p[kPosixPathSize];
    if (PosixCallFails() || !PosixMap(path, "mkdir", p, sizeof p)) return 0;
    PosixAt at;
    return (!PosixNamePending(p, false) || PosixRefuse(EEXIST)) && PosixResolve(p, &at) &&
           mkdirat(at.dir, at.name, 0755) == 0;
}

int32_t OsRemoveDirectory(const char* path) {
    char p[kPosixPathSize];
    if (PosixCallFails() || !PosixMap(path, "rmdir", p, sizeof p)) return 0;
    PosixAt at;
    return !PosixNamePending(p, true) && PosixResolve(p, &at) && unlinkat(at.dir, at.name, AT_REMOVEDIR) == 0;
}

int32_t OsReplaceFile(const char* from, const char* to) {
    char a[kPosixPathSize], b[kPosixPathSize];
    if (PosixCallFails() || !PosixMap(from, "rename", a, sizeof a) || !PosixMap(to, "rename", b, sizeof b))
        return 0;
    // MoveFileExW refuses to replace a read-only file or an open one (access
    // denied), and to move an open file (sharing violation); it replaces no
    // folder (access denied). A link in to's place is replaced itself, never followed.
    struct stat st;
    PosixAt source, target;
    if (!PosixResolve(a, &source) || !PosixResolve(b, &target)) return 0;
    if (fstatat(source.dir, source.name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        (!S_ISREG(st.st_mode) && !PosixRefuse(EACCES)) || (PosixFileInUse(st) && !PosixRefuse(EBUSY)))
        return 0;
    if (fstatat(target.dir, target.name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        ((S_ISDIR(st.st_mode) && !PosixRefuse(EACCES)) || (PosixIsReadOnly(st) && !PosixRefuse(EACCES)) ||
         (PosixFileInUse(st) && !PosixRefuse(EACCES))))
        return 0;
    return renameat(source.dir, source.name, target.dir, target.name) == 0;
}

bool PosixDosTime(uint16_t dosDate, uint16_t dosTime, uint32_t utcSeconds, time_t* out) {
    // The UTC time of an extended-timestamp field stands for itself.
    if (utcSeconds) {
        *out = (time_t)utcSeconds;
        return true;
    }
    if (!OsDosTimeValid(dosDate, dosTime)) return false;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = (dosDate >> 9) + 80;
    tm.tm_mon = ((dosDate >> 5) & 15) - 1;
    tm.tm_mday = dosDate & 31;
    tm.tm_hour = dosTime >> 11;
    tm.tm_min = (dosTime >> 5) & 63;
    tm.tm_sec = (dosTime & 31) * 2;
    tm.tm_isdst = -1;   // local time with the zone's rules for that date
    // Entries of one archive often share their time: the last conversion is
    // kept (glibc's mktime reads the zone file anew on every call).
    static uint32_t lastKey = 0;
    static time_t lastTime = (time_t)-1;
    uint32_t key = ((uint32_t)dosDate << 16) | dosTime;
    time_t t = key == lastKey && lastTime != (time_t)-1 ? lastTime : mktime(&tm);
    if (t == (time_t)-1) return false;
    lastKey = key;
    lastTime = t;
    *out = t;
    return true;
}
