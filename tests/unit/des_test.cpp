// DES block cipher and key schedule: published known answers, agreement with
// OpenSSL on random keys and blocks, and the schedule buffer's layout and
// ownership rules.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "decode/des.h"
#include "os/os.h"
#include "os/os_posix_testing.h"
#include "support/zipbuild.h"

namespace {

// Checks DES by expanding keys into schedules, running blocks through them, and comparing the
// results with fixed vectors, with a second schedule, or with the openssl command line tool.
// Schedule is the shared helper: constructing it expands a key for one direction, 0 to encrypt and
// 1 to decrypt, and Run passes data through DesBlock. DesBlock gets its direction from the
// schedule alone, so a round trip needs two schedules. Random inputs come from fixed seeds, so a
// failing run repeats exactly.
typedef std::vector<uint8_t> Bytes;


std::string ToHex(const uint8_t* p, size_t n) {
    std::string s;
    // Two digits plus the terminating NUL. The digits are uppercase because the results are
    // compared as text with uppercase literals.
    char b[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

// Owns one schedule buffer the way DesFileDecryptor does.
struct Schedule {
    // Starts null so that DesKeySchedule allocates a buffer instead of reusing one. The destructor
    // frees it, so an object must not be copied: both copies would hold the same pointer.
    uint8_t* p = nullptr;
    Schedule(const Bytes& key, int32_t direction) { DesKeySchedule(&p, key.data(), (int32_t)key.size(), direction); }
    ~Schedule() { OsFree(p); }
    Bytes Run(const Bytes& in) const {
        // Zero-filled at full input length. A tail shorter than a block is not processed and stays
        // zero: 12 input bytes give 8 converted bytes and 4 zeros.
        Bytes out(in.size());
        for (size_t i = 0; i + 8 <= in.size(); i += 8) DesBlock(p, &out[i], &in[i]);
        return out;
    }
};

struct KnownAnswer {
    const char* what;
    const char* key;
    const char* plain;
    const char* cipher;
};

const KnownAnswer kKnownAnswers[] = {
    {"classic worked example", "133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"'Now is t', FIPS 81 key", "0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    // SP 800-17, variable plaintext (key of zeros with odd parity)
    {"SP800-17 VP bit 1", "0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"SP800-17 VP bit 2", "0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"SP800-17 VP bit 3", "0101010101010101", "2000000000000000", "2E8653104F3834EA"},
    {"SP800-17 VP bit 64", "0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
    // SP 800-17, variable key (plaintext of zeros)
    {"SP800-17 VK bit 1", "8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"SP800-17 VK bit 2", "4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
    // SP 800-17, permutation operation and substitution table tests
    {"SP800-17 PO", "1046913489980131", "0000000000000000", "88D55E54F54C97B4"},
    {"SP800-17 S", "7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
};

TEST(DesKnownAnswer, EncryptsAndDecryptsPublishedVectors) {
    for (const KnownAnswer& v : kKnownAnswers) {
        SCOPED_TRACE(v.what);
        Schedule enc(HexBytes(v.key), 0), dec(HexBytes(v.key), 1);
        Bytes c = enc.Run(HexBytes(v.plain));
        EXPECT_EQ(ToHex(c.data(), 8), v.cipher);
        Bytes p = dec.Run(HexBytes(v.cipher));
        EXPECT_EQ(ToHex(p.data(), 8), v.plain);
    }
}

// The schedule layout itself: one 6-bit group per byte, slot s holding K(s+1)
// for decryption and K(16-s) for encryption. Subkeys K1 and K16 of the classic
// worked example, as groups of six bits.
TEST(DesKeySchedule, SlotsHoldSubkeyGroupsInDirectionOrder) {
    const uint8_t k1[8] = {0x06, 0x30, 0x0B, 0x2F, 0x3F, 0x07, 0x01, 0x32};
    const uint8_t k16[8] = {0x32, 0x33, 0x36, 0x0B, 0x03, 0x21, 0x1F, 0x35};
    Schedule dec(HexBytes("133457799BBCDFF1"), 1), enc(HexBytes("133457799BBCDFF1"), 0);
    EXPECT_EQ(dec.p[0], 1);
    EXPECT_EQ(enc.p[0], 0);
    EXPECT_EQ(0, memcmp(dec.p + 1, k1, 8));
    EXPECT_EQ(0, memcmp(dec.p + 1 + 8 * 15, k16, 8));
    EXPECT_EQ(0, memcmp(enc.p + 1, k16, 8));
    EXPECT_EQ(0, memcmp(enc.p + 1 + 8 * 15, k1, 8));
    for (int s = 0; s < 16; s++) {
        EXPECT_EQ(0, memcmp(enc.p + 1 + 8 * s, dec.p + 1 + 8 * (15 - s), 8)) << "slot " << s;
        for (int g = 0; g < 8; g++) EXPECT_LT(dec.p[1 + 8 * s + g], 64);
    }
}

TEST(DesKeySchedule, IgnoresParityAndCompletesShortKeysWithZeros) {
    std::mt19937 rng(4603);
    for (int round = 0; round < 20; round++) {
        Bytes key(8);
        for (auto& b : key) b = (uint8_t)rng();
        Bytes flipped = key;
        for (auto& b : flipped) b ^= (uint8_t)(rng() & 1);
        Schedule a(key, 1), b(flipped, 1);
        EXPECT_EQ(0, memcmp(a.p, b.p, kDesScheduleSize));

        // Bytes past the eighth are not used.
        Bytes longer = key;
        longer.push_back(0xA5);
        longer.push_back(0x5A);
        Schedule c(longer, 1);
        EXPECT_EQ(0, memcmp(a.p, c.p, kDesScheduleSize));
    }
    for (int32_t len = 0; len < 8; len++) {
        SCOPED_TRACE(len);
        Bytes key = HexBytes("F1DFBC9B79573413");
        Bytes shortKey(key.begin(), key.begin() + len);
        Bytes completed = shortKey;
        completed.resize(8, 0);
        Schedule a(shortKey, 1), b(completed, 1);
        EXPECT_EQ(0, memcmp(a.p, b.p, kDesScheduleSize));
    }
}

TEST(DesKeySchedule, ReusesItsBufferAndLeavesItEmptyWhenAllocationFails) {
    Bytes key = HexBytes("0123456789ABCDEF");
    uint8_t* p = nullptr;
    DesKeySchedule(&p, key.data(), 8, 1);
    ASSERT_NE(p, nullptr);
    uint8_t* first = p;
    Bytes other = HexBytes("FEDCBA9876543210");
    DesKeySchedule(&p, other.data(), 8, 0);
    EXPECT_EQ(p, first);
    Schedule fresh(other, 0);
    EXPECT_EQ(0, memcmp(p, fresh.p, kDesScheduleSize));
    OsFree(p);

    uint8_t* none = nullptr;
    OsPosixFailAllocAt(1);
    DesKeySchedule(&none, key.data(), 8, 1);
    OsPosixFailAllocAt(0);
    EXPECT_EQ(none, nullptr);
}

TEST(DesBlock, InPlaceEqualsSeparateBuffers) {
    std::mt19937 rng(17);
    Bytes key(8);
    for (auto& b : key) b = (uint8_t)rng();
    for (int direction = 0; direction < 2; direction++) {
        Schedule s(key, direction);
        for (int i = 0; i < 50; i++) {
            uint8_t in[8], out[8], inplace[8];
            for (auto& b : in) b = (uint8_t)rng();
            memcpy(inplace, in, 8);
            DesBlock(s.p, out, in);
            // Passes only if DesBlock has finished with the input bytes before it overwrites them.
            DesBlock(s.p, inplace, inplace);
            EXPECT_EQ(0, memcmp(out, inplace, 8));
        }
    }
}

// Runs `openssl enc -des-ecb` on data; false when the tool or its legacy
// provider (which holds single DES in OpenSSL 3) is not available.
bool OpenSslEcb(const Bytes& key, const Bytes& data, bool decrypt, Bytes* out) {
    // Must be a writable array, since mkstemp replaces the X characters in place.
    char path[] = "/tmp/des_test_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return false;
    // A short or failed write skips the command below, leaving status at -1, but the temporary
    // file is still removed.
    bool wrote = write(fd, data.data(), data.size()) == (ssize_t)data.size();
    close(fd);
    // Without padding the output is as long as the input, which the final size check relies on;
    // data must therefore be whole blocks.
    std::string cmd = std::string("openssl enc -des-ecb -nopad ") + (decrypt ? "-d " : "") + "-K " +
                      ToHex(key.data(), key.size()) + " -provider legacy -provider default -in " + path +
                      " 2>/dev/null";
    out->clear();
    FILE* p = wrote ? popen(cmd.c_str(), "r") : nullptr;
    if (p) {
        uint8_t buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->insert(out->end(), buf, buf + n);
    }
    // pclose waits for the child to exit, so the file is unlinked only once openssl has finished
    // with it.
    int status = p ? pclose(p) : -1;
    unlink(path);
    return status == 0 && out->size() == data.size();
}

TEST(DesBlock, AgreesWithOpenSslOnRandomKeysAndBlocks) {
    Bytes probe;
    if (!OpenSslEcb(HexBytes("133457799BBCDFF1"), HexBytes("0123456789ABCDEF"), false, &probe) ||
        ToHex(probe.data(), 8) != "85E813540F0AB405")
        GTEST_SKIP() << "openssl with the legacy provider is not available";

    std::mt19937 rng(20261218);
    for (int round = 0; round < 24; round++) {
        Bytes key(8), plain(8 * 64);
        for (auto& b : key) b = (uint8_t)rng();
        for (auto& b : plain) b = (uint8_t)rng();
        SCOPED_TRACE(ToHex(key.data(), 8));
        Bytes cipher, back;
        ASSERT_TRUE(OpenSslEcb(key, plain, false, &cipher));
        ASSERT_TRUE(OpenSslEcb(key, cipher, true, &back));
        ASSERT_EQ(back, plain);
        EXPECT_EQ(Schedule(key, 1).Run(cipher), plain);
        EXPECT_EQ(Schedule(key, 0).Run(plain), cipher);
    }
}

} // namespace
