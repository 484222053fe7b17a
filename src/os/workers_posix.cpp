// The decoding workers of the POSIX OS layer (os.h): a ring of posted jobs
// and a flag per job that its work returned, as atomics. Waking a sleeping
// thread costs more than a small file's work, so a thread that finds
// nothing to do looks again for a while before it sleeps; a job posted
// while one looks wakes nobody.
#include <sched.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "os/layer_posix.h"
#include "os/os.h"

namespace {
enum { kSpins = 500 };          // looks (with a yield between) before a thread sleeps

// Never destroyed (built in static storage): at the process's exit the
// workers still wait on them.
struct Workers {
    std::mutex lock;
    std::condition_variable work, done;
    std::atomic<int32_t> queue[kOsWorkQueue];   // the jobs posted, in order
    std::atomic<uint32_t> posted{0}, started{0};
    std::atomic<bool> finished[kOsWorkQueue];
    std::atomic<int32_t> spinners{0}, sleepers{0}, waiters{0};
    void (*run)(int32_t, int32_t) = nullptr;
    int32_t threads = 0;
};
alignas(Workers) unsigned char workersStorage[sizeof(Workers)];
Workers& workers = *new (workersStorage) Workers;

// Claims the next job posted; -1 when there is none.
int32_t Claim() {
    uint32_t s = workers.started.load();
    while (s != workers.posted.load()) {
        if (workers.started.compare_exchange_weak(s, s + 1)) return workers.queue[s % kOsWorkQueue].load();
    }
    return -1;
}

void* Worker(void* number) {
    int32_t self = (int32_t)(intptr_t)number;
    for (;;) {
        int32_t job = -1;
        workers.spinners++;
        for (int i = 0; i < kSpins && (job = Claim()) < 0; i++) sched_yield();
        workers.spinners--;
        if (job < 0) {
            // The look under the lock takes a job posted while no sleeper was counted.
            std::unique_lock<std::mutex> lock(workers.lock);
            workers.sleepers++;
            workers.work.wait(lock, [&] { return (job = Claim()) >= 0; });
            workers.sleepers--;
        }
        workers.run(job, self);
        workers.finished[job].store(true);
        if (workers.waiters.load() > 0) {
            std::lock_guard<std::mutex> lock(workers.lock);
            workers.done.notify_all();
        }
    }
}
}  // namespace

int32_t OsStartWorkers(int32_t threads, void (*work)(int32_t job, int32_t worker)) {
    std::lock_guard<std::mutex> lock(workers.lock);
    if (!workers.run) workers.run = work;
    // The decoders keep their state on the heap; the stack holds their
    // tables of codes and the thread's own record (static TLS comes out of it).
    workers.threads = PosixStartThreads(workers.threads, threads, Worker, 1024 * 1024);
    return workers.threads;
}

void OsPostWork(int32_t job) {
    workers.finished[job].store(false);
    workers.queue[workers.posted.load() % kOsWorkQueue].store(job);
    workers.posted++;
    // A thread that looks takes it, or one that goes to sleep (it looks once more under the lock).
    if (workers.spinners.load() == 0 && workers.sleepers.load() > 0) {
        std::lock_guard<std::mutex> lock(workers.lock);
        workers.work.notify_one();
    }
}

int32_t OsWaitWork(int32_t job, int32_t milliseconds) {
    if (workers.finished[job].load()) return 1;
    if (milliseconds == 0) return 0;
    for (int i = 0; i < kSpins; i++) {
        if (workers.finished[job].load()) return 1;
        sched_yield();
    }
    std::unique_lock<std::mutex> lock(workers.lock);
    workers.waiters++;
    bool done = workers.done.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                      [&] { return workers.finished[job].load(); });
    workers.waiters--;
    return done;
}
