// Replays the saved fuzz findings (regressions/<target>/*) through the fuzz
// targets' own checks in every build, sanitized or not. A finding that comes
// back aborts its test with the target's message.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/harness.h"

namespace {

typedef int (*FuzzEntry)(const uint8_t*, size_t);

std::string Dir(const std::string& target) { return std::string(SFX_FUZZ_REGRESSIONS) + "/" + target; }

std::vector<std::string> Inputs(const std::string& target) {
    std::vector<std::string> files;
    if (DIR* d = opendir(Dir(target).c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') files.push_back(e->d_name);
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Runs one input and puts the current folder back (the targets work inside
// their scratch folder).
void Replay(FuzzEntry entry, const std::string& target, const std::string& name) {
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    std::string bytes = FuzzRead(Dir(target) + "/" + name);
    ASSERT_FALSE(bytes.empty()) << name;
    entry((const uint8_t*)bytes.data(), bytes.size());
    ASSERT_EQ(0, chdir(cwd));
}

void ReplayAll(FuzzEntry entry, const std::string& target) {
    for (const std::string& name : Inputs(target)) {
        SCOPED_TRACE(target + "/" + name);
        Replay(entry, target, name);
    }
}

}  // namespace

TEST(FuzzRegressions, Sfx) { ReplayAll(FuzzSfx, "sfx"); }
TEST(FuzzRegressions, Inflate) { ReplayAll(FuzzInflate, "inflate"); }
TEST(FuzzRegressions, ZipCrypto) { ReplayAll(FuzzZipCrypto, "zipcrypto"); }
TEST(FuzzRegressions, DesFile) { ReplayAll(FuzzDesFile, "desfile"); }

// Findings, one test each (the inputs are in regressions/<target>/).

// Streaming mode: after an entry the scan went on from its position plus the
// local header's compressed size; a size near 2^32 (a negative 32-bit value)
// led it back before the entry's header, so the same entries came round again
// up to the bound of a million entries.
TEST(FuzzRegressions, StreamingScanNeverGoesBack) { Replay(FuzzSfx, "sfx", "streaming-scan-goes-back"); }

// An encrypted entry whose stored compressed size is 2^31 or more: taking off
// the 12-byte encryption header overflowed the signed size (seen under
// UBSan in a fuzz run; the replay under `make test-sanitize` keeps it so).
TEST(FuzzRegressions, HugeEncryptedSizeDoesNotOverflow) { Replay(FuzzSfx, "sfx", "compsize-2gib-minus-crypt-header"); }

// The output bound of the sfx target: mksfx (fake stub of tests/support) on a
// folder of a.txt, b.txt (100,000 bytes of "the quick brown fox ") and c.txt,
// then b.txt's uncompressed size set to 1000 in its central and local header.
// The program wrote all 100,000 bytes and kept them (their CRC-32 fits); now
// the entry fails before the first window, which passes 1000, is written.
TEST(FuzzRegressions, OutputStopsAtTheDeclaredSize) { Replay(FuzzSfx, "sfx", "declared-size-1000-of-100000"); }
