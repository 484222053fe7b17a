// POSIX implementation of the OS layer (native builds: tests, tools, fuzzing).
#include "os/os.h"
#include "os/os_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::string driveRoot;
int64_t failAt = 0, calls = 0;
int64_t failAllocAt = 0, allocs = 0;
int32_t allocFill = -1;
int64_t liveAllocs = 0;
int32_t openFiles = 0, openListings = 0;
OsPathHook pathHook = nullptr;

// Counts one fallible call; true when this one is to fail.
bool Injected() {
    calls++;
    return failAt != 0 && calls == failAt;
}

// Maps and reports a path; false when it cannot be mapped.
bool Map(const char* path, const char* op, char* out, size_t cap) {
    if (!OsPosixMapPath(path, out, cap)) return false;
    if (pathHook) pathHook(out, op);
    return true;
}

}  // namespace

void OsPosixSetDriveRoot(const char* folder) { driveRoot = folder ? folder : ""; }

int32_t OsPosixMapPath(const char* path, char* out, size_t capacity) {
    std::string s;
    const char* rest = path;
    if (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':') {
        if (driveRoot.empty()) return 0;
        s = driveRoot;
        s += '/';
        s += (char)(path[0] & ~0x20);
        rest = path + 2;
        if (*rest != '\\' && *rest != '/') s += '/';
    }
    for (; *rest; rest++) s += (*rest == '\\') ? '/' : *rest;
    if (s.empty()) s = ".";
    if (s.size() + 1 > capacity) return 0;
    memcpy(out, s.c_str(), s.size() + 1);
    return 1;
}

void OsPosixFailAt(int64_t n) { failAt = n; calls = 0; }
int64_t OsPosixCalls() { return calls; }
void OsPosixFailAllocAt(int64_t n) { failAllocAt = n; allocs = 0; }
void OsPosixFillAllocations(int32_t byte) { allocFill = byte; }
int64_t OsPosixAllocations() { return allocs; }
void OsPosixSetPathHook(OsPathHook hook) { pathHook = hook; }
int32_t OsPosixOpenFiles() { return openFiles; }
int64_t OsPosixLiveAllocations() { return liveAllocs; }
int32_t OsPosixOpenListings() { return openListings; }

// Per-handle state. The program reads its archive in small records with a
// seek before each (headers, names, 5000-byte chunks); a file opened for
// reading is therefore served from 64 KiB windows, and positions are kept
// here so that a seek costs no system call. There are two windows, since
// the extraction alternates between two places of the archive: the central
// directory and the entries' data. Handles opened for writing keep only
// their position, which spares the seek before each sequential write.
namespace {
enum { kReadCache = 65536, kReadWindows = 2 };
static_assert(kReadWindows == 2, "the refill choice below takes the other of two");
struct Window {
    int64_t start = 0;           // file offset of data[0]
    int32_t len = 0;             // valid bytes in data
    std::vector<uint8_t> data;
};
struct Handle {
    bool open = false, cached = false;
    bool sink = false;           // writes are dropped (OsPosixOpenSink)
    int64_t pos = 0;             // the program's position in the file
    int64_t size = 0;            // size of a read-only file, taken at open
    int64_t fdPos = -1;          // the descriptor's own offset, -1 unknown
    Window win[kReadWindows];
    int32_t lastWin = 0;         // the window read from last
    // Files written under a written-file observer:
    std::string path;            // mapped path, empty when not observed
    bool sequential = true;      // every write so far continued the last
    int64_t written = 0;
    uint32_t crc = 0;
};
OsWrittenHook writtenHook = nullptr;
}  // namespace

void OsPosixSetWrittenHook(OsWrittenHook hook) { writtenHook = hook; }

namespace {
std::vector<Handle> handles;

Handle* Lookup(OsFile f) {
    if (f < 0 || (size_t)f >= handles.size() || !handles[f].open) return nullptr;
    return &handles[f];
}
}  // namespace

static OsFile OpenMapped(const char* path, const char* op, int flags) {
    char p[4096];
    if (Injected() || !Map(path, op, p, sizeof p)) return -1;
    int fd = open(p, flags | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    const bool reading = (flags & O_ACCMODE) == O_RDONLY;
    struct stat st;
    // _lopen and CreateFileA refuse folders; open(2) lets O_RDONLY through
    // (for writing it fails with EISDIR itself).
    if (reading && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
        close(fd);
        return -1;
    }
    if ((size_t)fd >= handles.size()) handles.resize((size_t)fd + 1);
    Handle& h = handles[fd];
    h = Handle();
    h.open = true;
    h.cached = reading;
    h.fdPos = 0;
    if (reading) {
        h.size = st.st_size;
        for (Window& w : h.win) w.data.resize(kReadCache);
    }
    if (!h.cached && writtenHook) h.path = p;
    openFiles++;
    return fd;
}

OsFile OsPosixOpenSink() {
    int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    if ((size_t)fd >= handles.size()) handles.resize((size_t)fd + 1);
    Handle& h = handles[fd];
    h = Handle();
    h.open = true;
    h.sink = true;
    openFiles++;
    return fd;
}

OsFile OsOpenRead(const char* path) { return OpenMapped(path, "open", O_RDONLY); }
OsFile OsCreate(const char* path) { return OpenMapped(path, "create", O_RDWR | O_CREAT | O_TRUNC); }
OsFile OsCreateExclusive(const char* path) { return OpenMapped(path, "create", O_RDWR | O_CREAT | O_TRUNC); }

// Moves the descriptor to the handle's position when it is not there already.
static bool Position(int fd, Handle* h) {
    if (h->fdPos == h->pos) return true;
    if (lseek(fd, h->pos, SEEK_SET) < 0) {
        h->fdPos = -1;
        return false;
    }
    h->fdPos = h->pos;
    return true;
}

// Plain read of count bytes at the handle's position, as far as the file goes.
static int32_t ReadDirect(int fd, Handle* h, uint8_t* buf, int32_t count) {
    if (!Position(fd, h)) return -1;
    int32_t done = 0;
    while (done < count) {
        ssize_t n = read(fd, buf + done, (size_t)(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            h->fdPos = -1;
            return -1;
        }
        if (n == 0) break;
        done += (int32_t)n;
    }
    h->fdPos += done;
    h->pos += done;
    return done;
}

int32_t OsRead(OsFile f, void* buf, int32_t count) {
    Handle* h = Lookup(f);
    if (Injected() || !h || count < 0) return -1;
    if (!h->cached) return ReadDirect(f, h, (uint8_t*)buf, count);
    uint8_t* out = (uint8_t*)buf;
    int32_t done = 0;
    while (done < count && h->pos < h->size) {
        Window* w = nullptr;
        for (Window& c : h->win)
            if (h->pos >= c.start && h->pos < c.start + c.len) w = &c;
        if (!w) {
            if (count - done >= kReadCache) {
                int32_t n = ReadDirect(f, h, out + done, count - done);
                return n < 0 ? -1 : done + n;
            }
            // A read running on from a window's end refills that window;
            // any other takes the one not read from last.
            w = &h->win[1 - h->lastWin];
            for (Window& c : h->win)
                if (h->pos == c.start + c.len) w = &c;
            int64_t at = h->pos;
            ssize_t n;
            do n = pread(f, w->data.data(), kReadCache, at);
            while (n < 0 && errno == EINTR);
            if (n < 0) return -1;
            if (n == 0) break;
            w->start = at;
            w->len = (int32_t)n;
        }
        h->lastWin = (int32_t)(w - h->win);
        int64_t avail = w->start + w->len - h->pos;
        int32_t take = (int32_t)std::min<int64_t>(avail, count - done);
        memcpy(out + done, w->data.data() + (h->pos - w->start), (size_t)take);
        done += take;
        h->pos += take;
    }
    return done;
}

int32_t OsWrite(OsFile f, const void* buf, int32_t count) {
    Handle* h = Lookup(f);
    if (Injected() || !h || h->cached || count < 0) return -1;
    if (h->sink) {
        h->pos += count;
        return count;
    }
    if (!Position(f, h)) return -1;
    if (!h->path.empty()) {
        if (h->pos != h->written) h->sequential = false;
        h->crc = (uint32_t)crc32(h->crc, (const Bytef*)buf, (uInt)count);
        h->written += count;
    }
    int32_t done = 0;
    while (done < count) {
        ssize_t n = write(f, (const char*)buf + done, (size_t)(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            h->fdPos = -1;
            return -1;
        }
        done += (int32_t)n;
    }
    h->fdPos += done;
    h->pos += done;
    return done;
}

int32_t OsSeek(OsFile f, int32_t offset, int32_t origin) {
    Handle* h = Lookup(f);
    if (Injected() || !h) return -1;
    int64_t base = 0;
    if (origin == kOsSeekCur) {
        base = h->pos;
    } else if (origin == kOsSeekEnd) {
        if (h->cached) {
            base = h->size;
        } else {
            struct stat st;
            if (fstat(f, &st) != 0) return -1;
            base = st.st_size;
        }
    }
    int64_t r = base + offset;
    // Positions are signed 32-bit in the program; a file past 2 GiB cannot be addressed.
    if (r < 0 || r > 0x7FFFFFFF) return -1;
    h->pos = r;
    return (int32_t)r;
}

void OsClose(OsFile f) {
    Handle* h = Lookup(f);
    if (!h) return;
    if (!h->path.empty() && h->sequential && writtenHook) writtenHook(h->path.c_str(), h->written, h->crc);
    *h = Handle();
    if (close(f) == 0) openFiles--;
}

int32_t OsDeleteFile(const char* path) {
    char p[4096];
    if (Injected() || !Map(path, "delete", p, sizeof p)) return 0;
    // unlink(2) refuses folders, as DeleteFileA does.
    return unlink(p) == 0;
}

int32_t OsGetAttributes(const char* path) {
    char p[4096];
    if (Injected() || !Map(path, "stat", p, sizeof p)) return -1;
    struct stat st;
    if (stat(p, &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) return kAttrDirectory;
    return (st.st_mode & S_IWUSR) ? kAttrArchive : (kAttrArchive | kAttrReadOnly);
}

int32_t OsSetAttributes(const char* path, uint32_t attributes) {
    char p[4096];
    if (Injected() || !Map(path, "chmod", p, sizeof p)) return 0;
    struct stat st;
    if (stat(p, &st) != 0) return 0;
    // Only the read-only bit has a POSIX meaning, and only on files (a
    // read-only folder on Windows still takes new files).
    if (S_ISDIR(st.st_mode)) return 1;
    mode_t mode = st.st_mode & 07777;
    mode_t want = (attributes & kAttrReadOnly) ? (mode & ~(mode_t)0222) : (mode | S_IWUSR);
    return want == mode || chmod(p, want) == 0;
}

int32_t OsCreateDirectory(const char* path) {
    char p[4096];
    if (Injected() || !Map(path, "mkdir", p, sizeof p)) return 0;
    return mkdir(p, 0755) == 0;
}

int32_t OsRemoveDirectory(const char* path) {
    char p[4096];
    if (Injected() || !Map(path, "rmdir", p, sizeof p)) return 0;
    return rmdir(p) == 0;
}

int32_t OsRename(const char* from, const char* to) {
    char a[4096], b[4096];
    if (Injected() || !Map(from, "rename", a, sizeof a) || !Map(to, "rename", b, sizeof b)) return 0;
    return rename(a, b) == 0;
}

int32_t OsSetFileDosTime(const char* path, uint16_t dosDate, uint16_t dosTime) {
    char p[4096];
    if (Injected() || !Map(path, "utime", p, sizeof p)) return 0;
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
        return 0;
    // Entries of one archive often share their time: the last conversion is
    // kept (glibc's mktime reads the zone file anew on every call).
    static uint32_t lastKey = 0;
    static time_t lastTime = (time_t)-1;
    uint32_t key = ((uint32_t)dosDate << 16) | dosTime;
    time_t t = key == lastKey && lastTime != (time_t)-1 ? lastTime : mktime(&tm);
    if (t == (time_t)-1) return 0;
    lastKey = key;
    lastTime = t;
    // The program sets times only on files it has just written.
    struct timeval tv[2];
    tv[0].tv_sec = tv[1].tv_sec = t;
    tv[0].tv_usec = tv[1].tv_usec = 0;
    return utimes(p, tv) == 0;
}

namespace {
struct Listing {
    std::vector<std::string> names;
    size_t next = 0;
};

// Windows wildcards: '*' any run, '?' one character; names compare without case.
bool Matches(const char* pat, const char* name) {
    if (*pat == 0) return *name == 0;
    if (*pat == '*') return Matches(pat + 1, name) || (*name && Matches(pat, name + 1));
    if (*name == 0) return false;
    if (*pat != '?' && tolower((unsigned char)*pat) != tolower((unsigned char)*name)) return false;
    return Matches(pat + 1, name + 1);
}

int32_t Deliver(Listing* l, OsFindData* data) {
    if (l->next >= l->names.size()) return 0;
    const std::string& n = l->names[l->next++];
    snprintf(data->name, sizeof data->name, "%s", n.c_str());
    return 1;
}
}  // namespace

OsFind OsFindFirst(const char* pattern, OsFindData* data) {
    if (Injected()) return nullptr;
    char p[4096];
    if (!Map(".", "list", p, sizeof p)) return nullptr;
    DIR* dir = opendir(".");
    if (!dir) return nullptr;
    Listing* l = new Listing;
    while (struct dirent* e = readdir(dir)) {
        if (strlen(e->d_name) < kPathSize && Matches(pattern, e->d_name)) l->names.push_back(e->d_name);
    }
    closedir(dir);
    // NTFS lists names in order; sorting keeps native runs repeatable too.
    std::sort(l->names.begin(), l->names.end());
    if (!Deliver(l, data)) {
        delete l;
        return nullptr;
    }
    openListings++;
    return l;
}

int32_t OsFindNext(OsFind find, OsFindData* data) {
    if (!find || Injected()) return 0;
    return Deliver((Listing*)find, data);
}

void OsFindClose(OsFind find) {
    if (!find) return;
    delete (Listing*)find;
    openListings--;
}

int32_t OsGetCurrentDir(char* buf, int32_t size) {
    if (Injected() || size <= 0 || !getcwd(buf, (size_t)size)) return 0;
    return (int32_t)strlen(buf);
}

int32_t OsSetCurrentDir(const char* path) {
    char p[4096];
    if (Injected() || !Map(path, "chdir", p, sizeof p)) return 0;
    return chdir(p) == 0;
}

// Native builds treat text as a single-byte code page.
int32_t OsIsLeadByte(uint8_t) { return 0; }

void* OsAlloc(size_t size) {
    allocs++;
    if (failAllocAt != 0 && allocs == failAllocAt) return nullptr;
    void* p = malloc(size);
    if (p) liveAllocs++;
    if (p && allocFill >= 0) memset(p, allocFill, size);
    return p;
}

void OsFree(void* p) {
    if (!p) return;
    liveAllocs--;
    free(p);
}
