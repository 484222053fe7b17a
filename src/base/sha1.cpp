/*
 * Hashes byte streams with SHA-1 and stacks two more layers on it: a keyed HMAC, and the PBKDF2
 * loop that stretches a password into key bytes. Input goes through Sha1Update, which passes whole
 * blocks to Sha1Compress and keeps the remainder in the context until Sha1Finish pads it. The HMAC
 * layer keeps two keyed starting states and copies one into its running context per message, so
 * the key is absorbed once. Finishing wipes the context used, so a new message has to start with a
 * Begin call.
 */
#include "base/sha1.h"

#include "base/text.h"

// n must stay within 1..31: with 0 the right shift would be by 32, which is undefined.
static inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

static inline uint32_t Get32Be(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static inline void Put32Be(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24); p[1] = (uint8_t)(v >> 16); p[2] = (uint8_t)(v >> 8); p[3] = (uint8_t)v;
}

// The compression function of FIPS 180-4, 6.1.2, over one 64-byte block;
// the message schedule is kept as a ring of 16 words. Built for size (the
// stub), one loop asks each round which group of 20 it is in, 300 bytes
// less; natively each group has its own loop, so that no round asks.
#define SHA1_SCHEDULE(t) \
    ((t) < 16 ? w[(t)] : (w[(t) & 15] = Rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1)))
// Expands SHA1_SCHEDULE exactly once, because from round 16 on that expression overwrites a word
// of the ring; the rounds must therefore run in order of t.
#define SHA1_ROUND(f, k)                                                   \
    do {                                                                   \
        uint32_t temp = Rotl(a, 5) + (f) + e + (k) + SHA1_SCHEDULE(t);     \
        e = d; d = c; c = Rotl(b, 30); b = a; a = temp;                    \
    } while (0)
// Takes the bit of c where b has a 1 and the bit of d where it has a 0.
#define SHA1_CHOOSE (d ^ (b & (c ^ d)))
#define SHA1_PARITY (b ^ c ^ d)
#define SHA1_MAJORITY ((b & c) | (d & (b | c)))

static void Sha1Compress(uint32_t state[5], const uint8_t* block) {
    // Slot t & 15 holds word t-16 until it is replaced, and offsets 13, 8 and 2 reach words t-3,
    // t-8 and t-14: round 16 reads slots 13, 8, 2 and 0.
    uint32_t w[16];
    for (int i = 0; i < 16; i++) w[i] = Get32Be(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    int t = 0;
#if defined(__OPTIMIZE_SIZE__)
    static const uint32_t kRoundConstant[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
    for (; t < 80; t++) {
        int group = t / 20;
        SHA1_ROUND(group == 0 ? SHA1_CHOOSE : group == 2 ? SHA1_MAJORITY : SHA1_PARITY, kRoundConstant[group]);
    }
#else
    for (; t < 20; t++) SHA1_ROUND(SHA1_CHOOSE, 0x5A827999);
    for (; t < 40; t++) SHA1_ROUND(SHA1_PARITY, 0x6ED9EBA1);
    for (; t < 60; t++) SHA1_ROUND(SHA1_MAJORITY, 0x8F1BBCDC);
    for (; t < 80; t++) SHA1_ROUND(SHA1_PARITY, 0xCA62C1D6);
#endif
    state[0] += a; state[1] += b; state[2] += c; state[3] += d; state[4] += e;
}

#undef SHA1_ROUND
#undef SHA1_SCHEDULE
#undef SHA1_CHOOSE
#undef SHA1_PARITY
#undef SHA1_MAJORITY

void Sha1Begin(Sha1Context* c) {
    static const uint32_t kInitial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    for (int i = 0; i < 5; i++) c->state[i] = kInitial[i];
    c->fill = 0;
    c->length = 0;
}

void Sha1Update(Sha1Context* c, const uint8_t* bytes, int32_t count) {
    if (count <= 0) return;
    c->length += (uint32_t)count;
    // With 60 bytes held and 100 arriving, 4 complete the block, 64 are compressed straight from
    // the input and 32 are kept.
    if (c->fill) {
        while (count > 0 && c->fill < kSha1BlockSize) { c->block[c->fill++] = *bytes++; count--; }
        if (c->fill < kSha1BlockSize) return;
        Sha1Compress(c->state, c->block);
        c->fill = 0;
    }
    for (; count >= kSha1BlockSize; bytes += kSha1BlockSize, count -= kSha1BlockSize)
        Sha1Compress(c->state, bytes);
    while (count-- > 0) c->block[c->fill++] = *bytes++;
}

// Padding of FIPS 180-4, 5.1.1: a 1 bit, zeros, and the length in bits as
// a big-endian 64-bit number ending a block, hashed as message bytes.
void Sha1Finish(Sha1Context* c, uint8_t digest[kSha1DigestSize]) {
    uint8_t bits[8], pad = 0x80;
    // The bit count is taken before padding, since Sha1Update adds the pad bytes to length too.
    // The two words are the halves of length * 8: 3 bytes give 0 and 24.
    Put32Be(bits, (uint32_t)(c->length >> 29));
    Put32Be(bits + 4, (uint32_t)c->length << 3);
    // At least one byte is always added: a fill of 55 takes one, a fill of 56 runs through the
    // next block and takes 64.
    do {
        Sha1Update(c, &pad, 1);
        pad = 0;
    } while (c->fill != kSha1BlockSize - 8);
    Sha1Update(c, bits, 8);
    for (int i = 0; i < 5; i++) Put32Be(digest + 4 * i, c->state[i]);
    TextWipe(c, sizeof *c);
}

static void CopySha1(Sha1Context* to, const Sha1Context* from) {
    const uint8_t* s = (const uint8_t*)from;
    uint8_t* d = (uint8_t*)to;
    for (uint32_t i = 0; i < sizeof *to; i++) d[i] = s[i];
}

// RFC 2104: H(K ^ opad, H(K ^ ipad, text)), a key longer than a block hashed first.
void HmacSha1Key(HmacSha1* h, const uint8_t* key, int32_t keyLength) {
    uint8_t pad[kSha1BlockSize], hashed[kSha1DigestSize];
    if (keyLength > kSha1BlockSize) {
        Sha1Begin(&h->running);
        Sha1Update(&h->running, key, keyLength);
        Sha1Finish(&h->running, hashed);
        key = hashed;
        keyLength = kSha1DigestSize;
    }
    for (int i = 0; i < kSha1BlockSize; i++) pad[i] = (uint8_t)((i < keyLength ? key[i] : 0) ^ 0x36);
    Sha1Begin(&h->inner);
    Sha1Update(&h->inner, pad, kSha1BlockSize);
    // Turns K ^ ipad into K ^ opad in place, without reading the key again.
    for (int i = 0; i < kSha1BlockSize; i++) pad[i] ^= 0x36 ^ 0x5C;
    Sha1Begin(&h->outer);
    Sha1Update(&h->outer, pad, kSha1BlockSize);
    TextWipe(pad, sizeof pad);
    TextWipe(hashed, sizeof hashed);
    HmacSha1Begin(h);
}

void HmacSha1Begin(HmacSha1* h) { CopySha1(&h->running, &h->inner); }

void HmacSha1Update(HmacSha1* h, const uint8_t* bytes, int32_t count) {
    Sha1Update(&h->running, bytes, count);
}

void HmacSha1Finish(HmacSha1* h, uint8_t mac[kSha1DigestSize]) {
    uint8_t inner[kSha1DigestSize];
    Sha1Finish(&h->running, inner);
    // Sha1Finish has just cleared running, so the outer state can be loaded into it for the second
    // hash.
    CopySha1(&h->running, &h->outer);
    Sha1Update(&h->running, inner, kSha1DigestSize);
    Sha1Finish(&h->running, mac);
    TextWipe(inner, sizeof inner);
}

// RFC 8018, 5.2: block i of the output is U1 ^ U2 ^ ... ^ Uc, where
// U1 = PRF(P, S || INT(i)) and Uj = PRF(P, Uj-1).
void Pbkdf2Sha1(const uint8_t* password, int32_t passwordLength, const uint8_t* salt,
                int32_t saltLength, int32_t iterations, uint8_t* out, int32_t outLength) {
    HmacSha1 h;
    uint8_t u[kSha1DigestSize], t[kSha1DigestSize], index[4];
    HmacSha1Key(&h, password, passwordLength);
    // Blocks count from 1, and the last may be used in part: 66 bytes take three whole digests and
    // 6 bytes of a fourth.
    for (uint32_t block = 1; outLength > 0; block++) {
        Put32Be(index, block);
        for (int i = 0; i < kSha1DigestSize; i++) t[i] = 0;
        for (int32_t j = 0; j < iterations; j++) {
            HmacSha1Begin(&h);
            if (j == 0) {
                HmacSha1Update(&h, salt, saltLength);
                HmacSha1Update(&h, index, 4);
            } else {
                HmacSha1Update(&h, u, kSha1DigestSize);
            }
            HmacSha1Finish(&h, u);
            for (int i = 0; i < kSha1DigestSize; i++) t[i] ^= u[i];
        }
        for (int i = 0; i < kSha1DigestSize && outLength > 0; i++, outLength--) *out++ = t[i];
    }
    TextWipe(&h, sizeof h);
    TextWipe(u, sizeof u);
    TextWipe(t, sizeof t);
}
