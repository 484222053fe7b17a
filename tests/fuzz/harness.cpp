#include "fuzz/harness.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/context.h"
#include "fuzz/guard.h"
#include "os/os.h"
#include "os/os_posix.h"
#include "support/ui_script.h"

namespace {

int RemoveOne(const char* path, const struct stat*, int, struct FTW* ftw) {
    if (ftw->level == 0) return 0;   // keep the root itself
    remove(path);
    return 0;
}

void Empty(const std::string& root) { nftw(root.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS); }

std::string& Root() {
    static std::string root;
    return root;
}

void RemoveRoot() {
    if (Root().empty()) return;
    Empty(Root());
    rmdir(Root().c_str());
}

}  // namespace

const std::string& FuzzRoot() {
    if (Root().empty()) {
        // tmpfs keeps the many small writes of a fuzz run off the disk.
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : getenv("TMPDIR");
        if (!base || !*base) base = "/tmp";
        std::string pattern = std::string(base) + "/sfx-fuzz-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data())) {
            perror("mkdtemp");
            abort();
        }
        Root() = buf.data();
        atexit(RemoveRoot);
    }
    return Root();
}

void FuzzBegin() {
    const std::string& root = FuzzRoot();
    if (chdir(root.c_str()) != 0) abort();
    Empty(root);
    mkdir((root + "/C").c_str(), 0755);
    ResetContext();
    ResetUi();
    OsPosixFailAt(0);
    OsPosixFailAllocAt(0);
    guard::Begin(root, true);
}

void FuzzEnd(const char* target) {
    OsPosixFailAt(0);
    OsPosixFailAllocAt(0);
    if (ctx.volHandle >= 0) OsClose(ctx.volHandle);
    ctx.volHandle = -1;
    guard::End();
    std::string leaks = guard::Leaks();
    if (!leaks.empty()) FuzzFail(target, "left behind:" + leaks);
}

void FuzzFail(const char* target, const std::string& what) {
    fprintf(stderr, "%s: %s\n", target, what.c_str());
    abort();
}

void FuzzWrite(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || (size && fwrite(data, 1, size, f) != size) || fclose(f) != 0) {
        perror(path.c_str());
        abort();
    }
}

std::string FuzzRead(const std::string& path, bool* exists) {
    std::string s;
    FILE* f = fopen(path.c_str(), "rb");
    if (exists) *exists = f != nullptr;
    if (!f) return s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}
