// The POSIX layer's read windows: any mix of seeks and reads of a read-only
// file returns exactly the file's bytes, whichever window serves them, across
// window ends, past the end of the file and for reads larger than a window.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "os/os.h"
#include "os/os_posix.h"
#include "support/zipbuild.h"

namespace {

TEST(OsPosixTest, ReadsThroughTheWindowsReturnTheFilesBytes) {
    ScratchDir scratch;
    std::string path = scratch / "data";
    std::string data(300000, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = (char)(i * 131 + (i >> 9));
    OsFile w = OsCreate(path.c_str());
    ASSERT_GE(w, 0);
    ASSERT_EQ((int32_t)data.size(), OsWrite(w, data.data(), (int32_t)data.size()));
    OsClose(w);

    OsFile f = OsOpenRead(path.c_str());
    ASSERT_GE(f, 0);
    std::mt19937 rng(7);
    // Two places read by turns (as the central directory and the data are),
    // jumps anywhere, and reads of every size up to beyond a window.
    int64_t places[2] = {250000, 1000};
    std::vector<char> buf(140000);
    for (int round = 0; round < 4000; round++) {
        SCOPED_TRACE(round);
        int64_t at;
        int32_t count;
        switch (rng() % 4) {
        case 0:
        case 1: {
            int64_t& p = places[round & 1];
            at = p;
            count = 1 + (int32_t)(rng() % 6000);
            p = (p + count) % (int64_t)data.size();
            break;
        }
        case 2:
            at = (int64_t)(rng() % (data.size() + 100));
            count = 1 + (int32_t)(rng() % 200);
            break;
        default:
            at = (int64_t)(rng() % data.size());
            count = 60000 + (int32_t)(rng() % 80000);
            break;
        }
        ASSERT_EQ(at, OsSeek(f, (int32_t)at, kOsSeekSet));
        int32_t got = OsRead(f, buf.data(), count);
        int64_t expect = std::min<int64_t>(count, std::max<int64_t>(0, (int64_t)data.size() - at));
        ASSERT_EQ(expect, got);
        ASSERT_EQ(0, memcmp(buf.data(), data.data() + at, (size_t)got));
        // The position follows the bytes read.
        ASSERT_EQ(at + got, OsSeek(f, 0, kOsSeekCur));
    }
    OsClose(f);
}

}  // namespace
