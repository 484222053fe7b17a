// The compressed input source and the Deflate decoder (RFC 1951).
#ifndef SFX_DECODE_INFLATE_H
#define SFX_DECODE_INFLATE_H

#include <stdint.h>

enum { kInputTrailingZeros = 10 }; // zero bytes the source adds behind an entry's data

// Delivers the next byte of the current entry's compressed data into *slot and
// returns 8, or writes nothing and returns 0 once the entry's bytes and the ten
// trailing zeros are used up or a read failed (then cancelFlag is set).
int32_t NextInputByte(uint16_t* slot);

// Decodes the current entry into ctx.outHandle. 1 = the last block was decoded
// and the window flushed; 0 = any failure.
int32_t InflateEntry();

#endif
