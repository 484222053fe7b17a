// The CRC-32: its table (also the traditional encryption's key update) and
// the fast update over a buffer that every entry's data passes through.
#include "base/cipher.h"

// CRC-32, reflected, polynomial 0xEDB88320: entry n is the register after
// shifting byte n through eight steps. Computed by Crc32Prepare rather than
// stored: 1 KiB less in the program file, where every block of 512 bytes
// counts. (In a data section of its own, which -fdata-sections would make
// it, the PE linker would store the zeros in the file.)
uint32_t Crc32Table[256] __attribute__((section(".bss")));
static_assert(sizeof Crc32Table == 256 * 4, "one 32-bit entry per byte value");

// Slicing by sixteen: every output byte passes through here, and one table
// step per byte would cost the extraction about a fifth of its speed. The
// fifteen further tables (Crc32Table applied once to fifteen times more) are
// built from Crc32Table on first use, in zero-initialised memory, so that
// the program file carries no second table. (As a data section of its own,
// which -fdata-sections would make it, the PE linker would store it in
// .data, in the file.) On i686 sixteen bytes a step run at twice the speed
// of eight (4.5 against 2.2 GB/s under Wine here), for 80 bytes of code.
enum { kCrcSlices = 15 };
static uint32_t crcSlices[kCrcSlices][256] __attribute__((section(".bss")));

void Crc32Prepare() {
    if (Crc32Table[1] != 0) return;
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int32_t k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        Crc32Table[n] = c;
    }
    for (int32_t i = 0; i < 256; i++) {
        uint32_t c = Crc32Table[i];
        for (int32_t k = 0; k < kCrcSlices; k++) crcSlices[k][i] = c = Crc32Table[c & 0xFF] ^ (c >> 8);
    }
}

// Programs with a C runtime start-up have the tables before main; the stub,
// which has none, calls Crc32Prepare first thing in its entry.
static const int crcPrepared = (Crc32Prepare(), 0);

#if defined(__x86_64__)
#include <immintrin.h>

// Natively on x86-64 with carry-less multiplication: the buffer is folded
// 64 bytes at a time into four 128-bit lanes, then into one, then reduced to
// 32 bits (Barrett), as in Intel's paper "Fast CRC Computation for Generic
// Polynomials Using PCLMULQDQ Instruction" (2009). The constants are
// x^(4*128+32), x^(4*128-32), x^(128+32), x^(128-32) and x^64 modulo the
// polynomial, bit-reflected, then the polynomial and floor(x^64 / P)
// reflected. Takes count >= 64; returns after the last whole 16 bytes
// (*done of them).
__attribute__((target("pclmul,sse4.1"))) static uint32_t Crc32Fold(uint32_t crc, const uint8_t* p, int32_t count,
                                                                    int32_t* done) {
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    const uint8_t* start = p;
    __m128i x1 = _mm_xor_si128(_mm_loadu_si128((const __m128i*)p), _mm_cvtsi32_si128((int)crc));
    __m128i x2 = _mm_loadu_si128((const __m128i*)(p + 16));
    __m128i x3 = _mm_loadu_si128((const __m128i*)(p + 32));
    __m128i x4 = _mm_loadu_si128((const __m128i*)(p + 48));
    p += 64;
    count -= 64;
    for (; count >= 64; p += 64, count -= 64) {
        __m128i y1 = _mm_clmulepi64_si128(x1, k1k2, 0x00), y2 = _mm_clmulepi64_si128(x2, k1k2, 0x00);
        __m128i y3 = _mm_clmulepi64_si128(x3, k1k2, 0x00), y4 = _mm_clmulepi64_si128(x4, k1k2, 0x00);
        x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k1k2, 0x11), y1), _mm_loadu_si128((const __m128i*)p));
        x2 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x2, k1k2, 0x11), y2),
                           _mm_loadu_si128((const __m128i*)(p + 16)));
        x3 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x3, k1k2, 0x11), y3),
                           _mm_loadu_si128((const __m128i*)(p + 32)));
        x4 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x4, k1k2, 0x11), y4),
                           _mm_loadu_si128((const __m128i*)(p + 48)));
    }
    // One lane folded over the next: x * x^(128+32) (low half) + x * x^(128-32) (high half).
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x11), _mm_clmulepi64_si128(x1, k3k4, 0x00)), x2);
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x11), _mm_clmulepi64_si128(x1, k3k4, 0x00)), x3);
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x11), _mm_clmulepi64_si128(x1, k3k4, 0x00)), x4);
    for (; count >= 16; p += 16, count -= 16)
        x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x11), _mm_clmulepi64_si128(x1, k3k4, 0x00)),
                           _mm_loadu_si128((const __m128i*)p));
    // 128 bits to 64, then to 32 bits and the Barrett reduction.
    x2 = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), x2);
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), poly, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    *done = (int32_t)(p - start);
    return (uint32_t)_mm_extract_epi32(x1, 1);
}

// Until this is set (at start-up, in any order with other initialisers) the
// table loop below does all the work, with the same result.
static bool CanFold() {
    __builtin_cpu_init();    // needed in an initialiser, before the runtime's own
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}
static const bool crcFold = CanFold();
#endif

#if defined(__OPTIMIZE_SIZE__)
__attribute__((optimize("O2")))
#endif
uint32_t Crc32Update(uint32_t crc, const uint8_t* bytes, int32_t count) {
    int32_t i = 0;
#if defined(__x86_64__)
    if (crcFold && count >= 64) crc = Crc32Fold(crc, bytes, count, &i);
#endif
    // Byte n of the sixteen is shifted through 15 - n table steps; only the
    // first four meet the register.
    for (const uint8_t* b = bytes; i + 16 <= count; i += 16, b += 16) {
        uint32_t lo = crc ^ ((uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24));
        crc = crcSlices[14][lo & 0xFF] ^ crcSlices[13][(lo >> 8) & 0xFF] ^ crcSlices[12][(lo >> 16) & 0xFF] ^
              crcSlices[11][lo >> 24] ^ crcSlices[10][b[4]] ^ crcSlices[9][b[5]] ^ crcSlices[8][b[6]] ^
              crcSlices[7][b[7]] ^ crcSlices[6][b[8]] ^ crcSlices[5][b[9]] ^ crcSlices[4][b[10]] ^
              crcSlices[3][b[11]] ^ crcSlices[2][b[12]] ^ crcSlices[1][b[13]] ^ crcSlices[0][b[14]] ^
              Crc32Table[b[15]];
    }
    for (; i < count; i++) crc = Crc32Step(crc, bytes[i]);
    return crc;
}
