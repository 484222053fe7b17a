// Held folders of the POSIX OS layer (OsHoldFolder): each is an open folder
// descriptor, and every call by name below a held folder reaches its name
// from there, one folder at a time and relative to open descriptors
// (openat with O_NOFOLLOW | O_DIRECTORY), so that a folder swapped for a
// symbolic link by someone else while the program works is never followed.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os/layer_posix.h"
#include "os/os.h"

namespace {
struct Held {
    std::string path;            // mapped path, without a final '/'
    int fd;
};
std::vector<Held> held;
}  // namespace

PosixAt::~PosixAt() {
    if (owned) close(dir);
}

bool PosixResolve(const char* mapped, PosixAt* at) {
    at->dir = AT_FDCWD;
    at->name = mapped;
    at->owned = false;
    // The deepest held folder that the name lies below.
    size_t len = 0;
    int from = -1;
    for (const Held& h : held) {
        size_t n = h.path.size();
        if (n > len && strncmp(mapped, h.path.c_str(), n) == 0 && mapped[n] == '/') {
            len = n;
            from = h.fd;
        }
    }
    if (from < 0) return true;
    const char* rest = mapped + len + 1;
    int dir = from;
    for (const char* slash; (slash = strchr(rest, '/')) != nullptr; rest = slash + 1) {
        char name[kPosixPathSize];
        size_t n = (size_t)(slash - rest);
        memcpy(name, rest, n);
        name[n] = 0;
        int next = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = errno;       // openat's, for OsLastError
        if (dir != from) close(dir);
        if (next < 0) return PosixRefuse(error);
        dir = next;
    }
    at->dir = dir;
    at->name = rest;
    at->owned = dir != from;
    return true;
}

OsFolder OsHoldFolder(const char* path, int32_t followLinks, OsFolder) {
    char p[kPosixPathSize];
    if (PosixCallFails() || !PosixMap(path, "hold", p, sizeof p)) return -1;
    PosixAt at;
    if (!PosixResolve(p, &at)) return -1;
    int fd = openat(at.dir, at.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) return -1;
    size_t n = strlen(p);
    while (n > 1 && p[n - 1] == '/') n--;
    held.push_back(Held{std::string(p, n), fd});
    PosixCountOpenFiles(1);
    return fd;
}

void OsReleaseFolder(OsFolder folder) {
    for (size_t i = 0; i < held.size(); i++) {
        if (held[i].fd != folder) continue;
        close(folder);
        held.erase(held.begin() + (long)i);
        PosixCountOpenFiles(-1);
        return;
    }
}
