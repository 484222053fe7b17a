// The decoder linked with src/base and the POSIX layer alone, its ports
// (decode/inflate.h) implemented here over memory. Should the decoder come to
// need any other part of the program, this program no longer links.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>

#include "base/context.h"
#include "decode/inflate.h"
#include "os/os.h"
#include "decode/memory_ports.h"
#include "support/zipbuild.h"

namespace {

std::string MixedData(size_t n) {
    std::mt19937 rnd(1951);
    std::string s;
    while (s.size() < n) {
        if (rnd() % 3) s += "words repeat in text, " + std::to_string(rnd() % 50) + "; ";
        else for (int i = 0; i < 40; i++) s += (char)rnd();
    }
    s.resize(n);
    return s;
}

// Decodes stream as the data of an entry into memory, with room for at most
// room output bytes, which go to *out; InflateEntry's result.
int32_t Decode(const std::string& stream, int32_t size, std::string* out, uint32_t room = 0xFFFFFFFFu) {
    BeginMemoryEntry(stream, size, room);
    int32_t ok = InflateEntry();
    *out = memory.output;
    return ok;
}

}  // namespace

TEST(DecodeAlone, InflatesFromMemoryThroughItsPorts) {
    const std::string data = MixedData(300000);
    const std::string stream = RawDeflate(data);
    std::string out;
    EXPECT_EQ(1, Decode(stream, (int32_t)stream.size(), &out));
    EXPECT_TRUE(out == data) << out.size() << " of " << data.size() << " bytes";
    EXPECT_EQ(0, ctx.cancelFlag);
    // One call per 32 KiB window, the last one with the rest.
    EXPECT_EQ((int32_t)((data.size() + 32767) / 32768), memory.outputCalls);
}

// A refusal of the port ends the decoding at once: nothing more is asked for.
TEST(DecodeAlone, OutputThePortRefusesEndsTheEntry) {
    const std::string data = MixedData(200000);
    const std::string stream = RawDeflate(data);
    std::string out;
    EXPECT_EQ(0, Decode(stream, (int32_t)stream.size(), &out, 100000));
    EXPECT_TRUE(out == data.substr(0, out.size())) << "what was taken is the data's start";
    EXPECT_EQ(3 * 32768u, out.size());
    EXPECT_EQ(4, memory.outputCalls);
    EXPECT_EQ(0, ctx.cancelFlag) << "a refused output fails the entry, not the run";
}

TEST(DecodeAlone, InputThatEndsEarlyStopsWithAReadFailure) {
    const std::string stream = RawDeflate(MixedData(100000));
    std::string out;
    EXPECT_EQ(0, Decode(stream.substr(0, stream.size() / 2), (int32_t)stream.size(), &out));
    EXPECT_EQ(1, ctx.cancelFlag);
    EXPECT_EQ(kStopReadFailed, ctx.stopReason);
}
