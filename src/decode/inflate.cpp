// The Deflate decoder (RFC 1951): blocks, codes, the 32 KiB window and its
// output side. Input comes one byte per request from the compressed input
// source (input.cpp); the bit buffer is refilled a byte at a time and only as
// far as the next step needs, so no byte behind the stream's last block is
// asked for beyond what the last lookup needs.
#include "decode/inflate.h"
#include "decode/inflate_internal.h"
#include "decode/input.h"
#include "extract/extract.h"
#include "os/os.h"

#define SFX_ALWAYS_INLINE inline __attribute__((always_inline))

constexpr uint16_t kLengthBase[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                      35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
constexpr uint8_t kLengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                      3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, kOpInvalid, kOpInvalid};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthOrder[kCodeLengthCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
constexpr uint32_t kBitMask[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
                                   0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

// Each base is the previous one plus the values its extra bits can add.
constexpr bool BasesFollow(const uint16_t* base, const uint8_t* extra, int n) {
    for (int i = 0; i + 1 < n; i++)
        if (base[i] + (1 << extra[i]) != base[i + 1]) return false;
    return true;
}
static_assert(BasesFollow(kLengthBase, kLengthExtra, 28), "length bases 3..227");
static_assert(kLengthBase[27] + 31 == 258 && kLengthBase[28] == 258 && kLengthExtra[28] == 0,
              "symbol 284 reaches 258, which symbol 285 also codes");
static_assert(BasesFollow(kDistBase, kDistExtra, 30), "distance bases");
static_assert(kDistBase[29] + (1 << kDistExtra[29]) - 1 == kWindowSize, "farthest distance is the window");
static_assert(kCodeLengthOrder[0] == 16 && kCodeLengthOrder[18] == 15, "code length order");
static_assert(kBitMask[16] == 0xFFFF && kBitMask[kDynamicLitBits] == (1u << kDynamicLitBits) - 1, "masks");
static_assert(sizeof(HuftEntry) <= 2 * sizeof(void*), "a table entry is two words");

// ---------------------------------------------------------------------------
// Bit buffer over the input cursor (input.h). At most 16 bits are asked for at
// once, so the buffer holds at most 15 + 8 = 23 bits.

namespace {
struct Bits {
    uint32_t buf;                // next stream bit in bit 0
    uint32_t count;              // valid bits in buf
    const uint8_t* next;         // input cursor
    const uint8_t* end;
};
}  // namespace

static SFX_ALWAYS_INLINE void LoadBits(Bits& b, const InflateState* state) {
    b.buf = state->bitBuf;
    b.count = state->bitCount;
    b.next = InputCursor();
    b.end = InputDirectEnd();
}

static SFX_ALWAYS_INLINE void StoreBits(const Bits& b, InflateState* state) {
    state->bitBuf = b.buf;
    state->bitCount = b.count;
    CommitInput(b.next);
}

// Makes n bits available. False when the source delivered nothing (the
// entry's bytes and trailing zeros are used up, or a read failed) or
// cancelFlag is set: decoding then ends instead of going on on zero bits.
// cancelFlag is only ever set by the calls the decoder makes (a read, or the
// message drain of a window flush), so it is tested right after those.
static SFX_ALWAYS_INLINE bool NeedBits(Bits& b, uint32_t n, uint16_t* slot) {
    while (b.count < n) {
        uint32_t byte;
        if (__builtin_expect(b.next < b.end, 1)) {
            byte = *b.next++;
        } else {
            int32_t taken = TakeInputByte(b.next, slot);
            b.next = InputCursor();
            b.end = InputDirectEnd();
            if (taken < 0) return false;
            byte = (uint32_t)taken;
        }
        b.buf |= byte << b.count;
        b.count += 8;
    }
    return true;
}

static SFX_ALWAYS_INLINE void DropBits(Bits& b, uint32_t n) {
    b.buf >>= n;
    b.count -= n;
}

// ---------------------------------------------------------------------------
// Output side

int32_t WriteOutput(const uint8_t* buffer, uint32_t offset, uint32_t count) {
    ReportOutputProgress((int32_t)count);
    // File offsets are signed 32-bit; output beyond 2 GiB cannot be placed.
    if (offset > 0x7FFFFFFFu || count > 0x7FFFFFFFu - offset) return 0;
    if (OsSeek(ctx.outHandle, (int32_t)offset, kOsSeekSet) < 0) return 0;
    return OsWrite(ctx.outHandle, buffer, (int32_t)count) == (int32_t)count;
}

int32_t FlushWindow(InflateState* state, uint32_t count) {
    int32_t ok = WriteOutput(state->window, state->outOffset, count);
    state->outOffset += count;
    return ok;
}

// Writes the full window from inside a block. The input cursor is committed
// first, so that the context is whole while the message queue is drained.
static __attribute__((noinline)) int32_t FlushFullWindow(InflateState* state, const uint8_t* next) {
    CommitInput(next);
    if (!FlushWindow(state, kWindowSize)) return kCodesWriteFailed;
    return ctx.cancelFlag ? kCodesStopped : kCodesEnd;
}

static SFX_ALWAYS_INLINE void Copy4(uint8_t* dst, const uint8_t* src) {
    uint32_t group;
    __builtin_memcpy(&group, src, 4);
    __builtin_memcpy(dst, &group, 4);
}

static SFX_ALWAYS_INLINE void Copy8(uint8_t* dst, const uint8_t* src) {
    uint64_t group;
    __builtin_memcpy(&group, src, 8);
    __builtin_memcpy(dst, &group, 8);
}

// Copies run bytes inside the window from index from to index to, with the
// meaning of a byte loop in ascending order: where the source lies less than
// run bytes behind the destination, the bytes just written are read again and
// the pattern repeats. Neither run may cross the window's end, and nothing
// beyond the run is touched (the bytes there are the oldest of the window,
// which later matches may still reach).
static SFX_ALWAYS_INLINE void CopyInWindow(uint8_t* window, uint32_t to, uint32_t from, uint32_t run) {
    uint8_t* dst = window + to;
    const uint8_t* src = window + from;
    int32_t delta = (int32_t)to - (int32_t)from;
    if (run < 8 && run >= 4 && (delta >= 4 || delta <= -4)) {
        // Two groups of 4, the second ending at the run's end (see below).
        Copy4(dst, src);
        Copy4(dst + run - 4, src + run - 4);
        return;
    }
    if (run < 8 || (delta < 8 && delta > -8)) {
        if (delta == 0) return;   // distance 32768 copies each byte onto itself
        uint32_t i = 0;
        if (delta > 0 && run >= 16) {
            // A pattern shorter than 8 bytes: once a multiple of it of at
            // least 8 bytes is written, the rest repeats that multiple.
            static const uint8_t kPeriod[8] = {0, 8, 8, 9, 8, 10, 12, 14};
            uint32_t period = kPeriod[delta];
            for (; i < period; i++) dst[i] = src[i];
            src = dst - period;
            for (; i + 8 <= run; i += 8) Copy8(dst + i, src + i);
        }
        for (; i < run; i++) dst[i] = src[i];
        return;
    }
    // Eight bytes at a time is exact here: each group is read whole before it
    // is stored, and none of it is written by the group itself. The last
    // group ends at the run's end and may write some bytes a second time,
    // with the same values.
    uint32_t i = 0;
    for (; i + 8 <= run; i += 8) Copy8(dst + i, src + i);
    if (i < run) Copy8(dst + run - 8, src + run - 8);
}

// ---------------------------------------------------------------------------
// Codes of a fixed or dynamic block
//
// The codes are read through one of two readers with the same operations:
// Need(n) makes n bits available (false: the entry ends), Peek() gives the
// next bits, Drop(n) consumes them, Next() is the input cursor as the byte
// source sees it.
//
// CheckedReader is the bit buffer itself and takes every byte through the
// checked fetch. It serves near the end of the chunk or of the entry's bytes.
//
// DirectReader serves while the chunk holds many more bytes that may be taken
// directly: it looks ahead through a 64-bit window over the chunk, refilled a
// word at a time, and does not fetch at all. It only keeps account of how far
// the checked fetch would have gone: each Need(n) raises `ahead`, how far
// beyond the current position requests have reached. When it hands back to
// the bit buffer, exactly the bytes the checked fetch would have taken by then
// count as delivered, and the bit buffer holds the bits it would hold. So the
// byte source sees the same requests either way; the look-ahead only reads
// memory of the chunk.

namespace {

struct CheckedReader {
    Bits b;
    uint16_t* slot;
    SFX_ALWAYS_INLINE bool Need(uint32_t n) { return NeedBits(b, n, slot); }
    SFX_ALWAYS_INLINE uint32_t Peek() const { return b.buf; }
    SFX_ALWAYS_INLINE void Drop(uint32_t n) { DropBits(b, n); }
    SFX_ALWAYS_INLINE const uint8_t* Next() const { return b.next; }
};

// The stream's bits run from the low bit of each byte up, so the first byte
// must come out lowest: a plain load on the little-endian machines we build for.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "Load64 reads little-endian words");
static SFX_ALWAYS_INLINE uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    __builtin_memcpy(&v, p, 8);
    return v;
}

struct DirectReader {
    uint64_t bits;               // stream bits from the current position; `avail` of them valid
    uint32_t avail;
    const uint8_t* p;            // chunk byte whose bits begin at bit `avail` of `bits`
    const uint8_t* end;          // end of the bytes that may be taken directly
    const uint8_t* start;        // the bit buffer's cursor when the reader began
    uint32_t startCount;         // and its bit count
    uint32_t ahead;              // bits beyond the current position that requests have reached

    // Bits consumed since the reader began: all it has loaded but `avail`.
    SFX_ALWAYS_INLINE uint32_t Used() const { return startCount + 8 * (uint32_t)(p - start) - avail; }
    // Bytes the checked fetch would have taken since the reader began: up to
    // the furthest bit a request has reached, which is the current position
    // plus `ahead` (requests only ever reach further than the bits consumed).
    SFX_ALWAYS_INLINE uint32_t Fetched() const { return (Used() + ahead - startCount + 7) >> 3; }

    SFX_ALWAYS_INLINE void Begin(const Bits& from) {
        bits = (uint64_t)from.buf | (Load64(from.next) << from.count);
        uint32_t whole = (64 - from.count) >> 3;
        p = from.next + whole;
        avail = from.count + 8 * whole;
        end = from.end;
        start = from.next;
        startCount = from.count;
        ahead = from.count;
    }
    SFX_ALWAYS_INLINE void Finish(Bits& to) const {
        uint32_t fetched = Fetched();
        to.next = start + fetched;
        to.count = startCount + 8 * fetched - Used();
        to.buf = (uint32_t)(bits & ((1ull << to.count) - 1));   // count is at most 23
    }
    // At least 56 bits afterwards, so with kMaxSymbolBits or more before, a
    // refill can wait. Bits above `avail` are either the right ones or zero
    // (shifted in by Drop), so or-ing the same bytes in again is exact.
    SFX_ALWAYS_INLINE void Refill() {
        bits |= Load64(p) << avail;
        uint32_t whole = (63 - avail) >> 3;
        p += whole;
        avail += 8 * whole;
    }
    SFX_ALWAYS_INLINE bool Need(uint32_t n) {
        ahead = n > ahead ? n : ahead;
        return true;
    }
    SFX_ALWAYS_INLINE uint32_t Peek() const { return (uint32_t)bits; }
    SFX_ALWAYS_INLINE void Drop(uint32_t n) {
        bits >>= n;
        avail -= n;
        ahead -= n;
    }
    SFX_ALWAYS_INLINE const uint8_t* Next() const { return start + Fetched(); }
};

}  // namespace

enum {
    kNextSymbol = -1,            // DecodeSymbol: go on with the next code
    kMaxSymbolBits = 48,
    // A symbol takes at most 15 + 5 + 15 + 13 = 48 bits and looks at no bit
    // beyond them; the direct reader holds at least 56 at each symbol's start.
    // It refills a word at a time from p, so it needs 8 bytes there.
    kDirectMargin = 16
};

// Looks a code up in a table and its sub-tables; drops its bits. Null at an
// invalid code, or when the input ends (*stopped is then set).
template <class Reader>
static SFX_ALWAYS_INLINE const HuftEntry* DecodeCode(Reader& r, const HuftEntry* table, uint32_t bits, bool* stopped) {
    if (!r.Need(bits)) {
        *stopped = true;
        return 0;
    }
    const HuftEntry* e = table + (r.Peek() & kBitMask[bits]);
    uint32_t op = e->op;
    while (__builtin_expect(op > kOpLinkBase, 0)) {
        if (op == kOpInvalid) return 0;
        r.Drop(e->bits);
        op -= kOpLinkBase;
        if (!r.Need(op)) {
            *stopped = true;
            return 0;
        }
        e = e->link + (r.Peek() & kBitMask[op]);
        op = e->op;
    }
    r.Drop(e->bits);
    return e;
}

// Decodes one literal, match or the end code into the window at w, flushing
// the window when it fills. kNextSymbol, or a result of DecodeHuffmanData.
template <class Reader>
static SFX_ALWAYS_INLINE int32_t DecodeSymbol(Reader& r, uint32_t& w, uint8_t* window, InflateState* state,
                                              const HuftEntry* litTable, const HuftEntry* distTable, uint32_t litBits,
                                              uint32_t distBits) {
    bool stopped = false;
    const HuftEntry* e = DecodeCode(r, litTable, litBits, &stopped);
    if (!e) return stopped ? kCodesStopped : kCodesInvalid;
    uint32_t op = e->op;
    if (op == kOpLiteral) {
        window[w++] = (uint8_t)e->value;
        if (__builtin_expect(w == kWindowSize, 0)) {
            int32_t flushed = FlushFullWindow(state, r.Next());
            if (flushed != kCodesEnd) return flushed;
            w = 0;
        }
        return kNextSymbol;
    }
    if (op == kOpEndOfBlock) return kCodesEnd;

    // A length: op extra bits follow its base.
    if (!r.Need(op)) return kCodesStopped;
    uint32_t length = e->value + (r.Peek() & kBitMask[op]);
    r.Drop(op);

    e = DecodeCode(r, distTable, distBits, &stopped);
    if (!e) return stopped ? kCodesStopped : kCodesInvalid;
    op = e->op;
    if (!r.Need(op)) return kCodesStopped;
    uint32_t distance = e->value + (r.Peek() & kBitMask[op]);
    r.Drop(op);

    // A distance beyond the entry's output so far reads window bytes not yet
    // written for this entry: the zeros the window was cleared with.
    uint32_t from = (w - distance) & kWindowMask;
    if (__builtin_expect(w + length < kWindowSize && (from < w || from + length <= kWindowSize), 1)) {
        // Neither run reaches the window's end (the usual case).
        CopyInWindow(window, w, from, length);
        w += length;
        return kNextSymbol;
    }
    do {
        uint32_t run = kWindowSize - (from > w ? from : w);
        if (run > length) run = length;
        CopyInWindow(window, w, from, run);
        w += run;
        from = (from + run) & kWindowMask;
        length -= run;
        if (__builtin_expect(w == kWindowSize, 0)) {
            int32_t flushed = FlushFullWindow(state, r.Next());
            if (flushed != kCodesEnd) return flushed;
            w = 0;
        }
    } while (length > 0);
    return kNextSymbol;
}

// On entry the state holds the bit buffer and windowPos, ctx the input source;
// litTable is not empty, distTable may be (litBits, distBits are the widths
// BuildHuftTable returned). Literals and matches go into the window, which is
// flushed whenever it is full. Returns at the end-of-block code with the bit
// buffer, windowPos and the input source stored; on any other result the
// entry is over and what is stored does not matter.
//
// This is the decoder's hot loop: symbols go through the direct reader while
// the chunk holds kDirectMargin bytes beyond its look-ahead, and through the
// checked one otherwise (one symbol at a time, since a refill of the chunk
// may come with it).
static int32_t directReads = 1;

void InflateUseDirectReads(int32_t on) { directReads = on; }

int32_t DecodeHuffmanData(InflateState* state, const HuftEntry* litTable, const HuftEntry* distTable,
                          int32_t litBits, int32_t distBits) {
    const intptr_t margin = directReads ? kDirectMargin : kInBufferSize + 1;
    // A block without distance codes decodes any distance as invalid: its
    // length codes are bad data.
    static const HuftEntry noDistanceCodes[1] = {{kOpInvalid, 0, 0, 0}};
    if (!distTable) {
        distTable = noDistanceCodes;
        distBits = 0;
    }
    CheckedReader checked;
    LoadBits(checked.b, state);
    checked.slot = &state->byteSlot;
    // Held in locals: the window's bytes may alias anything, so fields read
    // through state would be loaded again after every byte stored.
    uint8_t* const window = state->window;
    uint32_t w = state->windowPos;
    int32_t result;
    for (;;) {
        if (checked.b.end - checked.b.next >= margin) {
            DirectReader direct;
            direct.Begin(checked.b);
            do {
                result = DecodeSymbol(direct, w, window, state, litTable, distTable, (uint32_t)litBits,
                                      (uint32_t)distBits);
                if (direct.avail < kMaxSymbolBits) direct.Refill();
            } while (result == kNextSymbol && direct.end - direct.p >= 8);
            direct.Finish(checked.b);
            if (result != kNextSymbol) break;
        }
        result = DecodeSymbol(checked, w, window, state, litTable, distTable, (uint32_t)litBits,
                              (uint32_t)distBits);
        if (result != kNextSymbol) break;
    }
    StoreBits(checked.b, state);
    state->windowPos = w;
    return result;
}

// The block result for a result of DecodeHuffmanData. A stop with cancelFlag
// clear means the input source ran dry.
static int32_t CodesResult(int32_t codes) {
    if (codes == kCodesEnd) return kBlockOk;
    if (codes == kCodesWriteFailed) return kBlockWriteFailed;
    if (codes == kCodesStopped && !ctx.cancelFlag) return kBlockStopped;
    return kBlockBadData;
}

// ---------------------------------------------------------------------------
// Blocks

int32_t DecodeStoredBlock(InflateState* state) {
    Bits b;
    LoadBits(b, state);
    uint16_t* const slot = &state->byteSlot;
    uint8_t* const window = state->window;
    uint32_t w = state->windowPos;
    int32_t result = kBlockStopped;
    uint32_t length, complement;

    DropBits(b, b.count & 7);     // LEN starts at the next byte boundary
    if (!NeedBits(b, 16, slot) || ctx.cancelFlag) goto done;
    length = b.buf & 0xFFFF;
    DropBits(b, 16);
    if (!NeedBits(b, 16, slot) || ctx.cancelFlag) goto done;
    complement = b.buf & 0xFFFF;
    DropBits(b, 16);
    if (complement != (length ^ 0xFFFF)) {
        result = kBlockBadData;
        goto done;
    }

    // Whole bytes still in the bit buffer come first, then the chunk is copied
    // in runs that end at the chunk's, the block's or the window's end.
    while (length > 0) {
        if (b.count == 0 && b.next < b.end) {
            uint32_t run = (uint32_t)(b.end - b.next);
            if (run > length) run = length;
            if (run > kWindowSize - w) run = kWindowSize - w;
            __builtin_memcpy(window + w, b.next, run);
            b.next += run;
            w += run;
            length -= run;
        } else {
            if (!NeedBits(b, 8, slot)) goto done;
            window[w++] = (uint8_t)b.buf;
            DropBits(b, 8);
            length--;
        }
        if (w == kWindowSize) {
            int32_t flushed = FlushFullWindow(state, b.next);
            if (flushed == kCodesWriteFailed) result = kBlockWriteFailed;
            if (flushed != kCodesEnd) goto done;
            w = 0;
        }
    }
    result = kBlockOk;
done:
    StoreBits(b, state);
    state->windowPos = w;
    return result;
}

int32_t DecodeFixedBlock(InflateState* state) {
    uint8_t lengths[kFixedLitLenCodes];
    uint32_t i = 0;
    for (; i < 144; i++) lengths[i] = 8;
    for (; i < 256; i++) lengths[i] = 9;
    for (; i < 280; i++) lengths[i] = 7;
    for (; i < kFixedLitLenCodes; i++) lengths[i] = 8;
    HuftEntry* litTable;
    HuftEntry* distTable;
    int32_t litBits = kFixedLitBits, distBits = kFixedDistBits;
    int32_t r = BuildHuftTable(state, lengths, kFixedLitLenCodes, 257, kLengthBase, kLengthExtra, &litTable,
                               &litBits);
    if (r != kBuildComplete) return r;

    // 30 codes of 5 bits leave two patterns free: distance codes 30 and 31,
    // which decode as invalid.
    for (i = 0; i < kMaxDistCodes; i++) lengths[i] = 5;
    r = BuildHuftTable(state, lengths, kMaxDistCodes, 0, kDistBase, kDistExtra, &distTable, &distBits);
    if (r > kBuildIncomplete) {
        FreeHuftTable(litTable);
        return r;
    }
    r = CodesResult(DecodeHuffmanData(state, litTable, distTable, litBits, distBits));
    FreeHuftTable(litTable);
    FreeHuftTable(distTable);
    return r;
}

// Reads the literal/length and distance code lengths of a dynamic block into
// lengths through the code-length code. 0 or a block result.
static int32_t ReadCodeLengths(InflateState* state, uint8_t* lengths, uint32_t count) {
    uint8_t clLengths[kCodeLengthCodes];
    uint16_t* const slot = &state->byteSlot;
    Bits b;
    LoadBits(b, state);
    int32_t result = kBlockStopped;
    HuftEntry* clTable = 0;
    int32_t clBits = kCodeLengthBits;
    uint32_t clCount, i, previous = 0;

    if (!NeedBits(b, 4, slot) || ctx.cancelFlag) goto done;
    clCount = 4 + (b.buf & 0xF);
    DropBits(b, 4);
    for (i = 0; i < kCodeLengthCodes; i++) clLengths[i] = 0;
    for (i = 0; i < clCount; i++) {
        if (!NeedBits(b, 3, slot) || ctx.cancelFlag) goto done;
        clLengths[kCodeLengthOrder[i]] = (uint8_t)(b.buf & 7);
        DropBits(b, 3);
    }
    result = BuildHuftTable(state, clLengths, kCodeLengthCodes, kCodeLengthCodes, 0, 0, &clTable, &clBits);
    if (result == kBuildComplete && !clTable) result = kBlockBadData;   // no code at all
    if (result != kBuildComplete) goto done;

    // Codes 16..18 repeat; the sequence runs on from literal/length into
    // distance lengths, and no repeat may run past its end.
    result = kBlockStopped;
    i = 0;
    while (i < count) {
        if (!NeedBits(b, (uint32_t)clBits, slot) || ctx.cancelFlag) goto done;
        const HuftEntry* e = clTable + (b.buf & kBitMask[clBits]);
        if (e->op == kOpInvalid) {     // the free pattern of a single one-bit code
            result = kBlockBadData;
            goto done;
        }
        DropBits(b, e->bits);
        uint32_t symbol = e->value, repeat, extra, base;
        if (symbol < 16) {
            lengths[i++] = (uint8_t)symbol;
            previous = symbol;
            continue;
        }
        if (symbol == 16) {
            extra = 2, base = 3;
        } else if (symbol == 17) {
            extra = 3, base = 3;
            previous = 0;
        } else {
            extra = 7, base = 11;
            previous = 0;
        }
        if (!NeedBits(b, extra, slot) || ctx.cancelFlag) goto done;
        repeat = base + (b.buf & kBitMask[extra]);
        DropBits(b, extra);
        if (repeat > count - i) {
            result = kBlockBadData;
            goto done;
        }
        while (repeat--) lengths[i++] = (uint8_t)previous;
    }
    result = kBlockOk;
done:
    FreeHuftTable(clTable);
    StoreBits(b, state);
    return result;
}

int32_t DecodeDynamicBlock(InflateState* state) {
    uint8_t lengths[kMaxLitLenCodes + kMaxDistCodes];
    uint16_t* const slot = &state->byteSlot;
    Bits b;
    LoadBits(b, state);
    if (!NeedBits(b, 10, slot) || ctx.cancelFlag) {
        StoreBits(b, state);
        return kBlockStopped;
    }
    uint32_t litCount = 257 + (b.buf & 0x1F);
    uint32_t distCount = 1 + ((b.buf >> 5) & 0x1F);
    DropBits(b, 10);
    StoreBits(b, state);
    if (litCount > kMaxLitLenCodes || distCount > kMaxDistCodes) return kBlockBadData;

    int32_t r = ReadCodeLengths(state, lengths, litCount + distCount);
    if (r != kBlockOk) return r;

    HuftEntry* litTable;
    HuftEntry* distTable;
    int32_t litBits = kDynamicLitBits, distBits = kDynamicDistBits;
    r = BuildHuftTable(state, lengths, litCount, 257, kLengthBase, kLengthExtra, &litTable, &litBits);
    if (r == kBuildComplete && !litTable) return kBlockBadData;          // not even an end code
    if (r != kBuildComplete) {
        FreeHuftTable(litTable);
        return r == kBuildIncomplete ? kBlockBadData : r;
    }
    // No distance code at all is allowed: the block then holds only literals.
    r = BuildHuftTable(state, lengths + litCount, distCount, 0, kDistBase, kDistExtra, &distTable, &distBits);
    if (r != kBuildComplete) {
        FreeHuftTable(distTable);
        FreeHuftTable(litTable);
        return r;
    }
    r = CodesResult(DecodeHuffmanData(state, litTable, distTable, litBits, distBits));
    FreeHuftTable(litTable);
    FreeHuftTable(distTable);
    return r;
}

int32_t DecodeBlock(InflateState* state, int32_t* isLast) {
    uint16_t* const slot = &state->byteSlot;
    Bits b;
    LoadBits(b, state);
    if (!NeedBits(b, 1, slot) || ctx.cancelFlag) {
        StoreBits(b, state);
        return kBlockStopped;
    }
    *isLast = (int32_t)(b.buf & 1);
    DropBits(b, 1);
    if (!NeedBits(b, 2, slot) || ctx.cancelFlag) {
        StoreBits(b, state);
        return kBlockStopped;
    }
    uint32_t type = b.buf & 3;
    DropBits(b, 2);
    StoreBits(b, state);
    switch (type) {
    case 0: return DecodeStoredBlock(state);
    case 1: return DecodeFixedBlock(state);
    case 2: return DecodeDynamicBlock(state);
    default: return kBlockBadCode;   // reserved block type
    }
}

int32_t InflateEntry() {
    InflateState* state = (InflateState*)OsAlloc(sizeof(InflateState));
    if (!state) return 0;
    uint8_t* window = (uint8_t*)OsAlloc(kWindowSize);
    if (!window) {
        OsFree(state);
        return 0;
    }
    // Cleared per entry: a distance reaching before the entry's first byte
    // yields zeros, never bytes of an earlier entry.
    __builtin_memset(window, 0, kWindowSize);
    state->window = window;
    state->windowPos = 0;
    state->bitBuf = 0;
    state->bitCount = 0;
    state->byteSlot = 0;
    state->outOffset = 0;

    int32_t ok = 0;
    for (;;) {
        if (ctx.cancelFlag) break;
        int32_t isLast = 0;
        if (DecodeBlock(state, &isLast) != kBlockOk) break;
        if (ctx.cancelFlag) break;
        if (isLast) {
            ok = FlushWindow(state, state->windowPos);
            break;
        }
    }
    OsFree(window);
    OsFree(state);
    return ok;
}
