// The fixture of the OS layer's contract over the native file system, made
// with the POSIX calls themselves.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "os/os_posix_testing.h"
#include "oslayer/contract.h"

// Makes files, folders, links and FIFOs by name and reads their state back without going through
// the OS layer, so a case can hold the layer against a separate view. FixEnter and FixLeave move
// the current folder, so each enter needs its leave. FixUseZone and FixRestoreZone pair the same
// way through savedZone and hadZone, which hold one level.
const char kFixSide[] = "native";

bool FixUnderWine() { return false; }

// The layer refuses what Windows refuses itself, whoever runs it.
bool FixPermissionsIgnored() { return false; }

namespace {
std::string savedZone;
bool hadZone = false;
}  // namespace

const char* FixFullDiskPath() { return "full"; }
// The full disk is simulated: the first call into the layer after this fails with ENOSPC, so the
// path can be a plain name.
void FixArmFullDisk() { OsPosixFailAt(1, ENOSPC); }

bool FixEnter(const char* name) { return mkdir(name, 0755) == 0 && chdir(name) == 0; }

bool FixLeave() { return chdir("..") == 0; }

bool FixMakeFile(const char* name, const char* text, bool readOnly) {
    FILE* f = fopen(name, "wb");
    if (!f) return false;
    bool ok = fputs(text, f) >= 0;
    // fclose stands first so the file is closed even after a failed write; it also reports errors
    // of the buffered text.
    ok = fclose(f) == 0 && ok;
    return ok && (!readOnly || chmod(name, 0444) == 0);
}

bool FixMakeSparseFile(const char* name, int64_t offset, const char* text) {
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    size_t n = strlen(text);
    bool ok = pwrite(fd, text, n, (off_t)offset) == (ssize_t)n;
    return close(fd) == 0 && ok;
}

bool FixMakeFolder(const char* name) { return mkdir(name, 0755) == 0; }

bool FixMakeLink(const char* name, const char* target) { return symlink(target, name) == 0; }

bool FixMakeFifo(const char* name) { return mkfifo(name, 0644) == 0; }

char FixKind(const char* name) {
    struct stat st;
    // lstat, so a link counts as a link even when its target is missing.
    if (lstat(name, &st) != 0) return '-';
    if (S_ISLNK(st.st_mode)) return 'l';
    if (S_ISDIR(st.st_mode)) return 'd';
    if (S_ISFIFO(st.st_mode)) return 'p';
    return (st.st_mode & S_IWUSR) ? 'f' : 'r';
}

bool FixReadText(const char* name, char* out, int32_t capacity) {
    out[0] = 0;
    // O_NONBLOCK keeps the open of a FIFO without a writer from hanging; O_NOFOLLOW refuses a
    // link.
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return false;
    ssize_t n = read(fd, out, (size_t)capacity - 1);
    close(fd);
    if (n < 0) return false;
    out[n] = 0;
    return true;
}

int64_t FixWriteTime(const char* name) {
    struct stat st;
    return stat(name, &st) == 0 ? (int64_t)st.st_mtime : -1;
}

int64_t FixNow() { return (int64_t)time(nullptr); }

void FixUseZone() {
    const char* tz = getenv("TZ");
    hadZone = tz != nullptr;
    // Copied, since setenv may invalidate what getenv returned.
    savedZone = tz ? tz : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
}

void FixRestoreZone() {
    if (hadZone)
        setenv("TZ", savedZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
