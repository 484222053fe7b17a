// The overlap check of a single-volume archive: every entry's span, from its
// local header to the end of its data, and the central directory must lie
// apart. Entries that share bytes let a small archive write many times its
// size (a non-recursive zip bomb); such an archive is refused whole before
// anything is written, as Info-ZIP unzip refuses "overlapped components".
#include "container/container.h"
#include "os/os.h"

void BeginSpans(SpanList* s, int32_t total) {
    s->count = 0;
    s->ordered = 1;
    s->lastEnd = 0;
    // Two positions an entry (natively 16 bytes): the count is at most what
    // the directory's bytes can hold (ScanCentralDirectory).
    s->pairs = (OsPos*)OsAlloc((size_t)(total + 1) * 2 * sizeof(OsPos));
}

void AddSpan(SpanList* s, OsPos start, uint64_t end) {
    OsPos e = end > (uint64_t)kOsPosMax ? kOsPosMax : (OsPos)end;
    // Writers lay entries out in directory order: then each span starting at
    // or behind the end of the one before settles it, and no list is needed.
    if (start < s->lastEnd) s->ordered = 0;
    s->lastEnd = e;
    if (s->pairs) {
        s->pairs[2 * s->count] = start;
        s->pairs[2 * s->count + 1] = e;
    }
    s->count++;
}

// Spans after the directory order are sorted by start (Shell sort with
// Knuth's gaps: no recursion, no worst case that a crafted order can reach in
// quadratic time) and then each must start behind every earlier end. Without
// memory for the list an archive out of order is refused: it cannot be shown
// to be sound.
int32_t EndSpans(SpanList* s) {
    int32_t apart = s->ordered;
    OsPos* v = s->pairs;
    if (!apart && v) {
        int32_t n = s->count, gap = 1;
        while (gap < n / 3) gap = 3 * gap + 1;
        for (; gap > 0; gap /= 3) {
            for (int32_t i = gap; i < n; i++) {
                OsPos a = v[2 * i], b = v[2 * i + 1];
                int32_t j = i;
                for (; j >= gap && v[2 * (j - gap)] > a; j -= gap) {
                    v[2 * j] = v[2 * (j - gap)];
                    v[2 * j + 1] = v[2 * (j - gap) + 1];
                }
                v[2 * j] = a;
                v[2 * j + 1] = b;
            }
        }
        apart = 1;
        OsPos reach = 0;
        for (int32_t i = 0; i < n; i++) {
            if (v[2 * i] < reach) apart = 0;
            if (v[2 * i + 1] > reach) reach = v[2 * i + 1];
        }
    }
    OsFree(v);
    s->pairs = 0;
    return apart;
}
