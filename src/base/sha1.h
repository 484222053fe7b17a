// SHA-1 (FIPS 180-4), HMAC-SHA1 (RFC 2104) and PBKDF2-HMAC-SHA1 (RFC 8018,
// 5.2): what the AES encryption of ZIP entries derives its keys with and
// authenticates their data by. Pure procedures over the records passed in.
#ifndef SFX_BASE_SHA1_H
#define SFX_BASE_SHA1_H

#include <stdint.h>

enum { kSha1BlockSize = 64, kSha1DigestSize = 20 };

struct Sha1Context {
    uint32_t state[5];
    uint8_t block[kSha1BlockSize];   // the bytes of the block not yet compressed
    uint32_t fill;                   // how many of them there are (0..63)
    uint64_t length;                 // bytes hashed so far
};

void Sha1Begin(Sha1Context* c);
void Sha1Update(Sha1Context* c, const uint8_t* bytes, int32_t count);
void Sha1Finish(Sha1Context* c, uint8_t digest[kSha1DigestSize]);

// HMAC-SHA1 with its key already folded into the two padded states, so that
// each message (PBKDF2 hashes thousands of short ones) starts from a copy.
struct HmacSha1 {
    Sha1Context inner, outer;        // after the key XOR ipad / opad block
    Sha1Context running;             // the message so far (HmacSha1Update)
};

void HmacSha1Key(HmacSha1* h, const uint8_t* key, int32_t keyLength);
// A message in pieces: Begin, Update..., Finish (any count of messages per key).
void HmacSha1Begin(HmacSha1* h);
void HmacSha1Update(HmacSha1* h, const uint8_t* bytes, int32_t count);
void HmacSha1Finish(HmacSha1* h, uint8_t mac[kSha1DigestSize]);

// PBKDF2 with HMAC-SHA1: outLength bytes of key from password and salt.
void Pbkdf2Sha1(const uint8_t* password, int32_t passwordLength, const uint8_t* salt,
                int32_t saltLength, int32_t iterations, uint8_t* out, int32_t outLength);

#endif
