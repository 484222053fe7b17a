// DES as defined in FIPS 46-3, in the form the encrypted-file decryptor uses:
// a schedule of one byte per 6-bit subkey group and a table-driven round.
//
// Bit numbering follows the standard: bit 1 is the most significant bit of the
// first byte of a block or key, and of a 32-bit half loaded big-endian.
#include "decode/des.h"

#include "base/text.h"
#include "os/os.h"

namespace {

// ---- Tables of FIPS 46-3 ----------------------------------------------------

const uint8_t kPc1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

const uint8_t kPc2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

const uint8_t kRotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// S-boxes in the standard's layout: row (first and last input bit) by column
// (the four middle bits). Only read while compiling: the program reads them
// packed, two entries to a byte (256 bytes of the file instead of 512).
constexpr uint8_t kSBox[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

// Entry (row, column) of box g is nibble (column & 1) of byte column / 2 of
// row 4g + row, the low nibble first.
struct PackedSBoxes {
    uint8_t b[32][8];
};

constexpr PackedSBoxes PackSBoxes() {
    PackedSBoxes p{};
    for (int g = 0; g < 8; g++)
        for (int row = 0; row < 4; row++)
            for (int col = 0; col < 16; col += 2)
                p.b[4 * g + row][col / 2] = (uint8_t)(kSBox[g][row][col] | kSBox[g][row][col + 1] << 4);
    return p;
}

constexpr PackedSBoxes kSBoxPacked = PackSBoxes();

// The permutation P: output bit i+1 is input bit kP[i].
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// ---- Round tables -------------------------------------------------------------

// Table g maps a 6-bit input of S-box g+1 (first bit most significant) to P of
// that box's 4-bit output placed at bits 4g+1..4g+4 of the 32-bit S output.
// The round function is then the XOR of eight look-ups.
struct SpTables {
    uint32_t t[8][64];
};

constexpr void FillSpTables(SpTables& sp) {
    for (int g = 0; g < 8; g++) {
        for (int x = 0; x < 64; x++) {
            int row = ((x >> 4) & 2) | (x & 1);
            int col = (x >> 1) & 15;
            uint32_t entry = (uint32_t)(kSBoxPacked.b[4 * g + row][col >> 1] >> (4 * (col & 1))) & 15;
            uint32_t sOut = entry << (28 - 4 * g);
            uint32_t pOut = 0;
            for (int i = 0; i < 32; i++)
                if (sOut & (0x80000000u >> (kP[i] - 1))) pOut |= 0x80000000u >> i;
            sp.t[g][x] = pOut;
        }
    }
}

constexpr SpTables MakeSpTables() {
    SpTables sp{};
    FillSpTables(sp);
    return sp;
}

// The checks below run on a copy made while compiling; the program builds
// its own at the first key schedule, since 2 KiB of words in the file would
// cost the stub three of its 512-byte blocks.
constexpr SpTables kSp = MakeSpTables();
SpTables sp;
bool spBuilt = false;

static_assert(sizeof kSp.t == 8 * 64 * 4, "eight tables of 64 words");
// Entries of the widely published round tables, which hold the same values
// rotated left by one bit (0x01010400, 0x00010000, 0x01010404, ...).
static_assert(kSp.t[0][0] == 0x00808200u && kSp.t[0][2] == 0x00008000u && kSp.t[0][3] == 0x00808202u,
              "S1 table");
static_assert(kSp.t[7][0] == 0x08000820u, "S8 table"); // 0x10001040 rotated right by one
// Every S-box row is a permutation of 0..15, so each table ORs to the four
// bits P gives its box.
constexpr uint32_t OrOfTable(int g) {
    uint32_t m = 0;
    for (int x = 0; x < 64; x++) m |= kSp.t[g][x];
    return m;
}
static_assert(OrOfTable(0) == 0x00808202u && OrOfTable(4) == 0x21040080u, "box output bits");

// ---- Block --------------------------------------------------------------------

inline uint32_t Load32(const uint8_t* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

inline void Store32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// Swaps the bits of a selected by m<<n with the bits of b selected by m.
#define DES_SWAP_BITS(a, b, n, m)                \
    do {                                         \
        uint32_t swapT = (((a) >> (n)) ^ (b)) & (m); \
        (b) ^= swapT;                            \
        (a) ^= swapT << (n);                     \
    } while (0)

// f(R, K): the expansion E takes groups of six bits four bits apart, bits
// 4g..4g+5 for group g (bit 0 meaning bit 32). Groups 2..7 lie whole in R;
// groups 1 and 8 wrap around, and rotating R left by 5 brings both together:
// 32,1..5 to bits 5..0 and 28..32,1 to bits 9..4.
inline uint32_t Feistel(uint32_t r, const uint8_t* k) {
    uint32_t w = (r << 5) | (r >> 27);
    return (sp.t[0][(w ^ k[0]) & 63] ^ sp.t[1][((r >> 23) ^ k[1]) & 63]) ^
           (sp.t[2][((r >> 19) ^ k[2]) & 63] ^ sp.t[3][((r >> 15) ^ k[3]) & 63]) ^
           (sp.t[4][((r >> 11) ^ k[4]) & 63] ^ sp.t[5][((r >> 7) ^ k[5]) & 63]) ^
           (sp.t[6][((r >> 3) ^ k[6]) & 63] ^ sp.t[7][((w >> 4) ^ k[7]) & 63]);
}

} // namespace

// Entry: schedule holds a filled 129-byte buffer. The halves stay in
// registers; IP and IP^-1 are the usual five bit-group exchanges between the
// halves (4, 16, 2, 8, 1 bits wide), and two rounds per loop step spare the
// swap of the halves.
void DesBlock(const uint8_t* schedule, uint8_t out[8], const uint8_t in[8]) {
    uint32_t l = Load32(in), r = Load32(in + 4);

    DES_SWAP_BITS(l, r, 4, 0x0f0f0f0fu);
    DES_SWAP_BITS(l, r, 16, 0x0000ffffu);
    DES_SWAP_BITS(r, l, 2, 0x33333333u);
    DES_SWAP_BITS(r, l, 8, 0x00ff00ffu);
    DES_SWAP_BITS(l, r, 1, 0x55555555u);

    const uint8_t* k = schedule + 1 + 8 * 15;
    for (int i = 0; i < 8; i++) {
        l ^= Feistel(r, k);
        r ^= Feistel(l, k - 8);
        k -= 16;
    }

    // Pre-output is R16 L16; IP^-1 undoes the exchanges in reverse order.
    DES_SWAP_BITS(r, l, 1, 0x55555555u);
    DES_SWAP_BITS(l, r, 8, 0x00ff00ffu);
    DES_SWAP_BITS(l, r, 2, 0x33333333u);
    DES_SWAP_BITS(r, l, 16, 0x0000ffffu);
    DES_SWAP_BITS(r, l, 4, 0x0f0f0f0fu);
    Store32(out, r);
    Store32(out + 4, l);
}

// The schedule is computed one byte per key bit: PC-1 selects the 56 bits
// into C (0..27) and D (28..55), each round rotates both halves left and PC-2
// picks the 48 subkey bits, which are packed six to a slot byte.
void DesKeySchedule(uint8_t** schedule, const uint8_t* key, int32_t keyLength, int32_t direction) {
    if (!*schedule) {
        *schedule = (uint8_t*)OsAlloc(kDesScheduleSize);
        if (!*schedule) return;
    }
    if (!spBuilt) {
        FillSpTables(sp);
        spBuilt = true;
    }
    uint8_t* s = *schedule;
    uint8_t bits[64];
    uint8_t cd[56];
    for (int i = 0; i < 64; i++) {
        uint8_t byte = (i / 8 < keyLength) ? key[i / 8] : 0;
        bits[i] = (uint8_t)((byte >> (7 - i % 8)) & 1);
    }
    for (int i = 0; i < 56; i++) cd[i] = bits[kPc1[i] - 1];

    s[0] = (uint8_t)(direction != 0);
    for (int round = 0; round < 16; round++) {
        for (int n = 0; n < kRotations[round]; n++) {
            uint8_t c0 = cd[0], d0 = cd[28];
            for (int i = 0; i < 27; i++) {
                cd[i] = cd[i + 1];
                cd[28 + i] = cd[29 + i];
            }
            cd[27] = c0;
            cd[55] = d0;
        }
        // Decryption stores K(round+1) in slot round; encryption reverses the
        // order so that DesBlock, which walks the slots downwards, meets K1 first.
        uint8_t* slot = s + 1 + 8 * (direction ? round : 15 - round);
        for (int g = 0; g < 8; g++) {
            uint8_t v = 0;
            for (int b = 0; b < 6; b++) v = (uint8_t)((v << 1) | cd[kPc2[6 * g + b] - 1]);
            slot[g] = v;
        }
    }
    TextWipe(bits, sizeof bits);
    TextWipe(cd, sizeof cd);
}
