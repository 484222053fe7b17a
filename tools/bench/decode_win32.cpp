// sfx-decode.exe: decode-only throughput of the stub's own build of the
// Deflate decoder (32-bit, the stub's compiler and flags), run under Wine.
//
//   sfx-decode.exe [--lzma] ZIP [REPS]
//
// Decodes every deflated entry of ZIP (with --lzma: every LZMA entry, through
// LzmaEntry, "decode-win32-lzma ...") through the real InflateEntry over the
// Win32 OS layer (_lread in 5000-byte chunks, each 32 KiB window written to
// the NUL device) REPS times (default 5) and prints
// "decode-win32 <median seconds> <MB/s of output>". tools/bench.sh builds it
// twice, with the stub's -Os and with -O2 for the decoder's files, so the
// report shows what each choice costs the stub.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/context.h"
#include "decode/inflate.h"
#include "decode/lzma.h"
#include "os/os.h"
#include "zipmem.h"

namespace {

struct Entry {
    uint32_t data, csize, usize;
};

// The entries of method into entries[0..capacity); their count, or -1.
int ListEntries(const uint8_t* zip, uint32_t n, uint32_t method, Entry* entries, int capacity) {
    int found = 0;
    bool ok = ForEachEntryOfMethod(zip, n, method, [&](const BenchEntry& e) {
        if (found == capacity) return false;
        entries[found++] = Entry{e.data, e.csize, e.usize};
        return true;
    });
    return ok ? found : -1;
}

double Now() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return (double)c.QuadPart / (double)f.QuadPart;
}

int Compare(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

}  // namespace

int main(int argc, char** argv) {
    bool lzma = argc > 1 && strcmp(argv[1], "--lzma") == 0;
    if (lzma) argc--, argv++;
    if (argc < 2) {
        fprintf(stderr, "usage: sfx-decode [--lzma] ZIP [REPS]\n");
        return 2;
    }
    int reps = argc > 2 ? atoi(argv[2]) : 5;
    if (reps < 1 || reps > 100) reps = 5;
    FILE* f = fopen(argv[1], "rb");
    if (!f) return 1;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    uint8_t* zip = size > 0 ? (uint8_t*)malloc((size_t)size) : 0;
    if (!zip || fread(zip, 1, (size_t)size, f) != (size_t)size) return 1;
    fclose(f);
    const int capacity = 100000;
    Entry* entries = (Entry*)malloc(sizeof(Entry) * capacity);
    int count = entries ? ListEntries(zip, (uint32_t)size, lzma ? kMethodLzma : kMethodDeflate, entries, capacity) : -1;
    free(zip);
    if (count < 0) {
        fprintf(stderr, "sfx-decode: %s is not a readable ZIP file\n", argv[1]);
        return 1;
    }
    double out = 0;
    for (int i = 0; i < count; i++) out += entries[i].usize;

    double times[100];
    int status = 0;
    for (int r = 0; r < reps; r++) {
        ResetContext();
        OsFile volume = OsOpenRead(argv[1]);
        OsFile sink = OsCreate("NUL");
        if (volume < 0 || sink < 0) return 1;
        double t0 = Now();
        for (int i = 0; i < count; i++) {
            // The entry writer's set-up of a deflated entry of a single-volume
            // archive with a known size.
            ctx.volHandle = volume;
            ctx.outHandle = sink;
            ctx.cancelFlag = 0;
            ctx.outRoom = entries[i].usize;
            BeginEntrySource((int32_t)entries[i].csize, 0);
            if (OsSeek(volume, (int32_t)entries[i].data, kOsSeekSet) < 0 ||
                (lzma ? LzmaEntry(entries[i].usize, 0) : InflateEntry()) != 1)
                status = 1;
        }
        times[r] = Now() - t0;
        OsClose(sink);
        OsClose(volume);
    }
    qsort(times, reps, sizeof times[0], Compare);
    double median = reps % 2 ? times[reps / 2] : (times[reps / 2 - 1] + times[reps / 2]) / 2;
    if (status) {
        // A time of a failed decode says nothing.
        fprintf(stderr, "sfx-decode: some entries did not decode\n");
        printf("decode-win32%s failed failed\n", lzma ? "-lzma" : "");
    } else {
        printf("decode-win32%s %.6f %.1f\n", lzma ? "-lzma" : "", median, out / 1e6 / median);
    }
    return status;
}
