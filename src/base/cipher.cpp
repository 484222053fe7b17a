// The CRC-32 table of the traditional ZIP encryption's key update.
#include "base/cipher.h"

// CRC-32, reflected, polynomial 0xEDB88320: entry n is the register after
// shifting byte n through eight steps. Computed by Crc32Prepare rather than
// stored: 1 KiB less in the program file, where every block of 512 bytes
// counts. (In a data section of its own, which -fdata-sections would make
// it, the PE linker would store the zeros in the file.)
uint32_t Crc32Table[256] __attribute__((section(".bss")));
static_assert(sizeof Crc32Table == 256 * 4, "one 32-bit entry per byte value");

// Slicing by eight: every output byte passes through here, and one table
// step per byte would cost the extraction about a fifth of its speed. The
// seven further tables (Crc32Table applied once to seven times more) are
// built from Crc32Table on first use, in zero-initialised memory, so that
// the program file carries no second table. (As a data section of its own,
// which -fdata-sections would make it, the PE linker would store it in
// .data, in the file.)
static uint32_t crcSlices[7][256] __attribute__((section(".bss")));

void Crc32Prepare() {
    if (Crc32Table[1] != 0) return;
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int32_t k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        Crc32Table[n] = c;
    }
    for (int32_t i = 0; i < 256; i++) {
        uint32_t c = Crc32Table[i];
        for (int32_t k = 0; k < 7; k++) crcSlices[k][i] = c = Crc32Table[c & 0xFF] ^ (c >> 8);
    }
}

// Programs with a C runtime start-up have the tables before main; the stub,
// which has none, calls Crc32Prepare first thing in its entry.
static const int crcPrepared = (Crc32Prepare(), 0);

#if defined(__OPTIMIZE_SIZE__)
__attribute__((optimize("O2")))
#endif
uint32_t Crc32Update(uint32_t crc, const uint8_t* bytes, int32_t count) {
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint32_t lo = crc ^ ((uint32_t)bytes[i] | ((uint32_t)bytes[i + 1] << 8) | ((uint32_t)bytes[i + 2] << 16) |
                             ((uint32_t)bytes[i + 3] << 24));
        uint32_t hi = (uint32_t)bytes[i + 4] | ((uint32_t)bytes[i + 5] << 8) | ((uint32_t)bytes[i + 6] << 16) |
                      ((uint32_t)bytes[i + 7] << 24);
        crc = crcSlices[6][lo & 0xFF] ^ crcSlices[5][(lo >> 8) & 0xFF] ^ crcSlices[4][(lo >> 16) & 0xFF] ^
              crcSlices[3][lo >> 24] ^ crcSlices[2][hi & 0xFF] ^ crcSlices[1][(hi >> 8) & 0xFF] ^
              crcSlices[0][(hi >> 16) & 0xFF] ^ Crc32Table[hi >> 24];
    }
    for (; i < count; i++) crc = Crc32Step(crc, bytes[i]);
    return crc;
}
