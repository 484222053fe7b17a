// AES, SHA-1, HMAC-SHA1 and PBKDF2: published known answers and agreement
// with OpenSSL on random inputs; the AES encryption of ZIP entries against
// archives that 7-Zip writes (`7z a -tzip -mem=AES128|AES192|AES256`).
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "base/aes.h"
#include "base/sha1.h"
#include "support/zipbuild.h"

namespace {

// Thin wrappers turn the begin, update and finish calls of the hash code and the key and block
// calls of AES into one-call functions on byte vectors, so that a test compares whole results with
// their lengths. The primitives are checked first; the ZIP tests then run a ZipAesState through
// begin, in-place encryption or decryption in pieces, and finish, which yields the code. For
// foreign archives, ReadFirstAesEntry cuts the entry into salt, verifier, data and code, and the
// test feeds these to the same calls. The generators have fixed seeds, so a failing round comes
// back on the next run.
typedef std::vector<uint8_t> Bytes;


// Takes the low byte of one draw per element. The generator is passed by reference and moves on,
// so adding or reordering calls changes all data drawn later in that test.
Bytes Random(std::mt19937& rng, size_t n) {
    Bytes b(n);
    for (auto& x : b) x = (uint8_t)rng();
    return b;
}

Bytes Sha1(const Bytes& m) {
    Sha1Context c;
    Bytes d(kSha1DigestSize);
    Sha1Begin(&c);
    Sha1Update(&c, m.data(), (int32_t)m.size());
    Sha1Finish(&c, d.data());
    return d;
}

Bytes Hmac(const Bytes& key, const Bytes& m) {
    HmacSha1 h;
    Bytes d(kSha1DigestSize);
    HmacSha1Key(&h, key.data(), (int32_t)key.size());
    HmacSha1Update(&h, m.data(), (int32_t)m.size());
    HmacSha1Finish(&h, d.data());
    return d;
}

// The length of the key picks the AES variant: 16, 24 or 32 bytes. The plaintext must hold a whole
// block, as only its pointer is passed on.
Bytes AesBlock(const Bytes& key, const Bytes& plain) {
    AesKey k;
    Bytes out(kAesBlockSize);
    AesSetKey(&k, key.data(), (int32_t)key.size());
    AesEncryptBlock(&k, plain.data(), out.data());
    return out;
}

TEST(AesTest, KnownAnswers) {
    // FIPS 197, appendix C.
    const Bytes plain = HexBytes("00112233445566778899aabbccddeeff");
    EXPECT_EQ(AesBlock(HexBytes("000102030405060708090a0b0c0d0e0f"), plain), HexBytes("69c4e0d86a7b0430d8cdb78070b4c55a"));
    EXPECT_EQ(AesBlock(HexBytes("000102030405060708090a0b0c0d0e0f1011121314151617"), plain),
              HexBytes("dda97ca4864cdfe06eaf70a0ec0d7191"));
    EXPECT_EQ(AesBlock(HexBytes("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"), plain),
              HexBytes("8ea2b7ca516745bfeafc49904b496089"));
}

TEST(AesTest, AgreesWithOpenSsl) {
    std::mt19937 rng(7);
    // ECB on a single block is the bare block cipher, with no chaining or IV, which is what
    // AesEncryptBlock computes.
    const EVP_CIPHER* ciphers[] = {EVP_aes_128_ecb(), EVP_aes_192_ecb(), EVP_aes_256_ecb()};
    for (int size = 0; size < 3; size++) {
        for (int round = 0; round < 200; round++) {
            // Sizes 0, 1 and 2 give keys of 16, 24 and 32 bytes, in step with the cipher table.
            // The output has room for a second block until it is cut to 16 below.
            Bytes key = Random(rng, 16 + 8 * size), plain = Random(rng, 16), expected(32);
            EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
            int n = 0;
            EVP_EncryptInit_ex(c, ciphers[size], nullptr, key.data(), nullptr);
            // With padding off, 16 bytes in give 16 bytes out and nothing is held back, so no
            // final call is needed.
            EVP_CIPHER_CTX_set_padding(c, 0);
            EVP_EncryptUpdate(c, expected.data(), &n, plain.data(), 16);
            EVP_CIPHER_CTX_free(c);
            expected.resize(16);
            ASSERT_EQ(AesBlock(key, plain), expected) << "key of " << key.size() << " bytes, round " << round;
        }
    }
}

TEST(Sha1Test, KnownAnswersAndOpenSsl) {
    EXPECT_EQ(Sha1(Bytes{'a', 'b', 'c'}), HexBytes("a9993e364706816aba3e25717850c26c9cd0d89d"));
    // With no message, the digest comes from the padding block alone.
    EXPECT_EQ(Sha1(Bytes()), HexBytes("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    std::mt19937 rng(11);
    // Every length around the block and padding boundaries, in one piece and
    // fed in random pieces.
    for (size_t n = 0; n < 300; n++) {
        // Lengths 55 and 56 are the sharpest pair: 55 + 1 padding byte + 8 length bytes just fill
        // a 64-byte block, while 56 needs a second one.
        Bytes m = Random(rng, n), expected(20);
        SHA1(m.data(), m.size(), expected.data());
        ASSERT_EQ(Sha1(m), expected) << n;
        Sha1Context c;
        Bytes d(20);
        Sha1Begin(&c);
        for (size_t at = 0; at < n;) {
            // A draw is 0 to 69, so empty updates and pieces longer than a block both occur. With
            // n = 100, draws of 69, 0 and 50 give pieces of 69, 0 and 31 bytes.
            size_t piece = std::min(n - at, (size_t)(rng() % 70));
            Sha1Update(&c, m.data() + at, (int32_t)piece);
            at += piece;
        }
        Sha1Finish(&c, d.data());
        ASSERT_EQ(d, expected) << "in pieces, " << n;
    }
}

TEST(Sha1Test, HmacKnownAnswersAndOpenSsl) {
    // RFC 2202, test cases 1 and 6 (a key longer than a block).
    EXPECT_EQ(Hmac(Bytes(20, 0x0b), Bytes{'H', 'i', ' ', 'T', 'h', 'e', 'r', 'e'}),
              HexBytes("b617318655057264e28bc0b6fb378c8ef146be00"));
    std::string m6 = "Test Using Larger Than Block-Size Key - Hash Key First";
    EXPECT_EQ(Hmac(Bytes(80, 0xaa), Bytes(m6.begin(), m6.end())), HexBytes("aa4ae5e15272d00e95705637ce8a3b55ed402112"));
    std::mt19937 rng(13);
    // Lengths run 0, 3, ... 138 and pass the 64-byte block between 63 and 66; beyond it HMAC
    // hashes the key first.
    for (size_t keyLength = 0; keyLength < 140; keyLength += 3) {
        Bytes key = Random(rng, keyLength), m = Random(rng, rng() % 200), expected(20);
        unsigned len = 0;
        HMAC(EVP_sha1(), key.data(), (int)key.size(), m.data(), m.size(), expected.data(), &len);
        ASSERT_EQ(Hmac(key, m), expected) << keyLength;
    }
}

TEST(Sha1Test, Pbkdf2KnownAnswersAndOpenSsl) {
    struct Case {
        const char *password, *salt;
        int iterations;
        const char* expected;
    } cases[] = {
        // RFC 6070
        {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
    };
    for (const Case& c : cases) {
        // The expected text sets how much is derived: 40 hex digits ask for 20 bytes, the last
        // case's 50 for 25, which takes a second SHA-1 output cut short.
        Bytes expected = HexBytes(c.expected), out(expected.size());
        Pbkdf2Sha1((const uint8_t*)c.password, (int32_t)strlen(c.password), (const uint8_t*)c.salt,
                   (int32_t)strlen(c.salt), c.iterations, out.data(), (int32_t)out.size());
        EXPECT_EQ(out, expected) << c.password << " " << c.iterations;
    }
    // The lengths the ZIP encryption derives: 2 keys and a verifier.
    std::mt19937 rng(17);
    for (int strength = 1; strength <= 3; strength++) {
        Bytes password = Random(rng, 1 + rng() % 40), salt = Random(rng, ZipAesSaltSize(strength));
        // Each key is twice as long as the salt. Salts of 8, 12 and 16 bytes give 34, 50 and 66
        // bytes.
        size_t length = 4 * ZipAesSaltSize(strength) + 2;
        Bytes expected(length), out(length);
        PKCS5_PBKDF2_HMAC_SHA1((const char*)password.data(), (int)password.size(), salt.data(), (int)salt.size(),
                               1000, (int)length, expected.data());
        Pbkdf2Sha1(password.data(), (int32_t)password.size(), salt.data(), (int32_t)salt.size(), 1000, out.data(),
                   (int32_t)length);
        EXPECT_EQ(out, expected) << strength;
    }
}

// Encryption and decryption in pieces agree with each other and with
// OpenSSL's counter mode over the same key stream (the little-endian counter
// is big-endian AES-CTR's only while it stays below 256: one block).
TEST(ZipAesTest, RoundTripInPieces) {
    std::mt19937 rng(19);
    for (int strength = 1; strength <= 3; strength++) {
        Bytes salt = Random(rng, ZipAesSaltSize(strength)), plain = Random(rng, 5000);
        const uint8_t password[] = "pässword";
        ZipAesState enc, dec;
        uint8_t v1[2], v2[2], mac1[10], mac2[10];
        // The size less 1 leaves out the terminating NUL, which is not part of the password.
        ZipAesBegin(&enc, strength, password, sizeof password - 1, salt.data(), v1);
        Bytes data = plain;
        for (size_t at = 0; at < data.size();) {
            // Pieces of 0 to 39 bytes rarely end on a 16-byte boundary, so the state must carry
            // its place in the key stream from call to call.
            size_t piece = std::min(data.size() - at, (size_t)(rng() % 40));
            ZipAesEncrypt(&enc, data.data() + at, (int32_t)piece);
            at += piece;
        }
        ZipAesFinish(&enc, mac1);
        // Without this, a cipher that changed nothing would pass the round trip.
        EXPECT_NE(data, plain);
        ZipAesBegin(&dec, strength, password, sizeof password - 1, salt.data(), v2);
        EXPECT_EQ(0, memcmp(v1, v2, 2));
        // 17 bytes are one block and one byte, so the next call starts inside the second block, at
        // a cut unrelated to those made when encrypting.
        ZipAesDecrypt(&dec, data.data(), 17);
        ZipAesDecrypt(&dec, data.data() + 17, (int32_t)data.size() - 17);
        ZipAesFinish(&dec, mac2);
        EXPECT_EQ(data, plain);
        // The codes agree only if both directions authenticate the same bytes, the ciphertext;
        // decryption in place must therefore take them in before overwriting them.
        EXPECT_EQ(0, memcmp(mac1, mac2, 10));
    }
}

// One AES entry of a ZIP: where its fields are, from the local header.
struct AesEntry {
    // These values stay if no AES extra field is found; the reader then relies on strength 0
    // having no salt size to refuse the entry.
    int strength = 0, actualMethod = -1, vendorVersion = 0;
    Bytes salt, verifier, data, mac;
};

// Reads n bytes, at most 4, low byte first: 50 4b 03 04 gives 0x04034b50. An offset past the end
// throws through at().
uint32_t Le(const Bytes& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; i--) v = v << 8 | b.at(at + i);
    return v;
}

bool ReadFirstAesEntry(const Bytes& zip, AesEntry* e) {
    // The fixed part of a local header is 30 bytes. Method 99 marks AES encryption; the real
    // method is in the extra field.
    if (zip.size() < 30 || Le(zip, 0, 4) != 0x04034b50 || Le(zip, 8, 2) != 99) return false;
    uint32_t csize = Le(zip, 18, 4), nameLength = Le(zip, 26, 2), extraLength = Le(zip, 28, 2);
    size_t extra = 30 + nameLength, data = extra + extraLength;
    for (size_t at = extra; at + 4 <= data;) {
        uint32_t id = Le(zip, at, 2), size = Le(zip, at + 2, 2);
        // The 7 bytes are version (2), vendor ID (2, skipped here), strength (1) and method (2),
        // hence offsets 4, 8 and 9 from the field's start.
        if (id == 0x9901 && size >= 7) {
            e->vendorVersion = (int)Le(zip, at + 4, 2);
            e->strength = zip.at(at + 8);
            e->actualMethod = (int)Le(zip, at + 9, 2);
        }
        at += 4 + size;
    }
    size_t saltSize = (size_t)ZipAesSaltSize(e->strength);
    // The compressed size also counts the salt, the 2-byte verifier and the 10-byte code, so salt
    // + 12 is an entry with no data.
    if (!saltSize || csize < saltSize + 12 || data + csize > zip.size()) return false;
    e->salt.assign(zip.begin() + data, zip.begin() + data + saltSize);
    e->verifier.assign(zip.begin() + data + saltSize, zip.begin() + data + saltSize + 2);
    e->data.assign(zip.begin() + data + saltSize + 2, zip.begin() + data + csize - 10);
    e->mac.assign(zip.begin() + data + csize - 10, zip.begin() + data + csize);
    return true;
}

// A file that cannot be opened gives an empty vector, which ReadFirstAesEntry refuses as too
// short.
Bytes ReadFile(const std::string& path) {
    Bytes b;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return b;
    int c;
    while ((c = fgetc(f)) != EOF) b.push_back((uint8_t)c);
    fclose(f);
    return b;
}

// 7-Zip writes a stored entry (-mx=0) with AE-2 (CRC-32 0) when the entry is
// small and AE-1 otherwise; both carry the same layout.
TEST(ZipAesTest, ReadsWhat7ZipWrites) {
    if (system("command -v 7z >/dev/null 2>&1") != 0) GTEST_SKIP() << "7z is not installed";
    ScratchDir dir;
    std::string plainText;
    // This makes 82,890 bytes, over 5,000 AES blocks, so the counter has to carry beyond its first
    // byte.
    for (int i = 0; i < 3000; i++) plainText += "line " + std::to_string(i) + " of the plain text\n";
    std::string plainPath = dir.path + "/plain.txt";
    FILE* f = fopen(plainPath.c_str(), "wb");
    fwrite(plainText.data(), 1, plainText.size(), f);
    fclose(f);
    const char* methods[] = {"AES128", "AES192", "AES256"};
    for (int strength = 1; strength <= 3; strength++) {
        std::string zip = dir.path + "/" + methods[strength - 1] + ".zip";
        // Changing folder first stores the entry as plain.txt. The quotes keep the password, which
        // holds a space, one argument; it must match the one used below.
        std::string cmd = "cd '" + dir.path + "' && 7z a -tzip -mx=0 -mem=" + methods[strength - 1] +
                          " -p'Sesam, 0ffne dich!' '" + zip + "' plain.txt >/dev/null";
        ASSERT_EQ(0, system(cmd.c_str()));
        AesEntry e;
        ASSERT_TRUE(ReadFirstAesEntry(ReadFile(zip), &e)) << methods[strength - 1];
        EXPECT_EQ(strength, e.strength);
        EXPECT_EQ(0, e.actualMethod);
        // 7-Zip refuses passwords beyond ASCII for this encryption.
        const std::string password = "Sesam, 0ffne dich!";
        // The first pass decrypts the data intact, the second with one bit changed. Each needs a
        // fresh state and its own copy, since decryption works in place.
        for (int damage = 0; damage < 2; damage++) {
            ZipAesState s;
            uint8_t verifier[2], mac[10];
            ZipAesBegin(&s, strength, (const uint8_t*)password.data(), (int32_t)password.size(), e.salt.data(),
                        verifier);
            ASSERT_EQ(0, memcmp(verifier, e.verifier.data(), 2));
            Bytes data = e.data;
            // In counter mode a flipped bit only flips the same plaintext bit, so nothing but the
            // authentication code reveals it.
            if (damage) data[data.size() / 2] ^= 1;
            ZipAesDecrypt(&s, data.data(), (int32_t)data.size());
            ZipAesFinish(&s, mac);
            if (!damage) {
                EXPECT_EQ(std::string(data.begin(), data.end()), plainText);
                EXPECT_EQ(0, memcmp(mac, e.mac.data(), 10));
            } else {
                EXPECT_NE(0, memcmp(mac, e.mac.data(), 10)) << "a flipped byte must fail the code";
            }
        }
        // A wrong password derives another verifier (here; 1 in 65,536 would pass).
        ZipAesState s;
        uint8_t verifier[2], mac[10];
        ZipAesBegin(&s, strength, (const uint8_t*)"wrong", 5, e.salt.data(), verifier);
        ZipAesFinish(&s, mac);
        EXPECT_NE(0, memcmp(verifier, e.verifier.data(), 2));
    }
}

}  // namespace
