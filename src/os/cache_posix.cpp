// The read cache of the POSIX OS layer.
//
// The program reads its archive in small records with a seek before each
// (headers, names, 5000-byte chunks); a file opened for reading is therefore
// served from 64 KiB windows. There are two, since the extraction alternates
// between two places of the archive: the central directory and the entries'
// data.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "os/layer_posix.h"

namespace {
enum { kReadCache = 65536, kReadWindows = 2 };
static_assert(kReadWindows == 2, "the refill choice below takes the other of two");
struct Window {
    int64_t start = 0;           // file offset of data[0]
    int32_t len = 0;             // valid bytes in data
    uint8_t data[kReadCache];
};
}  // namespace

struct PosixReadCache {
    Window win[kReadWindows];
    int32_t lastWin = 0;         // the window read from last
};

PosixReadCache* PosixCacheNew() { return new PosixReadCache; }

void PosixCacheDelete(PosixReadCache* cache) { delete cache; }

int32_t PosixCacheRead(int fd, PosixHandle* h, uint8_t* out, int32_t count) {
    PosixReadCache* c = h->cache;
    int32_t done = 0;
    while (done < count && h->pos < h->size) {
        Window* w = nullptr;
        for (Window& x : c->win)
            if (h->pos >= x.start && h->pos < x.start + x.len) w = &x;
        if (!w) {
            if (count - done >= kReadCache) {
                int32_t n = PosixReadDirect(fd, h, out + done, count - done);
                return n < 0 ? -1 : done + n;
            }
            // A read running on from a window's end refills that window;
            // any other takes the one not read from last.
            w = &c->win[1 - c->lastWin];
            for (Window& x : c->win)
                if (h->pos == x.start + x.len) w = &x;
            int64_t at = h->pos;
            ssize_t n;
            do n = pread(fd, w->data, kReadCache, at);
            while (n < 0 && errno == EINTR);
            if (n < 0) return -1;
            if (n == 0) break;
            w->start = at;
            w->len = (int32_t)n;
        }
        c->lastWin = (int32_t)(w - c->win);
        int64_t avail = w->start + w->len - h->pos;
        int32_t take = (int32_t)std::min<int64_t>(avail, count - done);
        memcpy(out + done, w->data + (h->pos - w->start), (size_t)take);
        done += take;
        h->pos += take;
    }
    return done;
}
