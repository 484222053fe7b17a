// The compressed input source and the Deflate decoder (RFC 1951), with the
// ports through which they reach the rest of the program.
//
// src/decode includes only src/base and src/os. What the decoder needs from
// outside is declared here, the way base/ui.h declares the user interface:
// the program implements the ports with the volume reader and the entry
// writer; tests, fuzz targets and benchmarks implement them from memory.
#ifndef SFX_DECODE_INFLATE_H
#define SFX_DECODE_INFLATE_H

#include <stdint.h>
#include "os/os.h"

enum { kInputTrailingZeros = 10 }; // zero bytes the source adds behind an entry's data

// ---- Ports (implemented outside src/decode)

// Input: reads the next count bytes of the archive into buffer. Returns the
// number read (> 0), or -1 when nothing more can be read. The read may go on
// to a continuation volume, which sets ctx.splitEntrySize (container/volume.cpp).
int32_t ReadArchiveBytes(uint8_t* buffer, int32_t count);
// Output: the next count bytes of the current entry's output, in order (the
// decoder calls it once per window flush, the stored copy once per chunk;
// extract/writer.cpp). The port bounds the output by the entry's declared
// size, reports the progress, which may drain the message queue (cancelFlag
// may be set afterwards), folds the bytes into ctx.entryCrc and writes them.
// 1 when they were taken; 0 fails the entry, with ctx.entryFailure
// kFailDamaged (beyond the declared size: nothing of them is written) or
// kFailWrite.
int32_t WriteEntryOutput(const uint8_t* bytes, uint32_t count);

// ---- The input source

// Starts the source on an entry: limit archive bytes (kUnknownEntryLength
// when the local header records no size), read from the current position of
// the archive, decrypted as encrypted (an EntryEncryption) says: with
// ctx.keys, or with ctx.aes, whose keys ZipAesBegin has set (an AES entry's
// limit is the length of its data, which its code follows). The chunk
// buffer is emptied.
void BeginEntrySource(OsPos limit, int32_t encrypted);

// After an AES entry's data: reads what the decoder left unread of it and
// the 10-byte authentication code behind it, and compares the code with the
// one the data gives. 1 when they match; ctx.aes is wiped either way.
int32_t AesCodeMatches();

// Delivers the next byte of the current entry's compressed data into *slot and
// returns 8, or writes nothing and returns 0 once the entry's bytes and the ten
// trailing zeros are used up or a read failed (then cancelFlag is set).
int32_t NextInputByte(uint16_t* slot);

// Reads the next chunk of at most want bytes into ctx.inBuffer (inFill, inPos
// 0), takes over a continuation volume's split entry size and decrypts the
// bytes the source will deliver. 0 when the read failed: cancelFlag is set;
// or, without it, when data without a recorded size reached the end of the
// set: its limit is then what was delivered. The stored copy reads through
// this as well.
int32_t RefillInput(int32_t want);

// ---- The decoder

// Decodes the current entry through the output port, as Deflate64 when
// deflate64 is set. 1 = the last block was decoded and the window flushed;
// 0 = any failure.
int32_t InflateEntry(int32_t deflate64 = 0);

#endif
