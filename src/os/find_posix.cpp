// Listings and the current folder in the POSIX OS layer.
#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "os/layer_posix.h"
#include "os/os.h"

namespace {
// A search reads the whole current folder at once, keeps the matching names sorted and hands them
// out one by one, so later changes to the folder do not show. OsFindFirst allocates the list and
// delivers its first name, OsFindNext moves on in the same list, and OsFindClose frees it; a
// handle must not be used after that.
struct Listing {
    std::vector<std::string> names;
    size_t next = 0;
};

// Windows wildcards: '*' any run, '?' one character; names compare without case.
bool Matches(const char* pat, const char* name) {
    if (*pat == 0) return *name == 0;
    // The star matches nothing or takes one more character: "*.c" on "a.c" first fails with ".c"
    // against "a.c", then drops the 'a' and succeeds.
    if (*pat == '*') return Matches(pat + 1, name) || (*name && Matches(pat, name + 1));
    if (*name == 0) return false;
    if (*pat != '?' && tolower((unsigned char)*pat) != tolower((unsigned char)*name)) return false;
    return Matches(pat + 1, name + 1);
}

int32_t Deliver(Listing* l, OsFindData* data) {
    if (l->next >= l->names.size()) return 0;
    const std::string& n = l->names[l->next++];
    snprintf(data->name, sizeof data->name, "%s", n.c_str());
    return 1;
}
}  // namespace

OsFind OsFindFirst(const char* pattern, OsFindData* data) {
    if (PosixCallFails()) return nullptr;
    // As FindFirstFileW: the folder of the pattern (the current one when it
    // names none) is listed for its last component.
    const char* slash = strrchr(pattern, '\\');
    std::string folder = slash ? std::string(pattern, (size_t)(slash - pattern + 1)) : ".";
    const char* last = slash ? slash + 1 : pattern;
    char p[kPosixPathSize];
    if (!PosixMap(folder.c_str(), "list", p, sizeof p)) return nullptr;
    DIR* dir = opendir(p);
    if (!dir) return nullptr;
    Listing* l = new Listing;
    while (struct dirent* e = readdir(dir)) {
        if (strlen(e->d_name) < kPathSize && Matches(last, e->d_name)) l->names.push_back(e->d_name);
    }
    closedir(dir);
    // NTFS lists names in order; sorting keeps native runs repeatable too.
    std::sort(l->names.begin(), l->names.end());
    if (!Deliver(l, data)) {
        delete l;
        return nullptr;
    }
    PosixCountListings(1);
    return l;
}

int32_t OsFindNext(OsFind find, OsFindData* data) {
    if (!find || PosixCallFails()) return 0;
    return Deliver((Listing*)find, data);
}

void OsFindClose(OsFind find) {
    if (!find) return;
    delete (Listing*)find;
    PosixCountListings(-1);
}

int32_t OsGetCurrentDir(char* buf, int32_t size) {
    // A buffer too small for the path and its NUL makes getcwd fail, which gives 0.
    if (PosixCallFails() || size <= 0 || !getcwd(buf, (size_t)size)) return 0;
    return (int32_t)strlen(buf);
}

int32_t OsSetCurrentDir(const char* path) {
    char p[kPosixPathSize];
    if (PosixCallFails() || !PosixMap(path, "chdir", p, sizeof p)) return 0;
    // The folder changes for the whole process, and later listings read the new one.
    return chdir(p) == 0;
}
