#include "base/aes.h"

#include "base/text.h"

// The S-box and one round table, computed on first use into zero-filled
// memory so that the file carries neither. Round table entry x is the column
// (2s, s, s, 3s) of MixColumns applied to s = S(x) in row 0, as a
// little-endian word; rows 1..3 use it rotated by 8, 16 and 24 bits.
static uint8_t sbox[256];
static uint32_t roundTable[256];

static inline uint32_t Rotl32(uint32_t x, int n) { return (x << n) | (x >> ((32 - n) & 31)); }
static inline uint8_t Rotl8(uint8_t x, int n) { return (uint8_t)((x << n) | (x >> (8 - n))); }
static inline uint8_t Times2(uint8_t x) { return (uint8_t)((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Walks the multiplicative group of GF(2^8) by the generator 3 (p) and its
// inverse (q), so that q = 1/p at each step; S(p) is the affine map of q
// (FIPS 197, 5.1.1).
static void AesPrepare() {
    uint8_t p = 1, q = 1;
    do {
        p = (uint8_t)(p ^ Times2(p));
        q ^= (uint8_t)(q << 1);
        q ^= (uint8_t)(q << 2);
        q ^= (uint8_t)(q << 4);
        if (q & 0x80) q ^= 0x09;
        sbox[p] = (uint8_t)(q ^ Rotl8(q, 1) ^ Rotl8(q, 2) ^ Rotl8(q, 3) ^ Rotl8(q, 4) ^ 0x63);
    } while (p != 1);
    sbox[0] = 0x63;
    for (int x = 0; x < 256; x++) {
        uint8_t s = sbox[x], s2 = Times2(s);
        roundTable[x] = (uint32_t)s2 | (uint32_t)s << 8 | (uint32_t)s << 16 | (uint32_t)(s2 ^ s) << 24;
    }
}

static inline uint32_t Get32Le(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static inline uint32_t SubWord(uint32_t w) {
    return (uint32_t)sbox[w & 0xFF] | (uint32_t)sbox[(w >> 8) & 0xFF] << 8 |
           (uint32_t)sbox[(w >> 16) & 0xFF] << 16 | (uint32_t)sbox[w >> 24] << 24;
}

// FIPS 197, 5.2. Words hold their bytes little-endian, so RotWord is a right
// rotation and Rcon sits in the low byte.
void AesSetKey(AesKey* k, const uint8_t* key, int32_t keyBytes) {
    if (sbox[0] == 0) AesPrepare();
    int32_t nk = keyBytes / 4;
    k->rounds = nk + 6;
    int32_t total = 4 * (k->rounds + 1);
    uint32_t* w = k->roundKeys;
    uint8_t rcon = 1;
    for (int32_t i = 0; i < nk; i++) w[i] = Get32Le(key + 4 * i);
    for (int32_t i = nk; i < total; i++) {
        uint32_t t = w[i - 1];
        if (i % nk == 0) {
            t = SubWord((t >> 8) | (t << 24)) ^ rcon;
            rcon = Times2(rcon);
        } else if (nk > 6 && i % nk == 4) {
            t = SubWord(t);
        }
        w[i] = w[i - nk] ^ t;
    }
}

static inline void Put32Le(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); p[2] = (uint8_t)(v >> 16); p[3] = (uint8_t)(v >> 24);
}

// Column j of a round's output takes row r from column j + r (ShiftRows):
// four table look-ups, one per row; the last round has no MixColumns and
// takes the S-box alone. One loop for every round keeps the stub small; the
// native build unrolls it.
// Unrolled natively, where the state then stays in registers; built for
// size (the stub), the loops stay loops, 528 bytes less.
#if defined(__OPTIMIZE_SIZE__)
#define AES_UNROLL
#else
#define AES_UNROLL _Pragma("GCC unroll 4")
#endif

void AesEncryptBlock(const AesKey* k, const uint8_t in[kAesBlockSize], uint8_t out[kAesBlockSize]) {
    const uint32_t* rk = k->roundKeys;
    uint32_t s[4], t[4];
    AES_UNROLL
    for (int j = 0; j < 4; j++) s[j] = Get32Le(in + 4 * j) ^ rk[j];
    for (int32_t round = 1;; round++) {
        rk += 4;
        if (round == k->rounds) break;
        AES_UNROLL
        for (int j = 0; j < 4; j++) {
            t[j] = rk[j];
            AES_UNROLL
            for (int r = 0; r < 4; r++) t[j] ^= Rotl32(roundTable[(s[(j + r) & 3] >> (8 * r)) & 0xFF], 8 * r);
        }
        AES_UNROLL
        for (int j = 0; j < 4; j++) s[j] = t[j];
    }
    AES_UNROLL
    for (int j = 0; j < 4; j++) {
        uint32_t w = 0;
        AES_UNROLL
        for (int r = 0; r < 4; r++) w |= (uint32_t)sbox[(s[(j + r) & 3] >> (8 * r)) & 0xFF] << (8 * r);
        Put32Le(out + 4 * j, w ^ rk[j]);
    }
}

int32_t ZipAesSaltSize(int32_t strength) {
    return strength >= 1 && strength <= 3 ? 4 + 4 * strength : 0;
}

// The derived bytes are the AES key, the HMAC key (both of the AES key's
// size) and the verifier, in that order.
void ZipAesBegin(ZipAesState* s, int32_t strength, const uint8_t* password, int32_t passwordLength,
                 const uint8_t* salt, uint8_t verifier[kZipAesVerifierSize]) {
    uint8_t derived[2 * 32 + kZipAesVerifierSize];
    int32_t keyBytes = 2 * ZipAesSaltSize(strength);
    Pbkdf2Sha1(password, passwordLength, salt, keyBytes / 2, kZipAesIterations, derived,
               2 * keyBytes + kZipAesVerifierSize);
    AesSetKey(&s->key, derived, keyBytes);
    HmacSha1Key(&s->mac, derived + keyBytes, keyBytes);
    verifier[0] = derived[2 * keyBytes];
    verifier[1] = derived[2 * keyBytes + 1];
    for (int i = 0; i < kAesBlockSize; i++) s->counter[i] = 0;
    s->used = kAesBlockSize;
    TextWipe(derived, sizeof derived);
}

// The counter is a little-endian number in the block's first 8 bytes,
// incremented before each block, so the first block is encrypted with 1.
static void NextKeyStreamBlock(ZipAesState* s) {
    for (int j = 0; j < 8 && ++s->counter[j] == 0; j++) {}
    AesEncryptBlock(&s->key, s->counter, s->stream);
    s->used = 0;
}

// Built for size (the stub), a byte at a time; natively whole blocks go
// without asking about the key stream at each byte (a fifth faster).
static void XorKeyStream(ZipAesState* s, uint8_t* bytes, int32_t count) {
    int32_t i = 0;
#if !defined(__OPTIMIZE_SIZE__)
    while (i < count && s->used < kAesBlockSize) bytes[i++] ^= s->stream[s->used++];
    for (; count - i >= kAesBlockSize; i += kAesBlockSize) {
        NextKeyStreamBlock(s);
        for (int j = 0; j < kAesBlockSize; j++) bytes[i + j] ^= s->stream[j];
        s->used = kAesBlockSize;
    }
#endif
    for (; i < count; i++) {
        if (s->used == kAesBlockSize) NextKeyStreamBlock(s);
        bytes[i] ^= s->stream[s->used++];
    }
}

void ZipAesDecrypt(ZipAesState* s, uint8_t* bytes, int32_t count) {
    HmacSha1Update(&s->mac, bytes, count);
    XorKeyStream(s, bytes, count);
}

void ZipAesEncrypt(ZipAesState* s, uint8_t* bytes, int32_t count) {
    XorKeyStream(s, bytes, count);
    HmacSha1Update(&s->mac, bytes, count);
}

void ZipAesFinish(ZipAesState* s, uint8_t mac[kZipAesMacSize]) {
    uint8_t full[kSha1DigestSize];
    HmacSha1Finish(&s->mac, full);
    for (int i = 0; i < kZipAesMacSize; i++) mac[i] = full[i];
    TextWipe(full, sizeof full);
    TextWipe(s, sizeof *s);
}
