// Byte-stream files of the POSIX OS layer: open, create, read, write, seek
// and close, and the observer of written files.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <new>

#include "os/layer_posix.h"
#include "os/os.h"
#include "os/os_posix.h"

namespace {
// The handles by descriptor, in chunks that never move once made: a decoding
// worker looks its own handles up while the program's thread registers others.
enum { kHandleChunk = 256, kHandleChunks = 1 << 16 };
PosixHandle* handleChunks[kHandleChunks];
int handleEnd = 0;               // one past the highest descriptor registered
OsWrittenHook writtenHook = nullptr;
volatile int lastNewFile = -1;   // OsPosixLastNewFile

PosixHandle* Slot(int fd) {
    if (fd < 0 || fd >= kHandleChunk * kHandleChunks) return nullptr;
    PosixHandle* chunk = handleChunks[fd / kHandleChunk];
    return chunk ? &chunk[fd % kHandleChunk] : nullptr;
}

// The files handed to the closers and not taken back (OsCloseLater,
// OsTakeClosed), by their identity: Windows keeps them open, and held, until
// the worker has closed them. Kept by the program's thread alone.
struct ClosingFile {
    dev_t dev;
    ino_t ino;
};
ClosingFile closingFiles[kOsCloseQueue];
uint32_t closingFirst = 0, closingCount = 0;

PosixHandle* Lookup(OsFile f) {
    PosixHandle* h = Slot(f);
    return h && h->open ? h : nullptr;
}

PosixHandle& Register(int fd) {
    PosixHandle*& chunk = handleChunks[fd / kHandleChunk];
    if (!chunk) chunk = new PosixHandle[kHandleChunk];
    if (fd >= handleEnd) handleEnd = fd + 1;
    PosixHandle& h = chunk[fd % kHandleChunk];
    h = PosixHandle();
    h.open = true;
    PosixCountOpenFiles(1);
    return h;
}

// 1 when a handle of the layer holds the file; with exclusiveOnly, one opened
// without sharing. The identity of a handle opened for writing is taken
// when first needed.
bool Held(const struct stat& st, bool exclusiveOnly) {
    for (int fd = 0; fd < handleEnd; fd++) {
        PosixHandle* slot = Slot(fd);
        if (!slot) continue;
        PosixHandle& h = *slot;
        if (!h.open || h.sink || (exclusiveOnly && !h.exclusive)) continue;
        struct stat own;
        if (h.ino == 0 && fstat((int)fd, &own) == 0) {
            h.dev = own.st_dev;
            h.ino = own.st_ino;
        }
        if (h.ino == st.st_ino && h.dev == st.st_dev) return true;
    }
    for (uint32_t i = 0; i < closingCount; i++) {
        const ClosingFile& c = closingFiles[(closingFirst + i) & (kOsCloseQueue - 1)];
        if (c.ino == st.st_ino && c.dev == st.st_dev) return true;
    }
    return false;
}

// CreateFileW with CREATE_ALWAYS (OsCreate): an existing file is emptied, but
// a read-only one is refused (access denied; open(2) lets the superuser
// through), and so is one that a handle holds. Its sharing would let it
// write over a file open for reading, but what the program holds open
// while it extracts is its own file, which the loader guards against writing
// (sharing violation), and the volumes and temporary file it reads. A file
// that does not exist yet is neither read-only nor held. Only a regular file
// is replaced: never one behind a link (written through, it would leave the
// destination), nor a FIFO or device, whose writes could block for ever.
int OpenForWriting(const PosixAt& at) {
    int fd = openat(at.dir, at.name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
    struct stat st;
    if (fstatat(at.dir, at.name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISREG(st.st_mode) || PosixIsReadOnly(st) || Held(st, false)) {
        PosixRefuse(S_ISDIR(st.st_mode) ? EISDIR : Held(st, false) ? EBUSY : EACCES);
        return -1;
    }
    return openat(at.dir, at.name, O_RDWR | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// A temporary file (OsCreateTemporary) is a new name, unlinked at once: as on
// Windows, where it is marked for deletion, the name opens no more, and
// nothing is left on disk when the program dies.
OsFile OpenMapped(const char* path, const char* op, bool writing, bool temporary, bool onlyNew = false) {
    char p[kPosixPathSize];
    if (PosixCallFails() || !PosixMap(path, op, p, sizeof p)) return -1;
    struct stat st;
    PosixAt at;
    // An open temporary file shares nothing: a sharing violation.
    if ((PosixNamePending(p, false) && !PosixRefuse(EBUSY)) || !PosixResolve(p, &at)) return -1;
    sigset_t all, old;
    if (onlyNew) {
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
    }
    int fd = temporary ? openat(at.dir, at.name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)
             : onlyNew ? openat(at.dir, at.name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644)
             : writing ? OpenForWriting(at)
                       : openat(at.dir, at.name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (onlyNew) {
        if (fd >= 0) lastNewFile = fd;
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    if (fd < 0) return -1;
    if (temporary) unlinkat(at.dir, at.name, 0);
    // CreateFileW refuses folders (without FILE_FLAG_BACKUP_SEMANTICS), which
    // open(2) lets through for reading, and a file held without sharing. Only
    // a regular file is read: a FIFO would wait for a writer (the open does
    // not, O_NONBLOCK), a device never ends.
    if (!writing) {
        int error = fstat(fd, &st) != 0                                      ? errno
                    : S_ISDIR(st.st_mode)                                    ? EISDIR
                    : !S_ISREG(st.st_mode)                                   ? EACCES
                    : Held(st, true)                                         ? EBUSY
                    : fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ? errno
                                                                             : 0;
        if (error) {
            close(fd);
            PosixRefuse(error);
            return -1;
        }
    }
    PosixHandle& h = Register(fd);
    h.fdPos = 0;
    h.exclusive = temporary;
    if (temporary) h.pending = p;
    if (!writing) {
        h.dev = st.st_dev;
        h.ino = st.st_ino;
        h.size = st.st_size;
        h.cache = PosixCacheNew();
    } else if (writtenHook) {
        h.path = p;
    }
    return fd;
}

// Moves the descriptor to the handle's position when it is not there already.
bool Position(int fd, PosixHandle* h) {
    if (h->fdPos == h->pos) return true;
    if (lseek(fd, h->pos, SEEK_SET) < 0) {
        h->fdPos = -1;
        return false;
    }
    h->fdPos = h->pos;
    return true;
}
}  // namespace

bool PosixRefuse(int32_t error) {
    errno = error;
    return false;
}

// errno of the last failed call, set by the layer itself where it refuses.
OsError OsLastError() {
    switch (errno) {
    case EEXIST: return kOsErrorExists;
    case ENOENT:
    case ENOTDIR: return kOsErrorNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kOsErrorAccessDenied;
    case EBUSY:
    case ETXTBSY: return kOsErrorInUse;
    case ENOSPC:
    case EDQUOT: return kOsErrorDiskFull;
    }
    return kOsErrorOther;
}

void OsPosixSetWrittenHook(OsWrittenHook hook) { writtenHook = hook; }

int OsPosixLastNewFile() { return lastNewFile; }

OsFile OsPosixOpenSink() {
    int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    Register(fd).sink = true;
    return fd;
}

bool PosixFileInUse(const struct stat& st) { return Held(st, false); }

bool PosixNamePending(const char* mapped, bool inFolder) {
    size_t len = strlen(mapped);
    for (int fd = 0; fd < handleEnd; fd++) {
        const PosixHandle* slot = Slot(fd);
        if (!slot) continue;
        const PosixHandle& h = *slot;
        if (!h.open || h.pending.empty()) continue;
        if (!inFolder ? h.pending == mapped
                      : h.pending.size() > len && h.pending.compare(0, len, mapped) == 0 && h.pending[len] == '/' &&
                            h.pending.find('/', len + 1) == std::string::npos)
            return true;
    }
    return false;
}

OsFile OsOpenRead(const char* path) { return OpenMapped(path, "open", false, false); }
OsFile OsCreate(const char* path) { return OpenMapped(path, "create", true, false); }
OsFile OsCreateNew(const char* path) { return OpenMapped(path, "create", true, false, true); }
OsFile OsCreateTemporary(const char* path) { return OpenMapped(path, "create", true, true); }

int32_t PosixReadDirect(int fd, PosixHandle* h, uint8_t* buf, int32_t count) {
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
    PosixHandle* h = Lookup(f);
    if (PosixCallFails() || !h || count < 0) return -1;
    if (h->cache) return PosixCacheRead(f, h, (uint8_t*)buf, count);
    return PosixReadDirect(f, h, (uint8_t*)buf, count);
}

int32_t OsWrite(OsFile f, const void* buf, int32_t count) {
    PosixHandle* h = Lookup(f);
    if (PosixCallFails() || !h || h->cache || count < 0) return -1;
    if (h->sink) {
        h->pos += count;
        return count;
    }
    if (!Position(f, h)) return -1;
    if (!h->path.empty()) {
        if (h->pos != h->written) h->sequential = false;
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

OsPos OsSeek(OsFile f, OsPos offset, int32_t origin) {
    PosixHandle* h = Lookup(f);
    if (PosixCallFails() || !h) return -1;
    int64_t base = 0;
    if (origin == kOsSeekCur) {
        base = h->pos;
    } else if (origin == kOsSeekEnd) {
        if (h->cache) {
            base = h->size;
        } else {
            struct stat st;
            if (fstat(f, &st) != 0) return -1;
            base = st.st_size;
        }
    }
    // As SetFilePointerEx: before the start fails, past the end is a position.
    if (offset > 0 ? base > kOsPosMax - offset : base + offset < 0) return -1;
    h->pos = base + offset;
    return h->pos;
}

int32_t OsSetHandleDosTime(OsFile f, uint16_t dosDate, uint16_t dosTime, uint32_t utcSeconds) {
    PosixHandle* h = Lookup(f);
    time_t t;
    // SetFileTime needs a handle opened for writing.
    if (PosixCallFails() || !h || h->cache || !PosixDosTime(dosDate, dosTime, utcSeconds, &t)) return 0;
    if (h->sink) return 1;
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = t;
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    return futimens(f, ts) == 0;
}

namespace {
// Hands the handle's bookkeeping back: tells the written-file observer, drops
// the read cache. *delay is the test builds' close delay for a written file,
// *fails the injected failure of its close.
void ForgetHandle(PosixHandle* h, OsFile f, int32_t* delay, bool* fails, ClosingFile* id = nullptr) {
    struct stat st;
    bool known = false;
    if (!h->path.empty() && h->sequential && writtenHook) {
        known = fstat(f, &st) == 0;
        writtenHook(h->path.c_str(), h->written, known ? st.st_size : -1);
    }
    if (id) {
        if (h->ino == 0 && !known && fstat(f, &st) == 0) known = true;
        id->dev = h->ino ? h->dev : known ? st.st_dev : 0;
        id->ino = h->ino ? h->ino : known ? st.st_ino : 0;
    }
    bool written = !h->cache && !h->sink;
    if (f == lastNewFile) lastNewFile = -1;
    *delay = written ? PosixCloseDelay() : 0;
    *fails = written && PosixCloseFails();
    PosixCacheDelete(h->cache);
    *h = PosixHandle();
}

// The end of a close: the delay, the close(2) itself; the result as OsClose's.
int32_t FinishClose(int fd, int32_t delay, bool fails) {
    if (delay > 0) usleep((useconds_t)delay * 1000);
    return close(fd) == 0 && !fails;
}
}  // namespace

int32_t OsClose(OsFile f) {
    PosixHandle* h = Lookup(f);
    if (!h) return 0;
    int32_t delay;
    bool fails;
    ForgetHandle(h, f, &delay, &fails);
    // The descriptor is gone after close(2) whatever it returns (Linux).
    PosixCountOpenFiles(-1);
    return FinishClose(f, delay, fails);
}

// The closers: the jobs in the order handed over, under one lock; a worker
// takes the oldest job not taken, the program takes back the oldest job when
// it is done. Only the descriptor, the time and the two test settings go to
// a worker: every table of the layer stays the program thread's.
namespace {
struct CloseJob {
    int fd;
    bool timed;                  // set the file's time to time first
    time_t time;
    int32_t delay;
    bool fails;
    int32_t result = -1;         // OsClose's result once done
};
// Never destroyed (built in static storage): at the process's exit the
// workers still wait on them.
struct Closers {
    std::mutex lock;
    std::condition_variable work, done;
    CloseJob jobs[kOsCloseQueue];
};
alignas(Closers) unsigned char closingStorage[sizeof(Closers)];
Closers& closing = *new (closingStorage) Closers;
uint32_t closeHanded = 0, closeTaken = 0, closeCollected = 0;
int32_t closers = 0;

void* CloseWorker(void*) {
    std::unique_lock<std::mutex> lock(closing.lock);
    for (;;) {
        closing.work.wait(lock, [] { return closeTaken != closeHanded; });
        CloseJob job = closing.jobs[closeTaken & (kOsCloseQueue - 1)];
        uint32_t index = closeTaken++;
        lock.unlock();
        if (job.timed) {
            struct timespec ts[2];
            ts[0].tv_sec = ts[1].tv_sec = job.time;
            ts[0].tv_nsec = ts[1].tv_nsec = 0;
            futimens(job.fd, ts);
        }
        int32_t result = FinishClose(job.fd, job.delay, job.fails);
        lock.lock();
        closing.jobs[index & (kOsCloseQueue - 1)].result = result;
        closing.done.notify_all();
    }
}
}  // namespace

int32_t PosixStartThreads(int32_t running, int32_t threads, void* (*start)(void*), size_t stack) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return running;
    pthread_attr_setstacksize(&attr, stack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The threads take no signal: one delivered to a worker would leave the
    // main thread asleep in its wait for an answer (the first SIGINT only
    // sets a flag that the main thread must wake up to), and the handlers
    // that clean up must run beside the code they clean up after. A thread
    // starts with its creator's mask.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    pthread_t thread;
    while (running < threads && pthread_create(&thread, &attr, start, (void*)(intptr_t)running) == 0) running++;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    return running;
}

int32_t OsStartClosers(int32_t threads) {
    std::lock_guard<std::mutex> lock(closing.lock);
    // A closer needs little stack, but its static TLS (the program's record,
    // base/context.h) comes out of it; a thread that cannot be made (no
    // memory under a limit) leaves the closes to those that run, or in line.
    closers = PosixStartThreads(closers, threads, CloseWorker, 256 * 1024);
    return closers > 0;
}

void OsCloseLater(OsFile f, uint16_t dosDate, uint16_t dosTime, uint32_t utcSeconds) {
    CloseJob job;
    job.fd = f;
    // The time is worked out here: the local-time conversion keeps a cache.
    PosixHandle* h = Lookup(f);
    job.timed = h && !h->cache && !h->sink && !PosixCallFails() && PosixDosTime(dosDate, dosTime, utcSeconds, &job.time);
    ClosingFile& id = closingFiles[(closingFirst + closingCount++) & (kOsCloseQueue - 1)];
    id = ClosingFile{0, 0};
    if (h) {
        ForgetHandle(h, f, &job.delay, &job.fails, &id);
    } else {
        job.fd = -1;
        job.delay = 0;
        job.fails = true;
    }
    std::lock_guard<std::mutex> lock(closing.lock);
    closing.jobs[closeHanded++ & (kOsCloseQueue - 1)] = job;
    closing.work.notify_one();
}

int32_t OsTakeClosed(int32_t wait) {
    std::unique_lock<std::mutex> lock(closing.lock);
    CloseJob& job = closing.jobs[closeCollected & (kOsCloseQueue - 1)];
    if (job.result < 0 && !wait) return -1;
    closing.done.wait(lock, [&] { return job.result >= 0; });
    closeCollected++;
    closingFirst++;
    closingCount--;
    int32_t result = job.result;
    job.result = -1;
    if (job.fd >= 0) PosixCountOpenFiles(-1);
    return result;
}
