// DES (FIPS 46-3) as the program uses it: one block at a time, no chaining.
//
// Schedule buffer: 129 bytes. Byte 0 holds the direction given to
// DesKeySchedule (non-zero: subkeys stored for decryption; 0: for encryption);
// bytes 1..128 are 16 slots of eight 6-bit values, slot s holding K(s+1) for a
// non-zero direction and K(16-s) for direction 0.
#ifndef SFX_DECODE_DES_H
#define SFX_DECODE_DES_H

#include <stdint.h>

enum { kDesScheduleSize = 129 };

// Allocates the buffer into *schedule when it is empty (leaves it empty when
// the allocation fails), then fills it from the key (at most 8 bytes used,
// fewer completed with zeros; parity bits ignored).
void DesKeySchedule(uint8_t** schedule, const uint8_t* key, int32_t keyLength, int32_t direction);

// One block: IP, 16 rounds with subkeys from slot 15 down to slot 0, swap,
// IP^-1. out may equal in. Decrypts with a direction-1 schedule, encrypts with
// a direction-0 one.
void DesBlock(const uint8_t* schedule, uint8_t out[8], const uint8_t in[8]);

#endif
