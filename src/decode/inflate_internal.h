// Internals of the Deflate decoder (RFC 1951), shared by inflate.cpp and the
// unit tests that drive single blocks and table builds.
//
// Data flow of one entry:
//   NextInputByte (input.cpp) -> bit buffer -> DecodeBlock -> stored / fixed /
//   dynamic block -> 32 KiB window -> FlushWindow -> WriteEntryOutput (inflate.h)
//
// Deflate64 (ZIP method 9) is a mode of the same decoder: the same blocks and
// codes with a 64 KiB window, length symbol 285 coding lengths 3 to 65,538
// with 16 extra bits, and distance codes 30 and 31 (distances 32,769 to
// 65,536, 14 extra bits each).
#ifndef SFX_DECODE_INFLATE_INTERNAL_H
#define SFX_DECODE_INFLATE_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "os/os.h"

enum {
    kWindowSize = 32768,         // the sliding window; also the unit of every output write
    kWindow64Size = 65536,       // Deflate64's window, the history that its distances reach
    kMaxCodeBits = 15,           // longest Huffman code of RFC 1951
    kMaxLitLenCodes = 286,       // HLIT + 257 may not exceed this
    kMaxDistCodes = 30,          // HDIST + 1 may not exceed this
    kMaxDist64Codes = 32,        // Deflate64's, which uses all that HDIST can say
    kFixedLitLenCodes = 288,     // the fixed code also assigns symbols 286 and 287
    kCodeLengthCodes = 19,
    kMaxMatch = 258,
    kMaxMatch64 = 65538,
    kMaxExtraBits = 16,          // Deflate64's length symbol 285

    // The window's buffer: the history (the previous 32 KiB of output, 64 KiB
    // for Deflate64), then the window being filled, then room for a match
    // that runs past the window's end (flushed and moved to the front after
    // it) and for match copies that store whole 8-byte groups up to 15 bytes
    // beyond their last byte. Every distance (at most the history's size)
    // then reaches back inside the buffer without wrapping. Deflate64's
    // longest match is longer than two windows: it is flushed up to three
    // times before the next symbol.
    kWindowSlack = 320,
    kWindowBuffer = 2 * kWindowSize + kWindowSlack,
    kWindow64Buffer = kWindow64Size + kWindowSize + kMaxMatch64 + kWindowSlack,

    // First-level lookup widths. The fixed code's longest codes have 9 and 5
    // bits: its tables have one level.
    kDynamicLitBits = 10,
    kDynamicDistBits = 8,
    kFixedLitBits = 9,
    kFixedDistBits = 5,
    kCodeLengthBits = 7
};

// Operations of a table entry.
enum {
    kOpLiteral = 17,             // value is the byte
    kOpEndOfBlock = 15,
    kOpLinkBase = 17,            // 18..32: sub-table with (op - 17) index bits
    kOpInvalid = 99              // filler of an incomplete code, or a reserved symbol
    // 0..14 and 16: length or distance base in value, op extra bits follow
};
static_assert((int)kOpEndOfBlock != (int)kMaxExtraBits && (int)kOpLiteral > (int)kMaxExtraBits &&
                  (int)kOpLinkBase + (int)kMaxCodeBits < (int)kOpInvalid,
              "the extra bits of every length and distance code are an operation of their own");

// One entry of a multi-level Huffman lookup table. A table with j index bits
// has 2^j entries and is indexed by the next j stream bits (codes are stored
// bit-reversed, since Deflate sends them high bit first into a low-first
// stream). The entries are 4 bytes, so that a lookup is one scaled index.
//
// All tables of one code set are one block of entries, the first-level table
// at its start and each sub-table behind the table that links to it; the
// value of a link entry is the sub-table's distance in entries from the start
// of the linking table (HuftLink).
struct HuftEntry {
    uint8_t op;                  // see the operations above
    uint8_t bits;                // stream bits this entry accounts for (a link: the bits of its own table)
    uint16_t value;              // literal, end symbol, length base, distance base, or sub-table offset
};

// The sub-table of the link entry `link` of `table`.
static inline const HuftEntry* HuftLink(const HuftEntry* table, const HuftEntry* link) {
    return table + link->value;
}

// Per-entry decoder state. bitBuf, bitCount and windowPos are worked on in
// locals by the block functions and stored back here between blocks.
struct InflateState {
    uint32_t windowPos;          // index of the next output byte in the window being filled, 0..32768
    uint32_t bitBuf;             // bit buffer; the next stream bit is bit 0
    uint32_t bitCount;           // valid bits in bitBuf, at most 23
    uint16_t byteSlot;           // where NextInputByte delivers each byte
    uint8_t* window;             // kWindowBuffer bytes (see there)
    uint32_t historyReady;       // the history in front of the window holds output (after a flush) or zeros
    uint32_t historySize;        // kWindowSize, or kWindow64Size for Deflate64
};

static inline bool IsDeflate64(const InflateState* state) { return state->historySize == kWindow64Size; }

// The window being filled: output index 0 of the current 32 KiB.
static inline uint8_t* WindowOut(const InflateState* state) { return state->window + state->historySize; }

// The decoder's results, one family. DecodeBlock and the three block
// functions return the block results; DecodeHuffmanData and BuildHuftTable
// have names of their own for what they find, with the value of the block
// result it amounts to: the block functions pass a failed table build on
// unchanged.
enum DecodeResult {
    kBlockOk = 0,
    kBlockBadData = 1,           // bad lengths, invalid code, cancel seen while decoding codes
    kBlockBadCode = 2,           // block type 3, over-subscribed code set
    kBlockStopped = 3,           // out of memory, cancel seen in a header, input source exhausted
    kBlockWriteFailed = 4,       // a seek or write of the output file failed

    // DecodeHuffmanData (CodesResult turns them into block results)
    kCodesEnd = kBlockOk,        // end-of-block code
    kCodesInvalid = kBlockBadData, // invalid code, or a length code without distance codes
    kCodesStopped = kBlockStopped, // cancelFlag set, or the input source exhausted
    kCodesWriteFailed = kBlockWriteFailed,

    // BuildHuftTable
    kBuildComplete = kBlockOk,   // complete, or a single one-bit code
    kBuildIncomplete = kBlockBadData,
    kBuildOversubscribed = kBlockBadCode,
    kBuildNoMemory = kBlockStopped
};

// A table build's result crosses into the block results unchanged.
static_assert(kBuildComplete == kBlockOk && kBuildIncomplete == kBlockBadData &&
                  kBuildOversubscribed == kBlockBadCode && kBuildNoMemory == kBlockStopped,
              "ReadCodeLengths and DecodeDynamicBlock return a failed table build as their block result");

// Constant tables of RFC 1951, section 3.2.5 and 3.2.7 (the length codes are
// inflate.cpp's own).
extern const uint16_t kDistBase[kMaxDist64Codes];   // Deflate's 30 codes, then Deflate64's two more
extern const uint8_t kDistExtra[kMaxDist64Codes];
extern const uint8_t kCodeLengthOrder[kCodeLengthCodes];
extern const uint32_t kBitMask[17];      // 2^n - 1

int32_t DecodeBlock(InflateState* state, int32_t* isLast);
int32_t DecodeStoredBlock(InflateState* state);
int32_t DecodeFixedBlock(InflateState* state);
int32_t DecodeDynamicBlock(InflateState* state);
int32_t DecodeHuffmanData(InflateState* state, const HuftEntry* litTable, const HuftEntry* distTable,
                          int32_t litBits, int32_t distBits);
// Builds the tables of a code set into storage of capacity entries when
// storage is set (too small: kBuildNoMemory), else into one allocation, which
// FreeHuftTable releases.
int32_t BuildHuftTableIn(const uint8_t* lengths, uint32_t count, uint32_t simpleCount, const uint16_t* bases,
                         const uint8_t* extraBits, HuftEntry** table, int32_t* lookupBits, HuftEntry* storage,
                         uint32_t capacity);
static inline int32_t BuildHuftTable(const uint8_t* lengths, uint32_t count, uint32_t simpleCount,
                                     const uint16_t* bases, const uint8_t* extraBits, HuftEntry** table,
                                     int32_t* lookupBits) {
    return BuildHuftTableIn(lengths, count, simpleCount, bases, extraBits, table, lookupBits, 0, 0xFFFF);
}
static inline void FreeHuftTable(HuftEntry* table) { OsFree(table); }
// 0: decode every code through the checked bit buffer only. The direct reader
// must not change which bytes are requested from the input source; tests
// compare the two. 1 (the default) lets the decoder use it.
void InflateUseDirectReads(int32_t on);
int32_t FlushWindow(InflateState* state, uint32_t count);             // 1 written, 0 failed

#endif
