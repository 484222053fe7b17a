// The LZMA decoder: a range decoder over adaptive bit probabilities, a
// literal coder with the previous byte as context, match and repeat-match
// lengths and distances, and a circular dictionary flushed to the output.
// The names are those of the LZMA format's own description.
//
// Entry assumptions of the hot loop: the input cursor (next, end) comes from
// the source (decode/input.h) and is committed before anything else reads the
// context; the dictionary holds dictSize bytes, of which pos is the next to
// write and flushed the first not yet written out; total counts the output.
#include "decode/lzma.h"

#include "base/context.h"
#include "decode/inflate.h"
#include "decode/input.h"
#include "os/os.h"

// Built for size (the stub), the bit decoder and the bit tree are one
// procedure each that every model calls, 2 KiB less than inlined everywhere.
// Natively they and the coders above them are inlined into the decoding loop,
// so that no call there makes the compiler write the range coder's state
// back to memory and read it again.
#if defined(__OPTIMIZE_SIZE__)
#define LZMA_SIZE_CALL __attribute__((noinline))
#define LZMA_HOT_CALL
#else
#define LZMA_SIZE_CALL inline __attribute__((always_inline))
#define LZMA_HOT_CALL inline __attribute__((always_inline))
#endif

enum {
    kNumStates = 12,
    kNumPosBitsMax = 4,
    kNumLenToPosStates = 4,
    kNumAlignBits = 4,
    kStartPosModelIndex = 4,
    kEndPosModelIndex = 14,
    kNumFullDistances = 1 << (kEndPosModelIndex >> 1),
    kMatchMinLen = 2,
    kNumBitModelTotalBits = 11,
    kBitModelTotal = 1 << kNumBitModelTotalBits,
    kNumMoveBits = 5,
    kTopValue = 1 << 24,
    kLenLowBits = 3, kLenMidBits = 3, kLenHighBits = 8,
    kLiteralCoderSize = 0x300,
    kMinDictSize = 1 << 12,
    kFlushUnit = 1 << 16,        // output written (and progress told) at least this often
    kEndMarkerDistance = 0xFFFFFFFF
};

struct LenDecoder {
    uint16_t choice, choice2;
    uint16_t low[1 << kNumPosBitsMax][1 << kLenLowBits];
    uint16_t mid[1 << kNumPosBitsMax][1 << kLenMidBits];
    uint16_t high[1 << kLenHighBits];
};

// Every probability of the model; the literal coders follow the record in
// the same allocation (kLiteralCoderSize << (lc + lp) of them).
struct LzmaModel {
    uint16_t isMatch[kNumStates << kNumPosBitsMax];
    uint16_t isRep[kNumStates], isRepG0[kNumStates], isRepG1[kNumStates], isRepG2[kNumStates];
    uint16_t isRep0Long[kNumStates << kNumPosBitsMax];
    uint16_t posSlot[kNumLenToPosStates][1 << 6];
    uint16_t posDecoders[1 + kNumFullDistances - kEndPosModelIndex];
    uint16_t align[1 << kNumAlignBits];
    LenDecoder lenDecoder, repLenDecoder;
    uint16_t literal[];
};

// The range decoder and the dictionary, kept in one local record of the
// decoding procedure so that the compiler holds the hot fields in registers.
struct LzmaDecoder {
    uint32_t range, code;
    const uint8_t* next;         // input cursor
    const uint8_t* end;
    int32_t inputFailed;         // the source ran dry: what follows is not data
    uint8_t* dict;
    uint32_t dictSize, pos, flushed, full;
    OsSize total;                // bytes of output so far (past 4 GiB natively: it picks the literal coder)
};

static __attribute__((noinline)) uint32_t RefillByte(LzmaDecoder* d) {
    uint16_t slot;
    int32_t b = TakeInputByte(d->next, &slot);
    d->next = InputCursor();
    d->end = InputDirectEnd();
    if (b < 0) {
        d->inputFailed = 1;
        return 0;
    }
    return (uint32_t)b;
}

static inline __attribute__((always_inline)) void Normalize(LzmaDecoder* d) {
    if (d->range < kTopValue) {
        d->range <<= 8;
        d->code = (d->code << 8) | (d->next < d->end ? *d->next++ : RefillByte(d));
    }
}

static LZMA_SIZE_CALL uint32_t DecodeBit(LzmaDecoder* d, uint16_t* prob) {
    uint32_t v = *prob;
    uint32_t bound = (d->range >> kNumBitModelTotalBits) * v;
    uint32_t bit;
    if (d->code < bound) {
        *prob = (uint16_t)(v + ((kBitModelTotal - v) >> kNumMoveBits));
        d->range = bound;
        bit = 0;
    } else {
        *prob = (uint16_t)(v - (v >> kNumMoveBits));
        d->code -= bound;
        d->range -= bound;
        bit = 1;
    }
    Normalize(d);
    return bit;
}

// Bits at probability one half, high bit first; a code equal to the range
// cannot come from an encoder.
static uint32_t DecodeDirectBits(LzmaDecoder* d, int32_t numBits, int32_t* corrupted) {
    uint32_t res = 0;
    do {
        d->range >>= 1;
        d->code -= d->range;
        uint32_t t = 0 - (d->code >> 31);
        d->code += d->range & t;
        if (d->code == d->range) *corrupted = 1;
        Normalize(d);
        res = (res << 1) + (t + 1);
    } while (--numBits);
    return res;
}

static LZMA_SIZE_CALL uint32_t BitTreeDecode(LzmaDecoder* d, uint16_t* probs, int32_t numBits) {
    uint32_t m = 1;
    for (int32_t i = 0; i < numBits; i++) m = (m << 1) + DecodeBit(d, &probs[m]);
    return m - ((uint32_t)1 << numBits);
}

static LZMA_HOT_CALL uint32_t BitTreeReverseDecode(LzmaDecoder* d, uint16_t* probs, int32_t numBits) {
    uint32_t m = 1, symbol = 0;
    for (int32_t i = 0; i < numBits; i++) {
        uint32_t bit = DecodeBit(d, &probs[m]);
        m = (m << 1) + bit;
        symbol |= bit << i;
    }
    return symbol;
}

static LZMA_HOT_CALL uint32_t DecodeLen(LzmaDecoder* d, LenDecoder* l, uint32_t posState) {
    if (!DecodeBit(d, &l->choice)) return BitTreeDecode(d, l->low[posState], kLenLowBits);
    if (!DecodeBit(d, &l->choice2)) return 8 + BitTreeDecode(d, l->mid[posState], kLenMidBits);
    return 16 + BitTreeDecode(d, l->high, kLenHighBits);
}

// The distance minus one, from a 6-bit slot and its extra bits: reverse
// bit trees below kEndPosModelIndex, direct bits and the align tree above.
static LZMA_HOT_CALL uint32_t DecodeDistance(LzmaDecoder* d, LzmaModel* m, uint32_t len, int32_t* corrupted) {
    uint32_t lenState = len < kNumLenToPosStates - 1 ? len : kNumLenToPosStates - 1;
    uint32_t posSlot = BitTreeDecode(d, m->posSlot[lenState], 6);
    if (posSlot < kStartPosModelIndex) return posSlot;
    int32_t numDirectBits = (int32_t)(posSlot >> 1) - 1;
    uint32_t dist = (2 | (posSlot & 1)) << numDirectBits;
    if (posSlot < kEndPosModelIndex)
        return dist + BitTreeReverseDecode(d, m->posDecoders + dist - posSlot, numDirectBits);
    dist += DecodeDirectBits(d, numDirectBits - kNumAlignBits, corrupted) << kNumAlignBits;
    return dist + BitTreeReverseDecode(d, m->align, kNumAlignBits);
}

// Writes the dictionary's bytes from flushed to pos; at the end of the
// buffer the write position wraps to its start.
static __attribute__((noinline)) int32_t FlushDictionary(LzmaDecoder* d) {
    uint32_t count = d->pos - d->flushed;
    if (count) {
        CommitInput(d->next);
        int32_t ok = WriteEntryOutput(d->dict + d->flushed, count);
        d->next = InputCursor();
        d->end = InputDirectEnd();
        if (!ok) return 0;
    }
    if (d->pos == d->dictSize) {
        d->pos = 0;
        d->full = 1;
    }
    d->flushed = d->pos;
    return !ctx.cancelFlag;
}

static inline __attribute__((always_inline)) uint8_t GetByte(const LzmaDecoder* d, uint32_t dist) {
    return d->dict[d->pos >= dist ? d->pos - dist : d->pos + d->dictSize - dist];
}

static inline __attribute__((always_inline)) int32_t PutByte(LzmaDecoder* d, uint8_t b) {
    d->dict[d->pos++] = b;
    d->total++;
    return d->pos != d->dictSize || FlushDictionary(d);
}

// One literal; after a match (state >= 7) its first bits are decoded with the
// byte at rep0 as context until a bit differs from it.
static LZMA_HOT_CALL int32_t DecodeLiteral(LzmaDecoder* d, LzmaModel* m, uint32_t state, uint32_t rep0, int32_t lc,
                             uint32_t lpMask) {
    uint32_t prevByte = d->total ? GetByte(d, 1) : 0;
    uint32_t litState = (((uint32_t)d->total & lpMask) << lc) + (prevByte >> (8 - lc));
    uint16_t* probs = m->literal + kLiteralCoderSize * litState;
    uint32_t symbol = 1;
    if (state >= 7) {
        uint32_t matchByte = GetByte(d, rep0 + 1);
        do {
            uint32_t matchBit = (matchByte >> 7) & 1;
            matchByte <<= 1;
            uint32_t bit = DecodeBit(d, &probs[((1 + matchBit) << 8) + symbol]);
            symbol = (symbol << 1) | bit;
            if (matchBit != bit) break;
        } while (symbol < 0x100);
    }
    while (symbol < 0x100) symbol = (symbol << 1) | DecodeBit(d, &probs[symbol]);
    return PutByte(d, (uint8_t)symbol);
}

#if defined(__OPTIMIZE_SIZE__)
// 200 bytes less in the stub than the runs below.
static int32_t CopyMatch(LzmaDecoder* d, uint32_t dist, uint32_t len) {
    while (len--) {
        if (!PutByte(d, GetByte(d, dist))) return 0;
    }
    return 1;
}
#else
// Copies len bytes from dist back, in runs up to where the write position or
// the source reaches the end of the buffer; byte by byte, as a distance
// shorter than the length repeats the bytes the copy writes.
static LZMA_HOT_CALL int32_t CopyMatch(LzmaDecoder* d, uint32_t dist, uint32_t len) {
    while (len) {
        uint32_t pos = d->pos, size = d->dictSize;
        uint32_t src = pos >= dist ? pos - dist : pos + size - dist;
        uint32_t n = size - (pos > src ? pos : src);
        if (len < n) n = len;
        uint8_t* to = d->dict + pos;
        const uint8_t* from = d->dict + src;
        d->pos = pos + n;
        d->total += n;
        len -= n;
        for (uint32_t i = 0; i < n; i++) to[i] = from[i];
        if (d->pos == size && !FlushDictionary(d)) return 0;
    }
    return 1;
}
#endif

enum { kLzmaOk, kLzmaBad, kLzmaStopped };

// The decoding loop of the format description, with the output size as
// given; returns kLzmaOk when the stream ended where it should.
static int32_t DecodeStream(LzmaDecoder* d, LzmaModel* m, int32_t lc, int32_t lp, int32_t pb,
                            uint32_t size, int32_t endMarker) {
    uint32_t lpMask = ((uint32_t)1 << lp) - 1, pbMask = ((uint32_t)1 << pb) - 1;
    uint32_t rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0, state = 0;
    uint32_t remaining = size;
    int32_t corrupted = 0;
    for (;;) {
        if (d->pos - d->flushed >= kFlushUnit && !FlushDictionary(d)) return kLzmaStopped;
        if (remaining == 0 && !endMarker && d->code == 0) break;
        uint32_t posState = (uint32_t)d->total & pbMask;
        if (!DecodeBit(d, &m->isMatch[(state << kNumPosBitsMax) + posState])) {
            if (remaining == 0) return kLzmaBad;
            if (!DecodeLiteral(d, m, state, rep0, lc, lpMask)) return kLzmaStopped;
            state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
            remaining--;
            continue;
        }
        uint32_t len;
        if (DecodeBit(d, &m->isRep[state])) {
            if (remaining == 0 || d->total == 0) return kLzmaBad;
            if (!DecodeBit(d, &m->isRepG0[state])) {
                if (!DecodeBit(d, &m->isRep0Long[(state << kNumPosBitsMax) + posState])) {
                    state = state < 7 ? 9 : 11;
                    if (!PutByte(d, GetByte(d, rep0 + 1))) return kLzmaStopped;
                    remaining--;
                    continue;
                }
            } else {
                uint32_t dist;
                if (!DecodeBit(d, &m->isRepG1[state])) {
                    dist = rep1;
                } else {
                    if (!DecodeBit(d, &m->isRepG2[state])) {
                        dist = rep2;
                    } else {
                        dist = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = dist;
            }
            len = DecodeLen(d, &m->repLenDecoder, posState);
            state = state < 7 ? 8 : 11;
        } else {
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            len = DecodeLen(d, &m->lenDecoder, posState);
            state = state < 7 ? 7 : 10;
            rep0 = DecodeDistance(d, m, len, &corrupted);
            if (rep0 == kEndMarkerDistance) {
                // An end short of the declared size is damage too; without
                // one the marker is the end (a descriptor has the size).
                return d->code == 0 && !corrupted && (remaining == 0 || size == (uint32_t)kUnknownOutputSize)
                           ? kLzmaOk
                           : kLzmaBad;
            }
            if (remaining == 0) return kLzmaBad;
            // A distance beyond the output so far reaches before the
            // entry's first byte; one beyond the buffer (never larger than
            // the header's dictionary) beyond the dictionary.
            if (rep0 >= (d->full ? d->dictSize : d->pos)) return kLzmaBad;
        }
        len += kMatchMinLen;
        if (len > remaining) return kLzmaBad;
        if (!CopyMatch(d, rep0 + 1, len)) return kLzmaStopped;
        remaining -= len;
    }
    return corrupted || endMarker ? kLzmaBad : kLzmaOk;
}

// The 4-byte ZIP header and the 5 property bytes, through the source.
static int32_t ReadProperties(LzmaDecoder* d, uint8_t props[kLzmaPropertiesSize]) {
    uint8_t header[kLzmaHeaderSize];
    for (int32_t i = 0; i < kLzmaHeaderSize; i++)
        header[i] = (uint8_t)(d->next < d->end ? *d->next++ : RefillByte(d));
    if (d->inputFailed || header[2] != kLzmaPropertiesSize || header[3] != 0) return 0;
    for (int32_t i = 0; i < kLzmaPropertiesSize; i++) props[i] = header[4 + i];
    return props[0] < 9 * 5 * 5;
}

int32_t LzmaEntry(OsSize size, int32_t endMarker) {
    LzmaDecoder d;
    d.next = InputCursor();
    d.end = InputDirectEnd();
    d.inputFailed = 0;
    uint8_t props[kLzmaPropertiesSize];
    if (!ReadProperties(&d, props)) {
        CommitInput(d.next);
        return 0;
    }
    int32_t lc = props[0] % 9, lp = (props[0] / 9) % 5, pb = props[0] / 45;
    uint32_t dictSize = (uint32_t)props[1] | (uint32_t)props[2] << 8 | (uint32_t)props[3] << 16 |
                        (uint32_t)props[4] << 24;
    if (dictSize < kMinDictSize) dictSize = kMinDictSize;
    // The buffer need not be larger than the output: every distance is
    // checked against what was written. Without a declared size the
    // dictionary is bounded (nothing of it is allocated beyond): a few bytes
    // of a hostile set must not take gigabytes.
    uint32_t bufferSize = dictSize;
    if (size < bufferSize) bufferSize = size ? (uint32_t)size : 1;
    int32_t refused = size == kUnknownOutputSize && dictSize > kLzmaUnsizedDictionaryLimit;

    uint32_t literals = (uint32_t)kLiteralCoderSize << (lc + lp);
    uint32_t probCount = (uint32_t)(sizeof(LzmaModel) / sizeof(uint16_t)) + literals;
    LzmaModel* m = (LzmaModel*)OsAlloc((int32_t)(probCount * sizeof(uint16_t)));
    d.dict = refused ? 0 : (uint8_t*)OsAlloc((int32_t)bufferSize);
    int32_t result = kLzmaBad;
    if (refused) {
        ctx.lzmaDictionary = dictSize;
        ctx.entryFailure = kFailMemory;
    } else if (m && d.dict && bufferSize <= 0x7FFFFFFF) {
        uint16_t* p = (uint16_t*)m;
        for (uint32_t i = 0; i < probCount; i++) p[i] = kBitModelTotal >> 1;
        d.dictSize = bufferSize;
        d.pos = d.flushed = d.full = d.total = 0;
        // The range decoder's first byte is always 0, then 4 bytes of code.
        uint32_t first = d.next < d.end ? *d.next++ : RefillByte(&d);
        d.code = 0;
        d.range = 0xFFFFFFFF;
        for (int i = 0; i < 4; i++) d.code = (d.code << 8) | (d.next < d.end ? *d.next++ : RefillByte(&d));
        if (first == 0 && d.code != d.range)
            result = DecodeStream(&d, m, lc, lp, pb, size, endMarker);
        if (result == kLzmaOk && (d.inputFailed || !FlushDictionary(&d))) result = kLzmaBad;
    }
    CommitInput(d.next);
    // The range decoder reads exactly the encoder's bytes: a stream that
    // took any of the source's trailing zeros was cut short.
    if ((int64_t)ctx.inDelivered > (int64_t)ctx.inLimit) result = kLzmaBad;
    OsFree(d.dict);
    OsFree(m);
    return result == kLzmaOk && !ctx.cancelFlag;
}
