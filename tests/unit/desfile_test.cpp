// The encrypted-file decryptor: key from password, the file format as read
// (count byte, trailing bytes, chunk boundaries, a stretch of a longer file),
// failure paths through the OS layer, wiping of key material, and the
// builder's writer of the format (round trip).
//
// Fixtures are made here: plaintext blocks from a fixed-seed generator,
// encrypted with a direction-0 schedule of the key under test.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <new>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "decode/des.h"
#include "decode/desfile.h"
#include "mksfx/desbody.h"
#include "os/os.h"
#include "os/os_posix_testing.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Shift JIS lead bytes, to exercise the double-byte rules natively (the
// POSIX layer runs in a single-byte code page).
int32_t ShiftJisLead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

std::string Hex(const uint8_t* p, size_t n) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void WriteFile(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary);
    f.write((const char*)b.data(), (std::streamsize)b.size());
}

Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Bytes KeyOf(const char* password) {
    DesFileDecryptor d(password);
    return Bytes(d.key, d.key + 8);
}

// Encrypts whole 8-byte blocks with a direction-0 schedule.
Bytes EncryptBlocks(const Bytes& key, const Bytes& plain) {
    uint8_t* s = nullptr;
    DesKeySchedule(&s, key.data(), 8, 0);
    Bytes out(plain.size());
    for (size_t i = 0; i + 8 <= plain.size(); i += 8) DesBlock(s, &out[i], &plain[i]);
    OsFree(s);
    return out;
}

// Every test runs in a fresh scratch folder that is also the current folder.
class DesFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/desfile_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_NE(getcwd(oldCwd_, sizeof oldCwd_), nullptr);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        OsPosixFailAt(0);
        OsPosixFailAllocAt(0);
        openBefore_ = OsPosixOpenFiles();
    }
    void TearDown() override {
        OsPosixFailAt(0);
        OsPosixFailAllocAt(0);
        OsPosixSetPathHook(nullptr);
        EXPECT_EQ(OsPosixOpenFiles(), openBefore_);
        EXPECT_EQ(chdir(oldCwd_), 0);
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    std::string dir_;
    char oldCwd_[4096];
    int32_t openBefore_ = 0; // files other code left open
};

// ---- Key from password ------------------------------------------------------

TEST(DesPasswordKey, TakesEightBytesWithoutSplittingACharacter) {
    struct Case {
        const char* password;
        bool doubleByte;
        const char* key;
    } cases[] = {
        {"", false, "0000000000000000"},
        {"abc", false, "6162630000000000"},
        {"12345678", false, "3132333435363738"},
        {"123456789abc", false, "3132333435363738"},
        // A lead byte as the eighth byte would lose its trail byte: it stays NUL.
        {"1234567\x82\xA0", true, "3132333435363700"},
        {"1234567\x82\xA0", false, "3132333435363782"},
        {"123456\x82\xA0x", true, "31323334353682A0"},
        {"12345\x82\xA0xy", true, "313233343582A078"},
        {"\x82\xA0\x82\xA0\x82\xA0\x82\xA0", true, "82A082A082A082A0"},
        {"a\x82\xA0\x82\xA0\x82\xA0\x82\xA0", true, "6182A082A082A000"},
        // A trail byte equal to a lead byte is still a trail byte.
        {"a\x82\x82\x82\x82\x82\x82\x82\x82", true, "6182828282828200"},
        {"abc\x82", true, "6162638200000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        uint8_t key[8];
        memset(key, 0xEE, sizeof key);
        DesPasswordKey(c.password, key, c.doubleByte ? ShiftJisLead : nullptr);
        EXPECT_EQ(Hex(key, 8), c.key);
    }
}

TEST(DesFileDecryptor, ConstructorFillsKeyAndHeaderImage) {
    DesFileDecryptor d("secret password");
    EXPECT_EQ(Hex(d.key, 10), "73656372657420700000");
    EXPECT_EQ(d.schedule, nullptr);
    uint8_t header[kDesFileHeaderSize] = {};
    memcpy(header, "Velumor encrypted file.", 23);
    EXPECT_EQ(0, memcmp(d.header, header, sizeof header));
}

// ---- The format as read -----------------------------------------------------

struct FormatCase {
    const char* what;
    size_t headerBytes;   // < 50: the file ends inside the header
    size_t blocks;
    int lastCount;        // count byte of the last block
    size_t trailing;      // bytes after the last complete block
};

// Plaintext blocks with the given count byte, the file made of them, and the
// plaintext the format defines for it.
struct FormatFixture {
    Bytes file, expected;
};

FormatFixture MakeFormat(const FormatCase& c, const Bytes& key, std::mt19937& rng) {
    FormatFixture f;
    Bytes plain(c.blocks * 8);
    for (auto& b : plain) b = (uint8_t)rng();
    if (c.blocks) plain[plain.size() - 1] = (uint8_t)c.lastCount;
    f.file.resize(c.headerBytes);
    for (auto& b : f.file) b = (uint8_t)rng(); // any header is accepted
    if (c.headerBytes == kDesFileHeaderSize) {
        Bytes cipher = EncryptBlocks(key, plain);
        f.file.insert(f.file.end(), cipher.begin(), cipher.end());
        for (size_t i = 0; i < c.trailing; i++) f.file.push_back((uint8_t)rng());
    }
    if (c.blocks) {
        size_t whole = (c.blocks - 1) * 8;
        size_t last = c.lastCount <= 8 ? (size_t)c.lastCount : 0;
        f.expected.assign(plain.begin(), plain.begin() + (long)(whole + last));
    }
    return f;
}

TEST_F(DesFileTest, DecryptFileWritesWholeBlocksAndTheCountedPartOfTheLast) {
    const FormatCase cases[] = {
        {"empty file", 0, 0, 0, 0},
        {"inside the header", 30, 0, 0, 0},
        {"header only", 50, 0, 0, 0},
        {"header and 7 bytes", 50, 0, 0, 7},
        {"one block, count 3", 50, 1, 3, 0},
        {"one block, count 0", 50, 1, 0, 0},
        {"one block, count 8 keeps the count byte", 50, 1, 8, 0},
        {"one block, count 9", 50, 1, 9, 0},
        {"one block, count 255", 50, 1, 255, 0},
        {"three blocks, count 5", 50, 3, 5, 0},
        {"three blocks, 1 trailing byte", 50, 3, 5, 1},
        {"three blocks, 4 trailing bytes", 50, 3, 2, 4},
        {"three blocks, 7 trailing bytes", 50, 3, 7, 7},
        {"three blocks, count 0", 50, 3, 0, 0},
        {"three blocks, count 8", 50, 3, 8, 0},
        {"three blocks, count 9", 50, 3, 9, 0},
        // The decryptor reads 500 blocks at a time; the last block may end a
        // read, begin one, or sit alone in the final read.
        {"one read less a block", 50, 499, 4, 3},
        {"exactly one read", 50, 500, 4, 0},
        {"one read and a block", 50, 501, 4, 5},
        {"two reads", 50, 1000, 6, 0},
        {"many reads", 50, 2345, 1, 2},
    };
    std::mt19937 rng(46);
    Bytes key = KeyOf("format");
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.what);
        FormatFixture f = MakeFormat(c, key, rng);
        WriteFile("in.bin", f.file);
        DesFileDecryptor d("format");
        EXPECT_EQ(d.DecryptFile("in.bin", "out.bin"), 1);
        EXPECT_EQ(d.schedule, nullptr);
        EXPECT_EQ(ReadFile("out.bin"), f.expected);
        EXPECT_EQ(ReadFile("in.bin"), f.file);
    }
}

TEST_F(DesFileTest, OpenFailuresLeaveTheInputAndCreateNothing) {
    DesFileDecryptor d("pw");
    // Missing input: no output is created.
    EXPECT_EQ(d.DecryptFile("missing.fxe", "out.bin"), 0);
    EXPECT_FALSE(Exists("out.bin"));
    // Output in a folder that does not exist: the input stays as it was.
    Bytes file(50 + 64, 0x5A);
    WriteFile("in.fxe", file);
    EXPECT_EQ(d.DecryptFile("in.fxe", "nofolder/out.bin"), 0);
    EXPECT_EQ(d.schedule, nullptr);
    EXPECT_EQ(ReadFile("in.fxe"), file);
}

TEST_F(DesFileTest, NoScheduleMeansNoDecryption) {
    Bytes file(50 + 64, 0x5A);
    WriteFile("in.fxe", file);
    DesFileDecryptor d("pw");
    OsPosixFailAllocAt(1);
    EXPECT_EQ(d.DecryptFile("in.fxe", "out.bin"), 0);
    OsPosixFailAllocAt(0);
    EXPECT_EQ(d.schedule, nullptr);
    EXPECT_FALSE(Exists("out.bin"));
    EXPECT_EQ(ReadFile("in.fxe"), file);
}

// Every open, read and write of a decryption failing in turn: the result is 0,
// no partial output is left and the input is untouched, so a failed read can
// never pass for the end of the file.
TEST_F(DesFileTest, AnyFailedCallFailsTheDecryptionAndRemovesItsOutput) {
    std::mt19937 rng(3);
    FormatFixture f = MakeFormat({"", 50, 1200, 5, 2}, KeyOf("pw"), rng);
    WriteFile("in.fxe", f.file);
    OsPosixFailAt(0);
    {
        DesFileDecryptor d("pw");
        ASSERT_EQ(d.DecryptFile("in.fxe", "out.bin"), 1);
    }
    int64_t calls = OsPosixCalls();
    ASSERT_GT(calls, 6);
    const int64_t liveBefore = OsPosixLiveAllocations();
    unlink("out.bin");
    for (int64_t n = 1; n <= calls; n++) {
        SCOPED_TRACE(n);
        OsPosixFailAt(n);
        DesFileDecryptor d("pw");
        EXPECT_EQ(d.DecryptFile("in.fxe", "out.bin"), 0);
        OsPosixFailAt(0);
        EXPECT_EQ(d.schedule, nullptr);
        EXPECT_FALSE(Exists("out.bin"));
        EXPECT_EQ(OsPosixOpenFiles(), openBefore_);
        EXPECT_EQ(OsPosixLiveAllocations(), liveBefore);
    }
    EXPECT_EQ(ReadFile("in.fxe"), f.file);
}

// Decrypt takes a stretch of a longer file, as the body of a volume is
// followed by a signature or a further volume's bytes: what lies beyond the
// length is never taken for a block, whether the length ends at a chunk
// boundary, inside the header or anywhere else.
TEST_F(DesFileTest, DecryptStopsAtTheLengthItIsGiven) {
    std::mt19937 rng(6);
    Bytes key = KeyOf("pw");
    for (size_t blocks : {0, 1, 2, 499, 500, 501}) {
        SCOPED_TRACE(blocks);
        FormatFixture f = MakeFormat({"", 50, blocks, 5, 3}, key, rng);
        Bytes file = f.file;
        Bytes after = MakeFormat({"", 50, 4, 5, 0}, key, rng).file;
        file.insert(file.end(), after.begin(), after.end());
        WriteFile("in.bin", file);
        OsFile in = OsOpenRead("in.bin"), out = OsCreate("out.bin");
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        DesFileDecryptor d("pw");
        EXPECT_EQ(d.Decrypt(in, (int32_t)f.file.size(), out), 1);
        OsClose(in);
        OsClose(out);
        EXPECT_EQ(ReadFile("out.bin"), f.expected);
    }
    // A length inside the header: no block, empty plaintext.
    OsFile in = OsOpenRead("in.bin"), out = OsCreate("out.bin");
    DesFileDecryptor d("pw");
    EXPECT_EQ(d.Decrypt(in, 20, out), 1);
    OsClose(in);
    OsClose(out);
    EXPECT_EQ(ReadFile("out.bin"), Bytes());
}

// The object is built in storage the test owns and destroyed explicitly, so
// its bytes can be read afterwards through that storage (the storage outlives
// the object; no destroyed object is touched).
TEST_F(DesFileTest, DestructionWipesTheKey) {
    alignas(DesFileDecryptor) unsigned char storage[sizeof(DesFileDecryptor)];
    DesFileDecryptor* d = new (storage) DesFileDecryptor("wipe me!");
    size_t keyOffset = (size_t)(d->key - storage);
    ASSERT_EQ(Hex(d->key, 8), "77697065206D6521");
    // Decrypting once releases the schedule and keeps the key.
    std::mt19937 rng(5);
    WriteFile("in.fxe", MakeFormat({"", 50, 3, 1, 0}, KeyOf("wipe me!"), rng).file);
    EXPECT_EQ(d->DecryptFile("in.fxe", "out.bin"), 1);
    EXPECT_EQ(d->schedule, nullptr);
    EXPECT_EQ(Hex(d->key, 8), "77697065206D6521");

    d->~DesFileDecryptor();
    uint8_t seen[10];
    memcpy(seen, storage + keyOffset, sizeof seen);
    EXPECT_EQ(Hex(seen, 10), "00000000000000000000");
}

// A schedule still present at destruction (DecryptFile always releases its
// own) is released too.
TEST_F(DesFileTest, DestructionReleasesALeftSchedule) {
    int64_t before = OsPosixLiveAllocations();
    {
        DesFileDecryptor d("pw");
        DesKeySchedule(&d.schedule, d.key, 8, 1);
        ASSERT_NE(d.schedule, nullptr);
        EXPECT_EQ(OsPosixLiveAllocations(), before + 1);
    }
    EXPECT_EQ(OsPosixLiveAllocations(), before);
}

// ---- The writer of the format -------------------------------------------------

TEST_F(DesFileTest, EncryptBodyRoundTripsEveryLength) {
    std::mt19937 rng(40);
    const char* passwords[] = {"", "pw", "exactly8", "longer than eight"};
    for (const char* pw : passwords) {
        for (size_t len = 0; len <= 40; len++) {
            SCOPED_TRACE(std::string(pw) + " / " + std::to_string(len));
            Bytes plain(len);
            for (auto& b : plain) b = (uint8_t)rng();
            Bytes body = EncryptBody(plain.data(), plain.size(), pw);
            ASSERT_EQ(body.size(), kDesFileHeaderSize + (len / 8 + 1) * 8);
            EXPECT_EQ(0, memcmp(body.data(), "Velumor encrypted file.\0\0\0", 26));
            EXPECT_EQ(Bytes(body.begin() + 23, body.begin() + kDesFileHeaderSize), Bytes(27, 0));
            WriteFile("temp1.fxe", body);
            DesFileDecryptor d(pw);
            ASSERT_EQ(d.DecryptFile("temp1.fxe", "out.bin"), 1);
            EXPECT_EQ(ReadFile("out.bin"), plain);
        }
    }
}

TEST_F(DesFileTest, EncryptBodyRoundTripsALargeBody) {
    std::mt19937 rng(1951);
    Bytes plain(3 * 1000 * 1000 + 5);
    for (auto& b : plain) b = (uint8_t)rng();
    // Cut by the 8-byte rule: the decryptor's key is the same.
    Bytes body = EncryptBody(plain.data(), plain.size(), "password one");
    WriteFile("temp1.fxe", body);
    DesFileDecryptor d("password");
    ASSERT_EQ(d.DecryptFile("temp1.fxe", "out.bin"), 1);
    EXPECT_TRUE(ReadFile("out.bin") == plain);

    // A different key decrypts to other bytes and still succeeds: judging the
    // plaintext is the caller's business.
    WriteFile("temp2.fxe", body);
    DesFileDecryptor wrong("Password"); // differs beyond the parity bits
    EXPECT_EQ(wrong.DecryptFile("temp2.fxe", "out2.bin"), 1);
    Bytes other = ReadFile("out2.bin");
    EXPECT_FALSE(other.size() >= 8 && memcmp(other.data(), plain.data(), 8) == 0);
}

} // namespace
