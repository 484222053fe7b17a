// The test machinery of the POSIX OS layer: the fault injection at the n-th
// call or allocation, the path observer and the leak counters.
#include <errno.h>

#include <atomic>

#include "os/layer_posix.h"
#include "os/os_posix_testing.h"

namespace {
// The counters of calls and allocations are counted by the decoding workers too.
std::atomic<int64_t> failAt{0}, calls{0};
int32_t failError = EIO;
std::atomic<int64_t> failAllocAt{0}, allocs{0};
int64_t failCloseAt = 0, closes = 0;
int32_t closeDelay = 0;
int32_t allocFill = -1;
std::atomic<int64_t> liveAllocs{0};
int32_t openFiles = 0, openListings = 0;
OsPathHook pathHook = nullptr;
}  // namespace

bool PosixCallFails() {
    int64_t n = ++calls;
    if (failAt == 0 || n != failAt) return false;
    errno = failError;
    return true;
}

bool PosixAllocationFails() {
    int64_t n = ++allocs;
    return failAllocAt != 0 && n == failAllocAt;
}

bool PosixCloseFails() {
    closes++;
    return failCloseAt != 0 && closes == failCloseAt;
}

int32_t PosixCloseDelay() { return closeDelay; }

int32_t PosixAllocationFill() { return allocFill; }
void PosixCountAllocations(int32_t delta) { liveAllocs += delta; }
void PosixCountOpenFiles(int32_t delta) { openFiles += delta; }
void PosixCountListings(int32_t delta) { openListings += delta; }

void PosixObservePath(const char* mappedPath, const char* op) {
    if (pathHook) pathHook(mappedPath, op);
}

void OsPosixFailAt(int64_t n, int32_t error) {
    failAt = n;
    failError = error;
    calls = 0;
}
int64_t OsPosixCalls() { return calls; }
void OsPosixFailAllocAt(int64_t n) {
    failAllocAt = n;
    allocs = 0;
}
void OsPosixFailCloseAt(int64_t n) {
    failCloseAt = n;
    closes = 0;
}
void OsPosixSetCloseDelay(int32_t milliseconds) { closeDelay = milliseconds; }
void OsPosixFillAllocations(int32_t byte) { allocFill = byte; }
int64_t OsPosixAllocations() { return allocs; }
void OsPosixSetPathHook(OsPathHook hook) { pathHook = hook; }
int32_t OsPosixOpenFiles() { return openFiles; }
int64_t OsPosixLiveAllocations() { return liveAllocs; }
int32_t OsPosixOpenListings() { return openListings; }
