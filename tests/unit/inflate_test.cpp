// The compressed input source and the Deflate decoder over the POSIX layer.
//
// Every decode goes the way the entry writer runs it: the compressed bytes
// are a file opened as the (single) volume, the input source is prepared as
// for a deflated entry and InflateEntry writes into a real output file.
// Streams are hand-built with tests/unit/bitwriter.h, taken from
// /work/shared/corpus/deflate/wuffs, or made by zlib from generated data.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/context.h"
#include "decode/inflate.h"
#include "decode/inflate_internal.h"
#include "extract/extract.h"
#include "os/os.h"
#include "os/os_posix_testing.h"
#include "support/ui_script.h"
#include "support/zipbuild.h"
#include "unit/bitwriter.h"

namespace {

class InflateTest : public ::testing::Test {
protected:
    ScratchDir scratch;
    int64_t baselineAllocations = 0;
    int files = 0;
    int32_t deflate64 = 0;       // Inflate decodes as Deflate64

    void SetUp() override {
        ResetContext();
        ResetUi();
        baselineAllocations = OsPosixLiveAllocations();
    }
    void TearDown() override {
        InflateUseDirectReads(1);
        OsPosixFailAt(0);
        OsPosixFailAllocAt(0);
        CloseVolume();
        EXPECT_EQ(0, OsPosixOpenFiles());
        EXPECT_EQ(baselineAllocations, OsPosixLiveAllocations());
    }
    void CloseVolume() {
        if (ctx.volHandle >= 0) OsClose(ctx.volHandle);
        ctx.volHandle = -1;
    }

    // The bytes as the open volume, and the input source set up as the entry
    // writer does for a deflated entry of `limit` bytes (-1: all of them).
    void OpenInput(const std::string& bytes, int32_t limit = -1, int32_t encrypted = 0) {
        CloseVolume();
        std::string path = scratch / ("in" + std::to_string(files++));
        WriteFile(path, bytes);
        ctx.volHandle = OsOpenRead(path.c_str());
        ASSERT_GE(ctx.volHandle, 0);
        ctx.cfgMultiVolume = 0;
        BeginEntrySource(limit < 0 ? (int32_t)bytes.size() : limit, encrypted);
    }
    int32_t VolumePosition() { return OsSeek(ctx.volHandle, 0, kOsSeekCur); }

    struct Decoded {
        int32_t ok;
        std::string out;
    };
    Decoded Inflate(const std::string& compressed, int32_t limit = -1, int32_t encrypted = 0) {
        OpenInput(compressed, limit, encrypted);
        std::string outPath = scratch / ("out" + std::to_string(files++));
        ctx.outHandle = OsCreate(outPath.c_str());
        EXPECT_GE(ctx.outHandle, 0);
        Decoded d;
        d.ok = InflateEntry(deflate64);
        OsClose(ctx.outHandle);
        ctx.outHandle = -1;
        CloseVolume();
        d.out = ReadFile(outPath);
        return d;
    }
    void ExpectPrefixesEnd(const std::string& stream);
    void ExpectDirectReadsRequestTheSameBytes(const std::vector<std::pair<std::string, int32_t>>& streams);

    // Runs the blocks of a stream as InflateEntry does and returns the result
    // of the block that failed, or 0 when the last block decoded.
    int32_t BlockResult(const std::string& compressed) {
        OpenInput(compressed);
        std::string outPath = scratch / ("out" + std::to_string(files++));
        ctx.outHandle = OsCreate(outPath.c_str());
        std::vector<uint8_t> window(kWindowBuffer, 0);
        InflateState state{};
        state.window = window.data();
        state.historySize = kWindowSize;
        int32_t isLast = 0, r;
        do {
            r = DecodeBlock(&state, &isLast);
        } while (r == kBlockOk && !isLast);
        OsClose(ctx.outHandle);
        ctx.outHandle = -1;
        CloseVolume();
        return r;
    }
};

std::string Repeat(const std::string& s, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; i++) out += s;
    return out;
}

// The shared corpus lies beside the repository; the tests that read it skip
// without it rather than decode ReadFile's stand-in for a missing file.
#define REQUIRE_CORPUS()                                                       \
    if (!FileExists(std::string(SFX_CORPUS_DIR) + "/MANIFEST.tsv"))            \
    GTEST_SKIP() << "no corpus at " SFX_CORPUS_DIR
std::string Corpus(const std::string& rel) { return ReadFile(std::string(SFX_CORPUS_DIR) + "/deflate/wuffs/" + rel); }

// ---------------------------------------------------------------------------
// Dynamic blocks: a small literal/length code and its header.

// Code-length code used by the hand-built headers: 3 bits for lengths 0..3,
// 16 and 17, 2 bits for 18 (a complete code).
std::vector<int> StandardCl() {
    std::vector<int> cl(19, 0);
    cl[0] = cl[1] = cl[2] = cl[3] = cl[16] = cl[17] = 3;
    cl[18] = 2;
    return cl;
}

// The code-length sequence for lengths, zero runs sent with 17 and 18.
std::vector<CodeLengthSymbol> Sequence(const std::vector<int>& lengths) {
    std::vector<CodeLengthSymbol> seq;
    for (size_t i = 0; i < lengths.size();) {
        size_t run = 0;
        while (i + run < lengths.size() && lengths[i + run] == 0) run++;
        if (run >= 3) {
            i += run;
            while (run >= 11) {
                size_t k = run > 138 ? 138 : run;
                if (run - k > 0 && run - k < 3) k = run - 3 >= 11 ? run - 3 : k;
                seq.push_back({18, (int)k - 11});
                run -= k;
            }
            if (run >= 3) {
                seq.push_back({17, (int)run - 3});
                run = 0;
            }
            for (; run > 0; run--) seq.push_back({0, 0});
            continue;
        }
        seq.push_back({lengths[i], 0});
        i++;
    }
    return seq;
}

struct Dynamic {
    std::vector<int> lit, dist;
    std::vector<int> cl = StandardCl();
    std::vector<uint32_t> litCode, distCode;

    // 'a', 'b' and the end code in 2 bits, lengths 3 and 4 in 3 bits;
    // distances 1 and 2 in one bit each.
    Dynamic() : lit(286, 0), dist(2, 1) {
        lit['a'] = lit['b'] = lit[256] = 2;
        lit[257] = lit[258] = 3;
    }
    void Header(BitWriter& w, bool last, const std::vector<CodeLengthSymbol>* seq = nullptr) {
        litCode = CanonicalCodes(lit);
        distCode = CanonicalCodes(dist);
        std::vector<int> all = lit;
        all.insert(all.end(), dist.begin(), dist.end());
        w.Header(last, 2);
        DynamicHeader(w, (int)lit.size() - 257, (int)dist.size() - 1, cl, seq ? *seq : Sequence(all));
    }
    Dynamic& Lit(BitWriter& w, int symbol) {
        // Symbols beyond a shortened code are left out: the header is bad then.
        if ((size_t)symbol < lit.size()) w.Code(litCode[symbol], lit[symbol]);
        return *this;
    }
    Dynamic& Match(BitWriter& w, int length, int distance) {
        int symbol, bits, extra;
        BitWriter::LengthSymbol(length, &symbol, &bits, &extra);
        Lit(w, symbol);
        w.Bits((uint32_t)extra, bits);
        BitWriter::DistanceCode(distance, &symbol, &bits, &extra);
        w.Code(distCode[symbol], dist[symbol]);
        w.Bits((uint32_t)extra, bits);
        return *this;
    }
};

// "ab", then a match of 3 at distance 2: "ababa".
std::string AbabaBlock(Dynamic d, const std::vector<CodeLengthSymbol>* seq = nullptr) {
    BitWriter w;
    d.Header(w, true, seq);
    d.Lit(w, 'a').Lit(w, 'b').Match(w, 3, 2).Lit(w, 256);
    return w.Finish();
}

struct BlockCase {
    std::string name;
    std::function<std::string()> stream;
    int32_t result;              // of the failing block, 0 when the stream decodes
    std::string output;          // when it decodes
};

std::vector<BlockCase> BlockCases() {
    std::vector<BlockCase> cases;
    auto add = [&](std::string name, std::function<std::string()> f, int32_t result, std::string out = "") {
        cases.push_back({name, f, result, out});
    };

    // Stored blocks.
    add("stored LEN 0", [] { return BitWriter().Stored(true, "").Finish(); }, kBlockOk);
    add("stored blocks", [] { return BitWriter().Stored(false, "abc").Stored(true, "de").Finish(); }, kBlockOk,
        "abcde");
    add("stored NLEN not the complement", [] {
        return BitWriter().Header(true, 0).Align().Bits(3, 16).Bits(0xFFFC ^ 1, 16).Bits('x', 24).Finish();
    }, kBlockBadData);
    add("block type 3", [] { return BitWriter().Header(true, 3).Bits(0, 13).Finish(); }, kBlockBadCode);
    add("stored block behind a dynamic one starts at the next byte", [] {
        BitWriter w;
        Dynamic d;
        d.Header(w, false);
        d.Lit(w, 'a').Lit(w, 256);
        return w.Stored(true, "xyz").Finish();
    }, kBlockOk, "axyz");

    // Dynamic header limits.
    for (int hlit : {29, 30, 31})
        for (int hdist : {29, 30, 31}) {
            bool ok = hlit == 29 && hdist == 29;
            std::string name = "HLIT " + std::to_string(hlit) + " HDIST " + std::to_string(hdist);
            cases.push_back({name, [hlit, hdist] {
                Dynamic d;
                d.lit.resize(257 + hlit, 0);
                d.dist.resize(1 + hdist, 0);
                d.dist[0] = d.dist[1] = 1;
                return AbabaBlock(d);
            }, ok ? kBlockOk : kBlockBadData, ok ? "ababa" : ""});
        }
    add("plain dynamic block", [] { return AbabaBlock(Dynamic()); }, kBlockOk, "ababa");

    // Repeat codes.
    add("16 first repeats length 0", [] {
        Dynamic d;
        std::vector<int> all = d.lit;
        all.insert(all.end(), d.dist.begin(), d.dist.end());
        std::vector<CodeLengthSymbol> seq = {{16, 0}};     // symbols 0, 1, 2
        std::vector<int> rest(all.begin() + 3, all.end());
        for (const CodeLengthSymbol& s : Sequence(rest)) seq.push_back(s);
        return AbabaBlock(d, &seq);
    }, kBlockOk, "ababa");
    auto tail = [](int distCount, bool oneTooMany) {
        // Distances 1 and 2, then zeros to the end sent as one 17 of 3.
        Dynamic d;
        d.dist.assign(distCount, 0);
        d.dist[0] = d.dist[1] = 1;
        std::vector<CodeLengthSymbol> seq = Sequence(d.lit);
        seq.push_back({1, 0});
        seq.push_back({1, 0});
        seq.push_back({17, oneTooMany ? 1 : 0});
        return AbabaBlock(d, &seq);
    };
    add("repeat exactly to the end", [tail] { return tail(5, false); }, kBlockOk, "ababa");
    add("repeat one past the end", [tail] { return tail(5, true); }, kBlockBadData);
    add("16 past the end", [] {
        Dynamic d;
        std::vector<CodeLengthSymbol> seq = Sequence(d.lit);
        seq.push_back({1, 0});
        seq.push_back({16, 0});   // three more 1s where one remains
        return AbabaBlock(d, &seq);
    }, kBlockBadData);
    add("zero run crosses into the distance lengths", [] {
        Dynamic d;
        d.dist = {0, 1, 1};       // distances 2 and 3; code 0 unused
        std::vector<int> all = d.lit;
        all.insert(all.end(), d.dist.begin(), d.dist.end());
        std::vector<CodeLengthSymbol> seq = Sequence(all);
        EXPECT_EQ(18, seq[seq.size() - 3].symbol) << "the test needs one run over the boundary";
        return AbabaBlock(d, &seq);
    }, kBlockOk, "ababa");

    // Incomplete and over-subscribed code sets.
    add("literal/length set incomplete", [] {
        Dynamic d;
        d.lit[258] = 0;
        return AbabaBlock(d);
    }, kBlockBadData);
    add("literal/length set over-subscribed", [] {
        Dynamic d;
        d.lit[259] = 3;
        return AbabaBlock(d);
    }, kBlockBadCode);
    add("literal/length set empty", [] {
        Dynamic d;
        d.lit.assign(257, 0);
        return AbabaBlock(d);
    }, kBlockBadData);
    add("distance set incomplete", [] {
        Dynamic d;
        d.dist = {2, 2, 2};
        return AbabaBlock(d);
    }, kBlockBadData);
    add("distance set over-subscribed", [] {
        Dynamic d;
        d.dist = {1, 1, 1};
        return AbabaBlock(d);
    }, kBlockBadCode);
    add("code-length code incomplete", [] {
        BitWriter w;
        std::vector<int> cl = StandardCl();
        cl[17] = 0;
        w.Header(true, 2);
        DynamicHeader(w, 0, 0, cl, {});
        return w.Bits(0, 32).Finish();
    }, kBlockBadData);
    add("code-length code over-subscribed", [] {
        BitWriter w;
        std::vector<int> cl = StandardCl();
        cl[4] = 3;
        w.Header(true, 2);
        DynamicHeader(w, 0, 0, cl, {});
        return w.Bits(0, 32).Finish();
    }, kBlockBadCode);
    add("code-length code empty", [] {
        BitWriter w;
        w.Header(true, 2);
        DynamicHeader(w, 0, 0, std::vector<int>(19, 0), {});
        return w.Bits(0, 32).Finish();
    }, kBlockBadData);
    add("code-length code of a single one-bit code, other pattern met", [] {
        BitWriter w;
        std::vector<int> cl(19, 0);
        cl[18] = 1;
        w.Header(true, 2);
        DynamicHeader(w, 0, 0, cl, {{18, 127}});
        return w.Bits(1, 1).Bits(0, 32).Finish();   // pattern 1 has no code
    }, kBlockBadData);

    // One-bit and empty distance codes.
    add("single one-bit distance code", [] {
        Dynamic d;
        d.dist = {1};             // distance 1 only
        BitWriter w;
        d.Header(w, true);
        d.Lit(w, 'a').Match(w, 4, 1).Lit(w, 256);
        return w.Finish();
    }, kBlockOk, "aaaaa");
    add("single one-bit distance code, other pattern met", [] {
        Dynamic d;
        d.dist = {1};
        BitWriter w;
        d.Header(w, true);
        d.Lit(w, 'a').Lit(w, 257);
        w.Code(1, 1);             // the pattern without a code
        d.Lit(w, 256);
        return w.Finish();
    }, kBlockBadData);
    add("no distance codes, literals only", [] {
        Dynamic d;
        d.dist = {0};
        BitWriter w;
        d.Header(w, true);
        d.Lit(w, 'b').Lit(w, 'a').Lit(w, 256);
        return w.Finish();
    }, kBlockOk, "ba");
    add("no distance codes, a length code met", [] {
        Dynamic d;
        d.dist = {0};
        BitWriter w;
        d.Header(w, true);
        d.Lit(w, 'b').Lit(w, 257);
        w.Bits(0, 8);
        d.Lit(w, 256);
        return w.Finish();
    }, kBlockBadData);

    // Fixed blocks.
    add("fixed literal/length 286", [] { return BitWriter().Header(true, 1).FixedSymbol(286).Bits(0, 16).Finish(); },
        kBlockBadData);
    add("fixed literal/length 287", [] { return BitWriter().Header(true, 1).FixedSymbol(287).Bits(0, 16).Finish(); },
        kBlockBadData);
    for (int code : {30, 31}) {
        cases.push_back({code == 30 ? "fixed distance code 30" : "fixed distance code 31", [code] {
            return BitWriter().Header(true, 1).FixedSymbol('a').FixedSymbol(257).FixedDistanceCode(code)
                .Bits(0, 16).Finish();
        }, kBlockBadData, ""});
    }
    add("distance 1 length 258", [] {
        return BitWriter().Header(true, 1).FixedSymbol('q').FixedMatch(258, 1).FixedSymbol(256).Finish();
    }, kBlockOk, std::string(259, 'q'));
    add("match reaches into an earlier block", [] {
        BitWriter w;
        w.Stored(false, "hello");
        return w.Header(true, 1).FixedMatch(5, 5).FixedSymbol(256).Finish();
    }, kBlockOk, "hellohello");
    add("length 258 by symbol 284 with extra 31 is decoded as 258", [] {
        // Symbol 284 with all extra bits set codes 227 + 31 = 258 (RFC 1951
        // allows it only as 285, but the value follows from the tables).
        return BitWriter().Header(true, 1).FixedSymbol('z').FixedSymbol(284).Bits(31, 5).FixedDistanceCode(0)
            .FixedSymbol(256).Finish();
    }, kBlockOk, std::string(259, 'z'));
    return cases;
}

TEST_F(InflateTest, HandBuiltBlocks) {
    for (const BlockCase& c : BlockCases()) {
        SCOPED_TRACE(c.name);
        std::string stream = c.stream();
        EXPECT_EQ(c.result, BlockResult(stream));
        Decoded d = Inflate(stream);
        EXPECT_EQ(c.result == kBlockOk ? 1 : 0, d.ok);
        if (c.result == kBlockOk) EXPECT_EQ(c.output, d.out);
    }
}

// A code whose every bit pattern is a literal and which has no end code: on
// the zeros behind the data (and then on nothing) the block would produce
// literals for ever. The exhausted source ends it.
TEST_F(InflateTest, ExhaustedInputEndsTheEntry) {
    Dynamic d;
    d.lit.assign(257, 0);
    d.lit['a'] = 1;
    d.dist = {0};
    BitWriter w;
    d.Header(w, true);
    d.Lit(w, 'a');
    std::string stream = w.Finish();
    EXPECT_EQ(kBlockStopped, BlockResult(stream));
    EXPECT_EQ(0, ctx.cancelFlag);
    Decoded r = Inflate(stream);
    EXPECT_EQ(0, r.ok);
    EXPECT_EQ((int32_t)stream.size() + kInputTrailingZeros, ctx.inDelivered);
}

// Every proper prefix of the stream ends without a cancel and without
// producing more than its bits could describe.
void InflateTest::ExpectPrefixesEnd(const std::string& s) {
    for (size_t n = 0; n < s.size(); n++) {
        SCOPED_TRACE(n);
        Decoded r = Inflate(s.substr(0, n));
        // The trailing zeros may happen to complete a prefix; a prefix
        // never yields more than 258 bytes per bit it and the zeros hold.
        EXPECT_LE(r.out.size(), (n + kInputTrailingZeros) * 8 * 258);
        EXPECT_EQ(0, ctx.cancelFlag);
    }
}

TEST_F(InflateTest, TruncatedStreamsEnd) {
    Dynamic d;
    BitWriter w;
    d.Header(w, false);
    d.Lit(w, 'a').Lit(w, 'b').Match(w, 4, 2).Lit(w, 256);
    w.Stored(false, "stored bytes").Header(true, 1).FixedMatch(30, 7).FixedSymbol(256);
    ExpectPrefixesEnd(w.Finish());
}

TEST_F(InflateTest, TruncatedCorpusStreamsEnd) {
    REQUIRE_CORPUS();
    for (const char* f :
         {"romeo.txt.deflate", "romeo.txt.fixed-huff.deflate", "artificial-deflate/degenerate-huffman.deflate"}) {
        SCOPED_TRACE(f);
        ExpectPrefixesEnd(Corpus(f));
    }
}

// ---------------------------------------------------------------------------
// Window and output side

TEST_F(InflateTest, ExactlyOneWindowIsOneFullWriteAndAnEmptyFinalOne) {
    BitWriter w;
    w.Header(true, 1).FixedSymbol('w');
    for (int i = 0; i < 127; i++) w.FixedMatch(258, 1);
    w.FixedSymbol('w').FixedSymbol(256);
    ctx.totalSize = kWindowSize;
    Decoded r = Inflate(w.Finish());
    EXPECT_EQ(1, r.ok);
    EXPECT_EQ(std::string(kWindowSize, 'w'), r.out);
    EXPECT_EQ(std::vector<int>{1000}, Ui().permilles);   // one report; the empty flush reports nothing
    EXPECT_EQ(kWindowSize, ctx.bytesWritten);
}

TEST_F(InflateTest, MatchesAcrossTheWindowEnd) {
    // Output longer than two windows with matches at distance 32768 and
    // overlapping ones, so that source and destination runs wrap.
    std::string data;
    std::mt19937 rng(7);
    while (data.size() < 3 * kWindowSize) data += (char)('a' + rng() % 3);
    BitWriter w;
    w.Header(true, 1);
    for (int i = 0; i < 5000; i++) w.FixedSymbol((unsigned char)data[i]);
    std::string expect = data.substr(0, 5000);
    while (expect.size() < 2 * kWindowSize + 1000) {
        int length = 3 + (int)(rng() % 256);
        int distance = (rng() % 4 == 0) ? kWindowSize : 1 + (int)(rng() % kWindowSize);
        if ((size_t)distance > expect.size()) distance = (int)expect.size();
        w.FixedMatch(length, distance);
        for (int i = 0; i < length; i++) expect += expect[expect.size() - distance];
    }
    w.FixedSymbol(256);
    Decoded r = Inflate(w.Finish());
    EXPECT_EQ(1, r.ok);
    EXPECT_TRUE(r.out == expect);
}

// Match copies move whole 8-byte groups and repeat short patterns by their
// period: every distance up to 20 (and some longer) with lengths from 3 to
// 258, a literal between matches, over three windows, so that matches also
// straddle the window's end; the output is what a byte loop gives.
TEST_F(InflateTest, ShortDistanceCopiesRepeatTheirPattern) {
    BitWriter w;
    w.Header(true, 1);
    std::string expect;
    for (int i = 0; i < 40; i++) {
        char c = (char)('A' + i % 26);
        w.FixedSymbol((unsigned char)c);
        expect += c;
    }
    int lengths[] = {3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 100, 257, 258};
    std::mt19937 rng(58);
    for (int round = 0; expect.size() < 3 * kWindowSize + 500; round++) {
        int distance = round % 24 < 20 ? 1 + round % 24 : 24 + (int)(rng() % 40);
        int length = lengths[(round / 24 + round) % 13];
        w.FixedMatch(length, distance);
        for (int i = 0; i < length; i++) expect += expect[expect.size() - distance];
        char c = (char)('a' + rng() % 26);
        w.FixedSymbol((unsigned char)c);
        expect += c;
    }
    w.FixedSymbol(256);
    Decoded r = Inflate(w.Finish());
    EXPECT_EQ(1, r.ok);
    EXPECT_TRUE(r.out == expect);
}

// A distance reaching before the entry's first byte reads zeros, whatever the
// window's memory held before (another entry's bytes): at the first byte, and
// after output long enough for the direct reader, through either reader.
TEST_F(InflateTest, DistanceBeforeTheStartYieldsZeros) {
    for (int direct = 0; direct <= 1; direct++) {
        for (int lead : {0, 1, 600}) {
            SCOPED_TRACE(testing::Message() << "direct " << direct << ", lead " << lead);
            InflateUseDirectReads(direct);
            OsPosixFillAllocations('X');
            BitWriter w;
            w.Header(true, 1);
            std::string expect;
            for (int i = 0; i < lead; i++) {
                w.FixedSymbol('a' + i % 26);
                expect += (char)('a' + i % 26);
            }
            // Reaches 5000 - lead bytes before the start: zeros. The literals
            // behind keep the direct reader in use for the match.
            w.FixedMatch(258, 5000);
            expect += std::string(258, '\0');
            for (int i = 0; i < 40; i++) w.FixedSymbol('!');
            w.FixedSymbol(256);
            expect += std::string(40, '!');
            Decoded r = Inflate(w.Finish());
            OsPosixFillAllocations(-1);
            InflateUseDirectReads(1);
            EXPECT_EQ(1, r.ok);
            EXPECT_TRUE(r.out == expect);
        }
    }
}

// Every seek and write of the output, and every read of the volume, failed in
// turn: the entry fails each time. (A failed read also stops the extraction.)
TEST_F(InflateTest, FailedOutputCallFailsTheEntry) {
    std::string data;
    for (int i = 0; i < 70000; i++) data += (char)(i * 7 % 251);
    std::string stream = RawDeflate(data, 1);
    Decoded good = Inflate(stream);
    ASSERT_EQ(1, good.ok);
    ASSERT_EQ(data, good.out);
    for (int64_t n = 1;; n++) {
        SCOPED_TRACE(n);
        ResetContext();
        std::string outPath = scratch / ("fail" + std::to_string(n));
        OpenInput(stream);
        ctx.outHandle = OsCreate(outPath.c_str());
        OsPosixFailAt(n);
        int32_t ok = InflateEntry();
        int64_t calls = OsPosixCalls();
        OsPosixFailAt(0);
        OsClose(ctx.outHandle);
        CloseVolume();
        if (calls < n) {        // no call failed: the run is complete
            EXPECT_EQ(1, ok);
            EXPECT_EQ(data, ReadFile(outPath));
            break;
        }
        EXPECT_EQ(0, ok);
    }
}

TEST_F(InflateTest, OutOfMemoryFailsCleanly) {
    Dynamic d;
    BitWriter w;
    d.Header(w, true);
    d.Lit(w, 'a').Lit(w, 'b').Match(w, 4, 2).Lit(w, 256);
    std::string stream = w.Finish();
    for (int64_t n = 1;; n++) {
        SCOPED_TRACE(n);
        OsPosixFailAllocAt(n);
        Decoded r = Inflate(stream);
        OsPosixFailAllocAt(0);
        if (r.ok) {
            EXPECT_EQ("ababab", r.out);
            ASSERT_GT(n, 3) << "state, window and at least one table are allocated";
            break;
        }
        EXPECT_EQ(baselineAllocations, OsPosixLiveAllocations());
    }
}

// The fixed code's tables are built once and kept for the run, so fixed
// blocks allocate nothing; each code set of a dynamic block is one
// allocation, its sub-tables included (lengths up to 15 bits need them).
TEST_F(InflateTest, TablesTakeOneAllocationPerCodeSet) {
    BitWriter fixed;
    for (int i = 0; i < 3; i++) fixed.Header(false, 1).FixedSymbol('x').FixedMatch(10, 1).FixedSymbol(256);
    fixed.Header(true, 1).FixedSymbol('y').FixedSymbol(256);
    std::vector<int> lit(257, 0);
    for (int i = 0; i < 15; i++) lit['a' + i] = i + 1;
    lit[256] = 15;
    const std::vector<uint32_t> codes = CanonicalCodes(lit);
    BitWriter dynamic;
    for (int last = 0; last < 2; last++) {
        dynamic.Header(last == 1, 2);
        DynamicHeaderFor(dynamic, lit, {1, 1});
        for (int symbol : {(int)'a', (int)'o', 256}) dynamic.Code(codes[(size_t)symbol], lit[(size_t)symbol]);
    }
    const struct {
        std::string stream, out;
        int64_t allocations;             // state and window, then the tables
    } cases[] = {
        {fixed.Finish(), "x" + std::string(10, 'x') + "x" + std::string(10, 'x') + "x" + std::string(10, 'x') + "y", 2},
        {dynamic.Finish(), "aoao", 2 + 2 * 3},
    };
    for (const auto& c : cases) {
        for (int round = 0; round < 2; round++) {   // the first fixed block of the run may build the tables
            int64_t before = OsPosixAllocations();
            Decoded r = Inflate(c.stream);
            EXPECT_EQ(1, r.ok);
            EXPECT_EQ(c.out, r.out);
            if (round == 1) EXPECT_EQ(c.allocations, OsPosixAllocations() - before);
        }
    }
}

TEST_F(InflateTest, CancelDuringTheLastBlockFailsTheEntry) {
    std::string data = Repeat("cancel me ", 5000);
    Ui().onPump = [] { ctx.cancelFlag = 1; };
    Decoded r = Inflate(RawDeflate(data, 6));
    EXPECT_EQ(0, r.ok);
    EXPECT_EQ(1, Ui().pumps);
    EXPECT_EQ(data.substr(0, kWindowSize), r.out) << "nothing is written after the cancel";
}

TEST_F(InflateTest, CancelBeforeTheEntryReadsNothing) {
    ctx.cancelFlag = 1;
    Decoded r = Inflate(RawDeflate("abc"));
    EXPECT_EQ(0, r.ok);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(0, ctx.inDelivered);
}

// Bytes behind the last block are never decoded, whether the limit stops at
// the stream's end or runs on over other data.
TEST_F(InflateTest, BytesAfterTheLastBlockAreIgnored) {
    std::string stream = RawDeflate("tail test");
    for (int32_t limit : {-1, (int32_t)stream.size()}) {
        Decoded r = Inflate(stream + std::string(6000, '\xFF'), limit);
        EXPECT_EQ(1, r.ok);
        EXPECT_EQ("tail test", r.out);
    }
}

// ---------------------------------------------------------------------------
// Input source

std::string Numbered(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += (char)(i % 253);
    return s;
}

TEST_F(InflateTest, SourceDeliversTheEntryThenTenZerosThenNothing) {
    const std::string file = Numbered(12000);
    OpenInput(file, 7000);
    uint16_t slot = 0;
    for (int i = 0; i < 7000; i++) {
        ASSERT_EQ(8, NextInputByte(&slot));
        ASSERT_EQ((uint8_t)file[i], slot) << i;
    }
    EXPECT_EQ(10000, VolumePosition()) << "two chunks of 5000";
    for (int i = 0; i < kInputTrailingZeros; i++) {
        slot = 0xAB;
        ASSERT_EQ(8, NextInputByte(&slot));
        ASSERT_EQ(0, slot);
    }
    slot = 0xAB;
    EXPECT_EQ(0, NextInputByte(&slot));
    EXPECT_EQ(0, NextInputByte(&slot));
    EXPECT_EQ(0xAB, slot);
    EXPECT_EQ(7010, ctx.inDelivered);
    EXPECT_EQ(10000, VolumePosition()) << "no read once the entry's bytes are delivered";
    EXPECT_EQ(0, ctx.cancelFlag);
}

TEST_F(InflateTest, SourceWithLimitZeroGivesZerosWithoutReading) {
    OpenInput("never read", 0);
    uint16_t slot = 7;
    for (int i = 0; i < kInputTrailingZeros; i++) {
        ASSERT_EQ(8, NextInputByte(&slot));
        EXPECT_EQ(0, slot);
    }
    EXPECT_EQ(0, NextInputByte(&slot));
    EXPECT_EQ(0, VolumePosition());
}

TEST_F(InflateTest, SourceDecryptsTheEntryButNotTheZeros) {
    const std::string plain = Numbered(7000);
    ctx.keys.key0 = 0x11111111, ctx.keys.key1 = 0x22222222, ctx.keys.key2 = 0x33333333;
    std::string cipher = plain;
    for (char& c : cipher) {
        uint8_t p = (uint8_t)c;
        c = (char)(p ^ KeyStreamByte(&ctx.keys));
        UpdateKeys(&ctx.keys, p);
    }
    const uint32_t end0 = ctx.keys.key0, end1 = ctx.keys.key1, end2 = ctx.keys.key2;
    cipher += Numbered(5000);   // bytes of the next record, read with the last chunk
    ctx.keys.key0 = 0x11111111, ctx.keys.key1 = 0x22222222, ctx.keys.key2 = 0x33333333;
    OpenInput(cipher, 7000, 1);
    uint16_t slot;
    for (int i = 0; i < 7000; i++) {
        ASSERT_EQ(8, NextInputByte(&slot));
        ASSERT_EQ((uint8_t)plain[i], slot) << i;
    }
    for (int i = 0; i < kInputTrailingZeros; i++) {
        ASSERT_EQ(8, NextInputByte(&slot));
        ASSERT_EQ(0, slot);
    }
    EXPECT_EQ(end0, ctx.keys.key0);
    EXPECT_EQ(end1, ctx.keys.key1);
    EXPECT_EQ(end2, ctx.keys.key2);
}

TEST_F(InflateTest, EncryptedEntryInflates) {
    const std::string data = Repeat("encrypted and deflated; ", 3000);
    const std::string stream = RawDeflate(data, 9);
    ctx.keys.key0 = 1, ctx.keys.key1 = 2, ctx.keys.key2 = 3;
    std::string cipher = stream;
    for (char& c : cipher) {
        uint8_t p = (uint8_t)c;
        c = (char)(p ^ KeyStreamByte(&ctx.keys));
        UpdateKeys(&ctx.keys, p);
    }
    ctx.keys.key0 = 1, ctx.keys.key1 = 2, ctx.keys.key2 = 3;
    Decoded r = Inflate(cipher, -1, 1);
    EXPECT_EQ(1, r.ok);
    EXPECT_TRUE(r.out == data);
}

// The entry's size is not recorded; after 5000 bytes the read goes on to a
// continuation volume that stores 14000. A later refill on that volume
// changes nothing, and the end of the data is a failed read.
TEST_F(InflateTest, SourceTakesOverTheSplitSize) {
    const std::string file = Numbered(12000);
    OpenInput(file, kUnknownEntryLength);
    uint16_t slot;
    for (int i = 0; i < 5000; i++) ASSERT_EQ(8, NextInputByte(&slot));
    ctx.splitEntrySize = 14000;
    ASSERT_EQ(8, NextInputByte(&slot));
    EXPECT_EQ((uint8_t)file[5000], slot);
    EXPECT_EQ(14000, ctx.inLimit);
    EXPECT_EQ(9000, ctx.splitRemainder);
    EXPECT_EQ(0, ctx.splitEntrySize);
    for (int i = 5001; i < 12000; i++) ASSERT_EQ(8, NextInputByte(&slot));
    EXPECT_EQ(14000, ctx.inLimit);
    EXPECT_EQ(9000, ctx.splitRemainder);
    EXPECT_EQ(0, ctx.cancelFlag);
    slot = 0x55;
    EXPECT_EQ(0, NextInputByte(&slot)) << "the volume ends before the entry";
    EXPECT_EQ(0x55, slot);
    EXPECT_EQ(1, ctx.cancelFlag);
}

TEST_F(InflateTest, FailedReadInTheMiddleCancels) {
    std::string stream = RawDeflate(Numbered(20000), 0);
    Decoded r = Inflate(stream.substr(0, 9000), (int32_t)stream.size());
    EXPECT_EQ(0, r.ok);
    EXPECT_EQ(1, ctx.cancelFlag);
}

// ---------------------------------------------------------------------------
// Real streams

// Offset of the raw Deflate data in a gzip member (RFC 1952).
size_t GzipDataOffset(const std::string& g) {
    size_t p = 10;
    uint8_t flags = (uint8_t)g[3];
    if (flags & 4) p += 2 + ((uint8_t)g[10] | ((uint8_t)g[11] << 8));
    if (flags & 8) p = g.find('\0', p) + 1;
    if (flags & 16) p = g.find('\0', p) + 1;
    if (flags & 2) p += 2;
    return p;
}

TEST_F(InflateTest, CorpusStreams) {
    REQUIRE_CORPUS();
    struct Stream {
        const char* file;
        const char* expected;
        int wrapper;             // 0 raw, 1 zlib, 2 gzip
    };
    const Stream streams[] = {
        {"romeo.txt.deflate", "romeo.txt", 0},
        {"romeo.txt.fixed-huff.deflate", "romeo.txt", 0},
        {"romeo.txt.zlib", "romeo.txt", 1},
        {"romeo.txt.gz", "romeo.txt", 2},
        {"midsummer.txt.zlib", "midsummer.txt", 1},
        {"midsummer.txt.gz", "midsummer.txt", 2},
        {"pi.txt.zlib", "pi.txt", 1},
        {"pi.txt.gz", "pi.txt", 2},
        {"256.bytes.gz", "256.bytes", 2},
        {"artificial-deflate/backref-crosses-blocks.deflate", "artificial-deflate/backref-crosses-blocks.deflate.decompressed", 0},
        {"artificial-deflate/degenerate-huffman.deflate", "artificial-deflate/degenerate-huffman.deflate.decompressed", 0},
        {"artificial-deflate/distance-32768.deflate", "artificial-deflate/distance-32768.deflate.decompressed", 0},
        {"artificial-deflate/huffman-primlen-9.deflate", "artificial-deflate/huffman-primlen-9.deflate.decompressed", 0},
    };
    for (const Stream& s : streams) {
        SCOPED_TRACE(s.file);
        std::string bytes = Corpus(s.file);
        size_t offset = s.wrapper == 1 ? 2 : s.wrapper == 2 ? GzipDataOffset(bytes) : 0;
        Decoded r = Inflate(bytes.substr(offset));
        EXPECT_EQ(1, r.ok);
        EXPECT_TRUE(r.out == Corpus(s.expected));
    }
    // Reserved distance code 31 in a fixed block.
    EXPECT_EQ(0, Inflate(Corpus("artificial-deflate/distance-code-31.deflate")).ok);
}

std::string Generated(int kind, size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s;
    static const char* words[] = {"deflate ", "window ", "the ", "of ", "archive ", "volume\n", "entry ", "a "};
    while (s.size() < size) {
        switch (kind) {
        case 0: s += (char)rng(); break;                                  // incompressible
        case 1: s += words[rng() % 8]; break;                             // text
        case 2: s += std::string(1 + rng() % 300, (char)('a' + rng() % 4)); break;   // runs
        default: {                                                        // structured binary
            uint32_t v = (uint32_t)s.size() / 64;
            s.append((const char*)&v, 4);
            if (rng() % 16 == 0) s += (char)rng();
        }
        }
    }
    s.resize(size);
    return s;
}

std::string ZlibRaw(const std::string& data, int level, int strategy) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy);
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = (Bytef*)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = (Bytef*)&out[0];
    z.avail_out = (uInt)out.size();
    EXPECT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST_F(InflateTest, MatchesZlibOnGeneratedData) {
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE};
    for (int kind = 0; kind < 4; kind++)
        for (int level : {0, 1, 6, 9})
            for (int strategy : strategies) {
                if (level == 0 && strategy != Z_DEFAULT_STRATEGY) continue;
                size_t size = 1 + (size_t)(kind * 37 + level * 101 + strategy * 7) % 3 * 90000;
                std::string data = Generated(kind, size, (uint32_t)(kind * 100 + level * 10 + strategy));
                SCOPED_TRACE("kind " + std::to_string(kind) + " level " + std::to_string(level) + " strategy " +
                             std::to_string(strategy) + " size " + std::to_string(size));
                Decoded r = Inflate(ZlibRaw(data, level, strategy));
                EXPECT_EQ(1, r.ok);
                EXPECT_TRUE(r.out == data);
            }
}

// The decoder takes most codes through a look-ahead over the chunk instead of
// the byte-at-a-time bit buffer. That must not change which bytes the input
// source delivers: at the end of every entry (decoded, damaged or cut off) the
// same count of bytes has been asked for, with the same output and result.
void InflateTest::ExpectDirectReadsRequestTheSameBytes(const std::vector<std::pair<std::string, int32_t>>& streams) {
    for (size_t i = 0; i < streams.size(); i++) {
        SCOPED_TRACE(i);
        InflateUseDirectReads(0);
        ResetContext();
        Decoded checked = Inflate(streams[i].first, streams[i].second);
        int32_t delivered = ctx.inDelivered, pos = ctx.inPos;
        InflateUseDirectReads(1);
        ResetContext();
        Decoded direct = Inflate(streams[i].first, streams[i].second);
        EXPECT_EQ(checked.ok, direct.ok);
        EXPECT_TRUE(checked.out == direct.out);
        EXPECT_EQ(delivered, ctx.inDelivered);
        EXPECT_EQ(pos, ctx.inPos);
    }
}

TEST_F(InflateTest, DirectReadsRequestTheSameBytes) {
    std::vector<std::pair<std::string, int32_t>> streams;   // stream, limit (-1: all)
    for (int kind = 0; kind < 4; kind++)
        for (int level : {1, 6, 9})
            for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
                std::string data = Generated(kind, 20000 + 9000 * kind, (uint32_t)(kind + level * 7 + strategy));
                std::string z = ZlibRaw(data, level, strategy);
                streams.push_back({z, -1});
                streams.push_back({z + std::string(40, '\x5A'), -1});   // bytes after the last block
                streams.push_back({z.substr(0, z.size() * 2 / 3), -1});   // cut off
                std::string damaged = z;
                damaged[damaged.size() / 2] ^= 0x10;
                streams.push_back({damaged, -1});
            }
    // Narrow literal/length codes and distance codes up to 6 bits: the lookup
    // of a distance reaches further than the end code right behind it, so the
    // count of bytes asked for is set by the distance lookup. The distance
    // lookup is held to one bit more than the literal/length lookup (3 bits
    // over codes of 2, 6 over codes of up to 5), so it reaches no further than
    // the next code's lookup, and after a one-bit distance code exactly as
    // far. Other data follows, so that the look-ahead is still in use at the
    // end code.
    const std::vector<std::pair<int, int>> narrow[] = {
        {{'a', 2}, {'b', 2}, {256, 2}, {257, 2}},
        {{'a', 1}, {'b', 2}, {256, 3}, {257, 4}, {258, 5}, {259, 5}},
    };
    for (const auto& codes : narrow) {
        for (int lead = 80; lead < 88; lead++) {
            for (int distance : {1, 2, 5}) {
                Dynamic d;
                d.lit.assign(260, 0);
                for (const auto& c : codes) d.lit[(size_t)c.first] = c.second;
                d.dist = {1, 2, 3, 4, 5, 6, 6};
                d.cl.assign(19, 0);   // codes for the lengths 0..6 and 16..18, complete
                d.cl[0] = d.cl[1] = d.cl[2] = 3;
                d.cl[18] = 2;
                d.cl[3] = d.cl[4] = d.cl[5] = d.cl[6] = d.cl[16] = d.cl[17] = 4;
                BitWriter w;
                d.Header(w, true);
                for (int i = 0; i < lead; i++) d.Lit(w, i % 2 ? 'a' : 'b');
                d.Match(w, 3, distance).Lit(w, 'a').Match(w, 3, 1).Lit(w, 256);
                streams.push_back({w.Finish() + std::string(40, '\xFF'), -1});
            }
        }
    }
    ExpectDirectReadsRequestTheSameBytes(streams);
}

TEST_F(InflateTest, DirectReadsRequestTheSameBytesOnCorpusStreams) {
    REQUIRE_CORPUS();
    std::vector<std::pair<std::string, int32_t>> streams;
    for (const char* f : {"romeo.txt.deflate", "romeo.txt.fixed-huff.deflate",
                          "artificial-deflate/huffman-primlen-9.deflate", "artificial-deflate/distance-32768.deflate"})
        streams.push_back({Corpus(f), -1});
    std::string romeo = Corpus("romeo.txt.deflate");
    for (size_t n = 0; n <= romeo.size(); n += 7) streams.push_back({romeo.substr(0, n), -1});
    ExpectDirectReadsRequestTheSameBytes(streams);
}

// ---------------------------------------------------------------------------
// Deflate64: the same decoder with a 64 KiB window, length symbol 285 with 16
// extra bits (3..65538) and distance codes 30 and 31 (up to 65536).

// A stream of Deflate64 and the output it stands for, made by a byte loop (a
// distance before the start reads zeros, as in Deflate).
struct Stream64 {
    BitWriter w;
    std::string out;
    void Copy(int length, int distance) {
        for (int i = 0; i < length; i++) {
            size_t at = out.size();
            out += at >= (size_t)distance ? out[at - (size_t)distance] : '\0';
        }
    }
};

// Fixed blocks: far distances after 70,000 bytes of output, the longest
// match (longer than the window, so that a window fills twice before the
// next symbol), lengths around 258, where the two formats differ.
std::vector<Stream64> FixedStreams64() {
    std::vector<Stream64> streams(3);
    std::mt19937 rng(64);
    Stream64& far = streams[0];
    far.w.Header(true, 1);
    for (int i = 0; i < 70000; i++) {
        int c = (int)(rng() % 256);
        far.w.FixedSymbol(c);
        far.out += (char)c;
    }
    for (auto m : {std::make_pair(1000, 65536), {300, 40000}, {258, 32769}, {5000, 49153}, {70, 49152}, {3, 32768}}) {
        far.w.FixedMatch64(m.first, m.second);
        far.Copy(m.first, m.second);
    }
    Stream64& longest = streams[1];
    longest.w.Header(true, 1).FixedSymbol('x');
    longest.out = "x";
    for (auto m : {std::make_pair(65538, 1), {65538, 1}, {100, 3}, {65538, 65536}}) {
        longest.w.FixedMatch64(m.first, m.second);
        longest.Copy(m.first, m.second);
    }
    Stream64& around = streams[2];
    around.w.Header(false, 1).FixedSymbol('a').FixedSymbol('b');
    around.out = "ab";
    for (int length : {257, 258, 259, 3, 65537}) {
        around.w.FixedMatch64(length, 2);
        around.Copy(length, 2);
    }
    around.w.FixedSymbol(256).Header(true, 1);   // a second block goes on with the same window
    around.w.FixedMatch64(600, 65536);
    around.Copy(600, 65536);
    for (Stream64& s : streams) s.w.FixedSymbol(256);
    return streams;
}

// A dynamic block whose length symbol 285 has a code of 10 bits, the widest
// first-level lookup: with a 32-bit word, the code and its 16 extra bits do
// not fit into the word at once.
Stream64 DynamicStream64() {
    Dynamic d;
    d.lit.assign(286, 0);
    int chain[] = {'a', 'b', 256, 257, 258, 259, 260, 261, 262};
    for (int i = 0; i < 9; i++) d.lit[chain[i]] = i + 1;
    d.lit[284] = d.lit[285] = 10;
    // Code lengths up to 10 in the header: 4 bits each, zero runs in 3.
    d.cl.assign(19, 0);
    for (int l = 0; l <= 10; l++) d.cl[l] = 4;
    d.cl[16] = 4;
    d.cl[17] = d.cl[18] = 3;
    Stream64 s;
    d.Header(s.w, true);
    d.Lit(s.w, 'a').Lit(s.w, 'b');
    s.out = "ab";
    for (int i = 0; i < 60; i++) {
        int length = 3 + (i * 9973) % 65536;
        d.Lit(s.w, 285);
        s.w.Bits((uint32_t)(length - 3), 16).Code(d.distCode[i % 2], 1);
        s.Copy(length, 1 + i % 2);
        d.Lit(s.w, 'a').Lit(s.w, 'b');
        s.out += "ab";
    }
    d.Lit(s.w, 256);
    return s;
}

TEST_F(InflateTest, Deflate64DecodesWhatDeflateCannotSay) {
    std::vector<Stream64> streams = FixedStreams64();
    streams.push_back(DynamicStream64());
    for (size_t i = 0; i < streams.size(); i++) {
        // Padding behind the stream keeps the direct reader in use to its end.
        std::string bytes = streams[i].w.Finish() + std::string(40, '\xFF');
        for (int direct = 0; direct <= 1; direct++) {
            SCOPED_TRACE(testing::Message() << "stream " << i << ", direct " << direct);
            InflateUseDirectReads(direct);
            deflate64 = 1;
            Decoded r = Inflate(bytes);
            EXPECT_EQ(1, r.ok);
            EXPECT_EQ(streams[i].out.size(), r.out.size());
            EXPECT_TRUE(r.out == streams[i].out);
            // As Deflate the same bits mean something else: distance codes
            // 30 and 31 are invalid, symbol 285 is 258 without extra bits.
            deflate64 = 0;
            Decoded asDeflate = Inflate(bytes);
            EXPECT_FALSE(asDeflate.ok == 1 && asDeflate.out == streams[i].out);
        }
    }
}

// Cut at every byte, and with every byte changed: never more output than the
// longest match allows per bit, and the look-ahead asks for the same bytes as
// the checked reader, with the same output and result.
TEST_F(InflateTest, Deflate64CutAndChangedStreamsEndAsTheCheckedReaderEnds) {
    deflate64 = 1;
    std::vector<Stream64> fixed = FixedStreams64();
    std::vector<std::string> sources = {fixed[1].w.Finish(), fixed[2].w.Finish(), DynamicStream64().w.Finish()};
    std::vector<std::pair<std::string, int32_t>> streams;
    for (const std::string& s : sources) {
        for (size_t n = 0; n < s.size(); n++) {
            Decoded r = Inflate(s.substr(0, n));
            EXPECT_LE(r.out.size(), (n + kInputTrailingZeros) * 8 * (size_t)kMaxMatch64) << n;
            EXPECT_EQ(0, ctx.cancelFlag);
            streams.push_back({s.substr(0, n), -1});
        }
        for (size_t n = 0; n < s.size(); n++)
            for (int flip : {0x01, 0x80, 0xFF}) {
                std::string changed = s;
                changed[n] = (char)(changed[n] ^ flip);
                streams.push_back({changed + std::string(40, '\xFF'), -1});
            }
    }
    ExpectDirectReadsRequestTheSameBytes(streams);
}

// ---------------------------------------------------------------------------
// Table building

struct BuildCase {
    std::vector<uint8_t> lengths;
    int32_t wantedBits;
    int32_t result;
    int32_t bits;                // width used
};

TEST_F(InflateTest, BuildHuftTableResults) {
    const BuildCase cases[] = {
        {{0, 0, 0}, 9, kBuildComplete, 0},
        {{1}, 9, kBuildComplete, 1},              // single one-bit code
        {{0, 1, 0}, 7, kBuildComplete, 1},
        {{1, 1}, 9, kBuildComplete, 1},
        {{1, 2}, 9, kBuildIncomplete, 2},
        {{2, 2, 2}, 6, kBuildIncomplete, 2},
        {{1, 1, 1}, 9, kBuildOversubscribed, 0},
        {{1, 2, 3, 3}, 9, kBuildComplete, 3},     // width lowered to the longest code
        {{3, 3, 3, 3, 3, 3, 3, 3}, 1, kBuildComplete, 3},   // raised to the shortest code
    };
    for (const BuildCase& c : cases) {
        HuftEntry* table = nullptr;
        int32_t bits = c.wantedBits;
        int32_t r = BuildHuftTable(c.lengths.data(), (uint32_t)c.lengths.size(), 256, nullptr, nullptr,
                                   &table, &bits);
        EXPECT_EQ(c.result, r);
        if (r <= kBuildIncomplete) EXPECT_EQ(c.bits, bits);
        EXPECT_EQ(r <= kBuildIncomplete && bits > 0, table != nullptr);
        FreeHuftTable(table);
    }
    FreeHuftTable(nullptr);
}

// Random code sets up to 15 bits, at every first-level width the decoder uses:
// each symbol's canonical code, read through the tables, gives the symbol and
// accounts for exactly its bits; in incomplete sets every other pattern ends
// at an invalid entry.
TEST_F(InflateTest, BuildHuftTableDecodesEveryCode) {
    std::mt19937 rng(1951);
    for (int round = 0; round < 300; round++) {
        uint32_t count = 2 + rng() % 287;
        // Lengths from a random Kraft-complete split, then perhaps one code dropped.
        std::vector<int> lengths(count, 0);
        std::vector<uint32_t> order(count);
        for (uint32_t i = 0; i < count; i++) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        uint32_t used = 2 + rng() % (count - 1);
        std::vector<int> leaves = {1, 1};
        while (leaves.size() < used) {
            size_t i = rng() % leaves.size();
            if (leaves[i] >= kMaxCodeBits) continue;
            leaves[i]++;
            leaves.push_back(leaves[i]);
        }
        bool incomplete = rng() % 3 == 0 && used > 2;
        if (incomplete) leaves.pop_back();
        for (size_t i = 0; i < leaves.size(); i++) lengths[order[i]] = leaves[i];
        std::vector<uint8_t> bytes(lengths.begin(), lengths.end());

        int32_t widths[] = {kDynamicLitBits, kDynamicDistBits, kFixedLitBits, kCodeLengthBits};
        int32_t bits = widths[round % 4];
        HuftEntry* table = nullptr;
        int32_t r = BuildHuftTable(bytes.data(), count, count, nullptr, nullptr, &table, &bits);
        int maxLength = *std::max_element(lengths.begin(), lengths.end());
        ASSERT_EQ(incomplete && maxLength > 1 ? kBuildIncomplete : kBuildComplete, r) << round;

        // Walks the tables for a bit pattern (low bit first) as the decoder
        // does. An entry the builder left unset stops the walk: its fields
        // are whatever the allocation held.
        static const HuftEntry unset = {0, 0, 0};
        auto walk = [&](uint32_t pattern, uint32_t* consumed) {
            const HuftEntry* t = table;
            uint32_t tableBits = (uint32_t)bits;
            const HuftEntry* e = t + (pattern & kBitMask[tableBits]);
            uint32_t at = 0;
            for (int depth = 0; e->op > kOpLinkBase && e->op != kOpInvalid; depth++) {
                uint32_t width = e->op - kOpLinkBase;
                const HuftEntry* sub = HuftLink(t, e);
                if (depth == 3 || width > 16 || e->bits != tableBits || sub <= t) return &unset;
                at += e->bits;
                t = sub;
                tableBits = width;
                e = t + ((pattern >> at) & kBitMask[width]);
            }
            *consumed = at + e->bits;
            return e;
        };
        std::vector<uint32_t> codes = CanonicalCodes(lengths);
        for (uint32_t s = 0; s < count; s++) {
            if (!lengths[s]) continue;
            uint32_t reversed = 0;
            for (int i = 0; i < lengths[s]; i++) reversed |= ((codes[s] >> (lengths[s] - 1 - i)) & 1) << i;
            uint32_t consumed;
            const HuftEntry* e = walk(reversed, &consumed);
            ASSERT_EQ(s < 256 ? kOpLiteral : kOpEndOfBlock, e->op) << round << " symbol " << s;
            ASSERT_EQ(s, e->value);
            ASSERT_EQ((uint32_t)lengths[s], consumed);
        }
        if (incomplete) {
            int invalid = 0;
            for (uint32_t p = 0; p < (1u << maxLength); p++) {
                uint32_t consumed;
                const HuftEntry* e = walk(p, &consumed);
                ASSERT_NE(&unset, e) << round << " pattern " << p;
                ASSERT_TRUE(e->op == kOpInvalid || e->op == kOpLiteral || e->op == kOpEndOfBlock) << round;
                invalid += e->op == kOpInvalid;
            }
            EXPECT_GT(invalid, 0);
        }
        FreeHuftTable(table);
    }
}

}  // namespace
