// Watchdogs for runs of the extraction on hostile input, shared by the fuzz
// targets and the fault-injection and corruption sweeps (header only, so the
// unit tests can use it without linking the fuzz code).
//
// A run happens inside one scratch folder, which is also the current folder:
//   <root>/C/sfx.exe     the first volume ("C:\sfx.exe")
//   <root>/sfx2.exe      a further volume, where the volume search looks first
//   <root>/C/out         the destination ("C:\out")
//   <root>/temp*.fxe     the temporary file of an encrypted body (its name
//                        goes as soon as it is open)
// The path observer of the OS layer sees every path the program touches. Any
// path outside the root, and any change to the file system outside the
// destination other than a file directly in the current folder (and never a
// volume), is a violation.
#ifndef SFX_TESTS_FUZZ_GUARD_H
#define SFX_TESTS_FUZZ_GUARD_H

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os/os_posix.h"
#include "os/os_posix_testing.h"

namespace guard {

struct State {
    std::string root;                  // scratch folder, absolute, no trailing slash
    std::vector<std::string> violations;
    bool abortOnViolation = true;      // fuzzing: crash at once, with the path
};

inline State& S() {
    static State s;
    return s;
}

// "a/./b//../c" -> "a/c" for an absolute path; ".." above the root stays as
// "/.." so that it can never compare as inside anything.
inline std::string Normalize(const std::string& path) {
    std::vector<std::string> parts;
    size_t i = 0;
    bool escaped = false;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string c = path.substr(i, j - i);
        if (c == "..") {
            if (parts.empty()) escaped = true;
            else parts.pop_back();
        } else if (!c.empty() && c != ".") {
            parts.push_back(c);
        }
        i = j + 1;
    }
    std::string out = escaped ? "/.." : "";
    for (const std::string& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

inline std::string Absolute(const char* mapped) {
    if (mapped[0] == '/') return Normalize(mapped);
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return "/..";
    return Normalize(std::string(cwd) + "/" + mapped);
}

// The place an absolute path really names: its folder with every link in it
// resolved (as far as the folders exist), the last component as it stands,
// so that a link in the destination cannot carry a change outside unseen.
inline std::string Resolved(const std::string& p) {
    size_t cut = p.rfind('/');
    if (cut == std::string::npos || cut == 0) return p;
    std::string head = p.substr(0, cut), rest = p.substr(cut);
    char real[PATH_MAX];
    while (!realpath(head.c_str(), real)) {
        size_t c = head.rfind('/');
        if (c == std::string::npos || c == 0) return p;
        rest = head.substr(c) + rest;
        head = head.substr(0, c);
    }
    return Normalize(std::string(real) + rest);
}

inline bool Within(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

inline bool Changes(const char* op) {
    static const char* const kChanging[] = {"create", "delete", "mkdir", "rmdir", "chmod", "rename", "utime"};
    for (const char* c : kChanging)
        if (strcmp(op, c) == 0) return true;
    return false;
}

inline void Violation(const std::string& what) {
    if (S().abortOnViolation) {
        fprintf(stderr, "path guard: %s\n", what.c_str());
        abort();
    }
    S().violations.push_back(what);
}

inline void Hook(const char* mapped, const char* op) {
    const std::string& root = S().root;
    std::string p = Resolved(Absolute(mapped));
    if (!Within(p, root)) return Violation(std::string(op) + " outside the scratch folder: " + p);
    if (!Changes(op)) return;
    if (Within(p, root + "/C/out")) return;
    bool inCurrentFolder = p.rfind('/') == root.size() && p.size() > root.size() + 1;
    if (inCurrentFolder && p != root + "/sfx2.exe") return;
    Violation(std::string(op) + " outside the destination: " + p);
}

// Makes the scratch folder the root of the checks and the current folder.
inline void Begin(const std::string& root, bool abortOnViolation) {
    char real[PATH_MAX];
    S().root = realpath(root.c_str(), real) ? std::string(real) : root;
    S().violations.clear();
    S().abortOnViolation = abortOnViolation;
    if (chdir(S().root.c_str()) != 0) {
        perror("chdir scratch");
        abort();
    }
    OsPosixSetDriveRoot(S().root.c_str());
    OsPosixSetPathHook(Hook);
}

inline void End() { OsPosixSetPathHook(nullptr); }

// Empty text when nothing the OS layer handed out is still held.
inline std::string Leaks() {
    std::string s;
    if (OsPosixOpenFiles() != 0) s += " open files " + std::to_string(OsPosixOpenFiles());
    if (OsPosixLiveAllocations() != 0) s += " allocations " + std::to_string(OsPosixLiveAllocations());
    if (OsPosixOpenListings() != 0) s += " listings " + std::to_string(OsPosixOpenListings());
    return s;
}

// Streaming mode finds each entry by a scan that starts behind the entry
// before; a start at or before the previous one handles the same local header
// again, up to the bound of a million entries. A retry the user asked for
// starts at the entry's header: not before the previous start on the same
// volume, or on an earlier one, the entry's own volume found again (each
// retry is one scripted answer, so no loop hides there). Fed with (volume,
// scan start) at the top of every entry.
struct ScanProgress {
    int32_t lastVolume = -1;
    int64_t lastPos = 0;   // 64 bits: a damaged size steps the scan past 4 GiB
    bool Advance(int32_t volume, int64_t pos, bool retried) {
        bool ahead = volume > lastVolume || (volume == lastVolume && pos > lastPos);
        bool again = volume == lastVolume && pos == lastPos;
        bool ok = lastVolume < 0 || ahead || (retried && (again || volume < lastVolume));
        lastVolume = volume;
        lastPos = pos;
        return ok;
    }
};

}  // namespace guard

#endif
