// Memory of the POSIX OS layer, counted for the leak checks of the tests.
#include <stdlib.h>
#include <string.h>

#include "os/layer_posix.h"
#include "os/os.h"

void* OsAlloc(size_t size) {
    if (PosixAllocationFails()) return nullptr;
    void* p = malloc(size);
    if (!p) return nullptr;
    PosixCountAllocations(1);
    if (PosixAllocationFill() >= 0) memset(p, PosixAllocationFill(), size);
    return p;
}

void OsFree(void* p) {
    if (!p) return;
    PosixCountAllocations(-1);
    free(p);
}
