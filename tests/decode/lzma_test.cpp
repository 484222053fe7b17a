// The LZMA decoder over its ports from memory, against streams that liblzma
// (the xz library) writes as ZIP method 14 does: the 4-byte ZIP header, the
// 5 property bytes and the raw stream, with and without the end marker.
#include <gtest/gtest.h>
#include <lzma.h>

#include <random>
#include <string>

#include "base/context.h"
#include "decode/inflate.h"
#include "decode/lzma.h"
#include "decode/memory_ports.h"
#include "os/os.h"

namespace {

// Text with repeats near and far, and stretches of noise.
std::string MixedData(size_t n, uint32_t seed) {
    std::mt19937 rnd(seed);
    std::string s;
    while (s.size() < n) {
        uint32_t r = rnd() % 4;
        if (r == 0) for (int i = 0; i < 40; i++) s += (char)rnd();
        else if (r == 1 && s.size() > 1000) s += s.substr(rnd() % (s.size() - 500), 300);
        else s += "words repeat in text, " + std::to_string(rnd() % 50) + "; ";
    }
    s.resize(n);
    return s;
}

// A ZIP method 14 stream of data: liblzma's raw LZMA1 encoder with the given
// options behind the header.
std::string ZipLzma(const std::string& data, uint32_t lc, uint32_t lp, uint32_t pb, bool endMarker,
                    uint32_t dictSize = 1 << 20) {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 6);
    opt.lc = lc;
    opt.lp = lp;
    opt.pb = pb;
    opt.dict_size = dictSize;
    lzma_filter filters[] = {{endMarker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &opt},
                             {LZMA_VLI_UNKNOWN, nullptr}};
    // LZMA1EXT without the end marker needs the size up front.
    if (!endMarker) {
        opt.ext_flags = 0;
        opt.ext_size_low = (uint32_t)data.size();
        opt.ext_size_high = 0;
    }
    lzma_stream s = LZMA_STREAM_INIT;
    EXPECT_EQ(LZMA_OK, lzma_raw_encoder(&s, filters));
    std::string out(data.size() + data.size() / 2 + 4096, '\0');
    s.next_in = (const uint8_t*)data.data();
    s.avail_in = data.size();
    s.next_out = (uint8_t*)&out[0];
    s.avail_out = out.size();
    EXPECT_EQ(LZMA_STREAM_END, lzma_code(&s, LZMA_FINISH));
    out.resize(out.size() - s.avail_out);
    lzma_end(&s);
    uint8_t header[9] = {9, 20, 5, 0, (uint8_t)((pb * 5 + lp) * 9 + lc)};
    for (int i = 0; i < 4; i++) header[5 + i] = (uint8_t)(dictSize >> (8 * i));
    return std::string((const char*)header, 9) + out;
}

// Decodes stream as the data of an entry of size bytes, its output into
// *out, refused beyond size as the entry writer does; LzmaEntry's result.
int32_t Decode(const std::string& stream, uint32_t size, bool endMarker, std::string* out) {
    BeginMemoryEntry(stream, (int32_t)stream.size(), size);
    int32_t ok = LzmaEntry(size, endMarker);
    *out = memory.output;
    return ok;
}

}  // namespace

TEST(LzmaTest, DecodesWhatLiblzmaWrites) {
    struct Case {
        const char* what;
        size_t size;
        uint32_t lc, lp, pb;
        bool endMarker;
        uint32_t dictSize;
    } cases[] = {
        {"defaults, end marker (as 7-Zip writes)", 300000, 3, 0, 2, true, 1 << 20},
        {"defaults, no end marker", 300000, 3, 0, 2, false, 1 << 20},
        {"lc 0 lp 2 pb 0", 100000, 0, 2, 0, true, 1 << 16},
        {"lc 4 lp 0 pb 4 (largest pb)", 100000, 4, 0, 4, false, 1 << 16},
        {"lc 1 lp 3 pb 1", 50000, 1, 3, 1, true, 1 << 16},
        {"a dictionary smaller than the data: the buffer wraps", 700000, 3, 0, 2, true, 4096},
        {"one byte", 1, 3, 0, 2, true, 1 << 20},
        {"empty, end marker", 0, 3, 0, 2, true, 1 << 20},
        {"empty, no end marker", 0, 3, 0, 2, false, 1 << 20},
    };
    for (const Case& c : cases) {
        const std::string data = MixedData(c.size, (uint32_t)c.size);
        const std::string stream = ZipLzma(data, c.lc, c.lp, c.pb, c.endMarker, c.dictSize);
        std::string out;
        EXPECT_EQ(1, Decode(stream, (uint32_t)data.size(), c.endMarker, &out)) << c.what;
        EXPECT_TRUE(out == data) << c.what << ": " << out.size() << " of " << data.size() << " bytes";
        EXPECT_EQ(ctx.inDelivered, (int32_t)stream.size()) << c.what << ": every byte of the stream, no more";
    }
}

// A stream cut anywhere, or a size that does not match it, never passes.
TEST(LzmaTest, CutOrMisdeclaredStreamsFail) {
    const std::string data = MixedData(20000, 5);
    for (bool endMarker : {true, false}) {
        const std::string stream = ZipLzma(data, 3, 0, 2, endMarker);
        std::string out;
        for (size_t cut = 0; cut < stream.size(); cut += 1 + cut / 16)
            EXPECT_EQ(0, Decode(stream.substr(0, cut), (uint32_t)data.size(), endMarker, &out)) << cut;
        EXPECT_EQ(0, Decode(stream, (uint32_t)data.size() - 1, endMarker, &out)) << "one byte less declared";
        EXPECT_EQ(0, Decode(stream, (uint32_t)data.size() + 1, endMarker, &out)) << "one byte more declared";
    }
    // The end marker required by the flag but absent.
    std::string out;
    EXPECT_EQ(0, Decode(ZipLzma(data, 3, 0, 2, false), (uint32_t)data.size(), true, &out));
}

TEST(LzmaTest, BadHeadersAndChangedBytesEndCleanly) {
    const std::string data = MixedData(20000, 9);
    const std::string stream = ZipLzma(data, 3, 0, 2, true);
    std::string out;
    std::string bad = stream;
    bad[2] = 4;  // properties size other than 5
    EXPECT_EQ(0, Decode(bad, (uint32_t)data.size(), true, &out));
    bad = stream;
    bad[4] = (char)225;  // lc/lp/pb byte beyond 9 * 5 * 5
    EXPECT_EQ(0, Decode(bad, (uint32_t)data.size(), true, &out));
    bad = stream;
    bad[9] = 1;  // the range coder's first byte must be 0
    EXPECT_EQ(0, Decode(bad, (uint32_t)data.size(), true, &out));
    // Any changed byte: no crash, no output past the declared size, and a
    // result of 1 only with the right data.
    std::mt19937 rnd(3);
    for (int round = 0; round < 300; round++) {
        bad = stream;
        bad[10 + rnd() % (bad.size() - 10)] ^= (char)(1 + rnd() % 255);
        int32_t ok = Decode(bad, (uint32_t)data.size(), true, &out);
        EXPECT_LE(out.size(), data.size());
        if (ok) EXPECT_TRUE(out == data) << round;
    }
}
