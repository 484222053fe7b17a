/*
 * Prepares a clean scratch folder and program state before an input runs and checks afterwards
 * that nothing is still held. The folder's path is made once and kept in Root(), where an empty
 * string means not created yet. FuzzBegin and FuzzEnd bracket a run and put the path guard on and
 * off. Failures end in abort(), which a fuzzer sees as a crash.
 */
#include "fuzz/harness.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/context.h"
#include "fuzz/guard.h"
#include "os/os.h"
#include "os/os_posix_testing.h"
#include "support/ui_script.h"

namespace {

// Returns 0 even when remove() fails, since any other value would stop the walk.
int RemoveOne(const char* path, const struct stat*, int, struct FTW* ftw) {
    if (ftw->level == 0) return 0;   // keep the root itself
    remove(path);
    return 0;
}

// A global because nftw passes no user pointer to its callback; FuzzTreeBytes resets it before
// each walk.
int64_t treeBytes = 0;
int AddOne(const char*, const struct stat* st, int type, struct FTW*) {
    if (type == FTW_F && S_ISREG(st->st_mode)) treeBytes += st->st_size;
    return 0;
}

// FTW_DEPTH visits a folder after its contents, so remove() finds it empty; FTW_PHYS removes a
// link itself instead of walking into its target.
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
        // One folder per process, named by its id. A run that crashes (or a
        // libFuzzer exit that skips atexit) leaves its folder behind; those of
        // processes that are gone are removed here.
        if (DIR* d = opendir(base)) {
            while (dirent* e = readdir(d)) {
                int pid = 0;
                // Signal 0 only probes the process. ESRCH alone means it is gone; EPERM would mean
                // a live process of another user, whose folder stays.
                if (sscanf(e->d_name, "sfx-fuzz-%d", &pid) == 1 && pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) {
                    std::string stale = std::string(base) + "/" + e->d_name;
                    Empty(stale);
                    rmdir(stale.c_str());
                }
            }
            closedir(d);
        }
        Root() = std::string(base) + "/sfx-fuzz-" + std::to_string(getpid());
        if (mkdir(Root().c_str(), 0700) != 0 && errno != EEXIST) {
            perror(Root().c_str());
            abort();
        }
        // Registered after the static in Root() was built, so it runs before that string is
        // destroyed.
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
    // Must come before Leaks(), which would count this handle as an open file.
    if (ctx.volHandle >= 0) OsClose(ctx.volHandle);
    ctx.volHandle = -1;
    guard::End();
    std::string leaks = guard::Leaks();
    if (!leaks.empty()) FuzzFail(target, "left behind:" + leaks);
}

void FuzzFail(const char* target, const std::string& what) {
    fprintf(stderr, "%s: %s\n", target, what.c_str());
    // What the program showed, for a look at a finding.
    const std::vector<std::string>& log = Ui().log;
    for (size_t i = log.size() > 40 ? log.size() - 40 : 0; i < log.size(); i++)
        fprintf(stderr, "  ui: %.200s\n", log[i].c_str());
    abort();
}

void FuzzWrite(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    // fclose is checked too, because buffered bytes may fail to reach the file only then.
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

int64_t FuzzTreeBytes(const std::string& folder) {
    treeBytes = 0;
    nftw(folder.c_str(), AddOne, 16, FTW_PHYS);
    return treeBytes;
}
