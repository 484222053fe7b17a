// Path mapping of the POSIX OS layer: Windows paths of the core onto the
// native file system (see os_posix.h).
#include <errno.h>
#include <string.h>

#include <string>

#include "os/layer_posix.h"
#include "os/os_posix.h"

namespace {
std::string driveRoot;
}  // namespace

void OsPosixSetDriveRoot(const char* folder) { driveRoot = folder ? folder : ""; }

// Called for every path the core touches: the name is copied whole and its
// backslashes turned in place, with no character-by-character building.
int32_t OsPosixMapPath(const char* path, char* out, size_t capacity) {
    size_t len = 0;
    const char* rest = path;
    if (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':') {
        if (driveRoot.empty()) return 0;
        rest = path + 2;
        len = driveRoot.size();
        if (len + 3 > capacity) return 0;
        memcpy(out, driveRoot.data(), len);
        out[len++] = '/';
        out[len++] = (char)(path[0] & ~0x20);
        if (*rest != '\\' && *rest != '/') out[len++] = '/';
    }
    size_t n = strlen(rest);
    if (len == 0 && n == 0) {
        rest = ".";
        n = 1;
    }
    if (len + n + 1 > capacity) return 0;
    memcpy(out + len, rest, n + 1);
    char* end = out + len + n;
    for (char* p = out + len; (p = (char*)memchr(p, '\\', (size_t)(end - p))) != nullptr; p++) *p = '/';
    return 1;
}

bool PosixMap(const char* path, const char* op, char* out, size_t capacity) {
    if (!OsPosixMapPath(path, out, capacity)) return PosixRefuse(ENAMETOOLONG);
    PosixObservePath(out, op);
    return true;
}
