// Path mapping of the POSIX OS layer: Windows paths of the core onto the
// native file system (see os_posix.h).
#include <string.h>

#include <string>

#include "os/layer_posix.h"
#include "os/os_posix.h"

namespace {
std::string driveRoot;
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

bool PosixMap(const char* path, const char* op, char* out, size_t capacity) {
    if (!OsPosixMapPath(path, out, capacity)) return false;
    PosixObservePath(out, op);
    return true;
}
