// The Deflate decoder (RFC 1951): blocks, codes, the 32 KiB window and its
// output side. Input comes one byte per request from the compressed input
// source (input.cpp); the bit buffer is refilled a byte at a time and only as
// far as the next step needs, so no byte behind the stream's last block is
// asked for beyond what the last lookup needs.
#include "decode/inflate.h"
#include "decode/inflate_internal.h"
#include "decode/input.h"
#include "os/os.h"

#define SFX_ALWAYS_INLINE inline __attribute__((always_inline))
// The stub is built for size; its decode loop, about 5 KiB at -O2, is where
// the extraction's time goes and is built for speed.
#if defined(__OPTIMIZE_SIZE__)
#define SFX_HOT __attribute__((optimize("O2")))
#define SFX_SIZE_CALL __attribute__((noinline))
#else
#define SFX_HOT
#define SFX_SIZE_CALL SFX_ALWAYS_INLINE
#endif

// The length symbols 257..287 (286, 287 invalid): their bases and extra bits.
struct LengthCodes {
    uint16_t base[31];
    uint8_t extra[31];
};
constexpr LengthCodes kLengthCodes = {{3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                       35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0},
                                      {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                       3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, kOpInvalid, kOpInvalid}};
constexpr uint16_t kDistBase[kMaxDist64Codes] = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t kDistExtra[kMaxDist64Codes] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// Deflate64's length symbols: Deflate's, but 285 codes 3 + 16 extra bits
// (3 to 65,538) instead of 258.
constexpr LengthCodes Deflate64LengthCodes() {
    LengthCodes c = kLengthCodes;
    c.base[28] = 3;
    c.extra[28] = kMaxExtraBits;
    return c;
}
constexpr LengthCodes kLength64 = Deflate64LengthCodes();
constexpr uint8_t kCodeLengthOrder[kCodeLengthCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
constexpr uint32_t kBitMask[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
                                   0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

// Each base is the previous one plus the values its extra bits can add.
constexpr bool BasesFollow(const uint16_t* base, const uint8_t* extra, int n) {
    for (int i = 0; i + 1 < n; i++)
        if (base[i] + (1 << extra[i]) != base[i + 1]) return false;
    return true;
}
static_assert(BasesFollow(kLengthCodes.base, kLengthCodes.extra, 28), "length bases 3..227");
static_assert(kLengthCodes.base[27] + 31 == 258 && kLengthCodes.base[28] == 258 && kLengthCodes.extra[28] == 0,
              "symbol 284 reaches 258, which symbol 285 also codes");
static_assert(BasesFollow(kDistBase, kDistExtra, kMaxDist64Codes), "distance bases");
static_assert(kDistBase[29] + (1 << kDistExtra[29]) - 1 == kWindowSize, "farthest distance is the window");
static_assert(kDistBase[31] + (1 << kDistExtra[31]) - 1 == kWindow64Size, "farthest Deflate64 distance is its window");
static_assert(kLength64.base[28] + (1 << kLength64.extra[28]) - 1 == kMaxMatch64 && kLength64.extra[27] == 5,
              "Deflate64's longest match; the other symbols as Deflate's");
static_assert(kCodeLengthOrder[0] == 16 && kCodeLengthOrder[18] == 15, "code length order");
static_assert(kBitMask[16] == 0xFFFF && kBitMask[kDynamicLitBits] == (1u << kDynamicLitBits) - 1, "masks");
static_assert(sizeof(HuftEntry) == 4, "a table entry is one 32-bit word");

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
// In the stub a call, not inlined: the decode loop reads through
// DirectReader, and the paths that come here (block headers, code lengths,
// the checked reader at the last bytes of a chunk) would otherwise hold a
// copy of the fetch at each request (808 bytes).
static SFX_SIZE_CALL bool NeedBits(Bits& b, uint32_t n, uint16_t* slot) {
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

// The window's output goes to the output port (inflate.h), in order.
int32_t FlushWindow(InflateState* state, uint32_t count) { return WriteEntryOutput(WindowOut(state), count); }

// Writes the full window from inside a block and moves the buffer's bytes
// back by a window, so that it ends the history of the next one; the bytes a
// match wrote past the window's end (w is up to kMaxMatch beyond it, or
// kMaxMatch64) become the start of the next window, which Deflate64's longest
// match can fill again. The input cursor is committed first, so that the
// context is whole while the message queue is drained.
static __attribute__((noinline)) int32_t FlushFullWindow(InflateState* state, const uint8_t* next, uint32_t* w) {
    CommitInput(next);
    int32_t ok = FlushWindow(state, kWindowSize);
    __builtin_memmove(state->window, state->window + kWindowSize, state->historySize + *w - kWindowSize);
    *w -= kWindowSize;
    state->historyReady = 1;
    if (!ok) return kCodesWriteFailed;
    return ctx.cancelFlag ? kCodesStopped : kCodesEnd;
}

// A distance beyond the entry's output so far reaches into the history
// before anything was flushed: it reads zeros, never what the buffer held
// before (another entry's bytes). Most entries never do this, so the history
// is cleared on the first such match rather than for every entry.
static __attribute__((noinline, cold)) void ClearHistory(InflateState* state) {
    __builtin_memset(state->window, 0, state->historySize);
    state->historyReady = 1;
}

static SFX_ALWAYS_INLINE void Copy8(uint8_t* dst, const uint8_t* src) {
    uint64_t group;
    __builtin_memcpy(&group, src, 8);
    __builtin_memcpy(dst, &group, 8);
}

// Copies a match of length bytes from distance bytes back to dst, with the
// meaning of a byte loop in ascending order (a source that overlaps the
// destination repeats the pattern). The copy moves whole 8-byte groups and
// may store up to 15 bytes beyond the match; those are window bytes not yet
// produced (or the buffer's slack), which later output overwrites before they
// are flushed or read.
static SFX_ALWAYS_INLINE void CopyMatch(uint8_t* dst, uint32_t distance, uint32_t length) {
    const uint8_t* src = dst - distance;
    uint8_t* const stop = dst + length;
    if (__builtin_expect(distance >= 8, 1)) {
        // Each group is read whole before it is stored, and lies at least 8
        // bytes behind its destination, so it holds final bytes only.
        do {
            Copy8(dst, src);
            Copy8(dst + 8, src + 8);
            dst += 16;
            src += 16;
        } while (dst < stop);
        return;
    }
    if (distance == 1) {
        uint64_t run = 0x0101010101010101ull * *src;
        do {
            __builtin_memcpy(dst, &run, 8);
            dst += 8;
        } while (dst < stop);
        return;
    }
    // A pattern shorter than 8 bytes: once a multiple of it of at least 8
    // bytes is written, the rest repeats that multiple.
    static const uint8_t kPeriod[8] = {0, 8, 8, 9, 8, 10, 12, 14};
    uint32_t period = kPeriod[distance];
    for (uint32_t i = 0; i < period; i++) dst[i] = src[i];
    for (dst += period; dst < stop; dst += 8) Copy8(dst, dst - period);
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
// directly: it looks ahead through a window of one BitWord over the chunk, refilled a
// word at a time, and does not fetch at all. It only keeps account of how far
// the checked fetch would have gone: how far the requests (Need) have reached
// (see `margin`). When it hands back to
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
// The look-ahead is a machine word: 64 bits natively, 32 in the stub, where a
// 64-bit shift costs several instructions and two of the few registers.
// SFX_INFLATE_WORD_BITS=32 builds the stub's variant natively, for its tests.
#if defined(SFX_INFLATE_WORD_BITS) && SFX_INFLATE_WORD_BITS == 32
typedef uint32_t BitWord;
#else
typedef uintptr_t BitWord;
#endif
enum { kWordBits = 8 * sizeof(BitWord) };
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "LoadWord reads little-endian words");
static SFX_ALWAYS_INLINE BitWord LoadWord(const uint8_t* p) {
    BitWord v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

struct DirectReader {
    BitWord bits;                // stream bits from the current position; `avail` of them valid
    uint32_t avail;
    const uint8_t* p;            // chunk byte whose bits begin at bit `avail` of `bits`
    const uint8_t* end;          // end of the bytes that may be taken directly
    const uint8_t* start;        // the bit buffer's cursor when the reader began
    uint32_t startCount;         // and its bit count
    // Loaded bits beyond the furthest bit a request has reached: that bit is
    // `avail - margin` bits beyond the current position. Dropping bits leaves
    // it as it is; a refill adds what it loads.
    int32_t margin;

    // Bits consumed since the reader began: all it has loaded but `avail`.
    SFX_ALWAYS_INLINE uint32_t Used() const { return startCount + 8 * (uint32_t)(p - start) - avail; }
    // Bytes the checked fetch would have taken since the reader began: up to
    // the furthest of: the bits the tracked requests reached; the bits
    // consumed (every one was requested, so this is exact, and it is how the
    // requests of the extra bits are counted); the bits the buffer held at
    // Begin.
    SFX_ALWAYS_INLINE uint32_t Fetched() const {
        int32_t used = (int32_t)Used();
        int32_t reach = used + (int32_t)avail - margin;
        if (reach < used) reach = used;
        if (reach < (int32_t)startCount) reach = (int32_t)startCount;
        return ((uint32_t)reach - startCount + 7) >> 3;
    }

    SFX_ALWAYS_INLINE void Begin(const Bits& from) {
        bits = (BitWord)from.buf | (LoadWord(from.next) << from.count);
        uint32_t whole = (kWordBits - 1 - from.count) >> 3;   // avail below the word's width, as Refill needs
        p = from.next + whole;
        avail = from.count + 8 * whole;
        end = from.end;
        start = from.next;
        startCount = from.count;
        margin = (int32_t)avail;      // no request yet
    }
    SFX_ALWAYS_INLINE void Finish(Bits& to) const {
        uint32_t fetched = Fetched();
        to.next = start + fetched;
        to.count = startCount + 8 * fetched - Used();
        to.buf = (uint32_t)(bits & (((BitWord)1 << to.count) - 1));   // count is at most 23
    }
    // At least kWordBits - 8 bits afterwards (56 or 24); avail must be below
    // kWordBits before. Bits above
    // `avail` are either the right ones or zero (shifted in by Drop), so
    // or-ing the same bytes in again is exact.
    SFX_ALWAYS_INLINE void Refill() {
        bits |= LoadWord(p) << avail;
        uint32_t whole = (kWordBits - 1 - avail) >> 3;
        p += whole;
        avail += 8 * whole;
        margin += (int32_t)(8 * whole);
    }
    SFX_ALWAYS_INLINE bool Need(uint32_t n) {
        int32_t left = (int32_t)avail - (int32_t)n;
        margin = left < margin ? left : margin;
        return true;
    }
    // Need(n) for a request known to reach further than every one before:
    // the first code of a literal or length (see DecodeDirect).
    SFX_ALWAYS_INLINE void NeedFurthest(uint32_t n) { margin = (int32_t)avail - (int32_t)n; }
    SFX_ALWAYS_INLINE uint32_t Peek() const { return (uint32_t)bits; }
    SFX_ALWAYS_INLINE void Drop(uint32_t n) {
        bits >>= n;
        avail -= n;
    }
    SFX_ALWAYS_INLINE const uint8_t* Next() const { return start + Fetched(); }
    // Drop(code), then Need(extra), then the extra bits and Drop(extra), with
    // one shift of the bits. Its request reaches no further than the bits it
    // consumes, which Fetched counts anyway.
    SFX_ALWAYS_INLINE uint32_t TakeExtra(uint32_t code, uint32_t extra) {
        uint32_t value = (uint32_t)(bits >> code) & kBitMask[extra];
        Drop(code + extra);
        return value;
    }
};

}  // namespace

enum {
    kNextSymbol = -1,            // go on with the next code
    // A length code and its extra bits take at most 15 + 16 = 31 bits
    // (Deflate: 15 + 5), a distance code and its extra bits 15 + 14 = 29
    // (Deflate: 15 + 13); neither looks at a bit beyond them.
    kMaxLengthBits = kMaxCodeBits + kMaxExtraBits,
    kMaxDistanceBits = kMaxCodeBits + 14,
    // The direct reader holds at least 56 bits at each symbol's start (24
    // with a 32-bit word) and refills before a distance code. It begins with
    // a word's load (8 bytes) and goes on while it may refill twice (16 more).
    kDirectMargin = 24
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
        table = HuftLink(table, e);
        if (!r.Need(op)) {
            *stopped = true;
            return 0;
        }
        e = table + (r.Peek() & kBitMask[op]);
        op = e->op;
    }
    r.Drop(e->bits);
    return e;
}

// Decodes one literal, match or the end code through the checked reader into
// the window at w, flushing the window when it fills. kNextSymbol, or a
// result of DecodeHuffmanData.
static int32_t DecodeCheckedSymbol(CheckedReader& r, uint32_t& w, InflateState* state, const HuftEntry* litTable,
                                   const HuftEntry* distTable, uint32_t litBits, uint32_t distBits) {
    // A full window is flushed first, as often as a match before filled it
    // (Deflate64's longest fills more than two); so every symbol, the end
    // code too, starts below the window's end.
    while (w >= kWindowSize) {
        int32_t flushed = FlushFullWindow(state, r.Next(), &w);
        if (flushed != kCodesEnd) return flushed;
    }
    bool stopped = false;
    const HuftEntry* e = DecodeCode(r, litTable, litBits, &stopped);
    if (!e) return stopped ? kCodesStopped : kCodesInvalid;
    uint32_t op = e->op;
    if (op == kOpLiteral) {
        WindowOut(state)[w++] = (uint8_t)e->value;
    } else if (op == kOpEndOfBlock) {
        return kCodesEnd;
    } else {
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
        if (distance > w && !state->historyReady) ClearHistory(state);
        CopyMatch(WindowOut(state) + w, distance, length);
        w += length;
    }
    return kNextSymbol;
}

// Follows link entries from a first-level entry e (of table t) down the
// sub-tables; false at an invalid code. e and op end at the entry that
// decodes the symbol.
static SFX_ALWAYS_INLINE bool WalkSubTables(DirectReader& r, const HuftEntry* t, const HuftEntry*& e, uint32_t& op) {
    while (__builtin_expect(op > kOpLinkBase, 0)) {
        if (op == kOpInvalid) return false;
        r.Drop(e->bits);
        op -= kOpLinkBase;
        t = HuftLink(t, e);
        r.Need(op);
        e = t + (r.Peek() & kBitMask[op]);
        op = e->op;
    }
    return true;
}

// The hot loop: symbols through the direct reader, until the window is full
// (w has reached its end; the caller flushes), the chunk has too few bytes
// left for two refills (kNextSymbol), or the end code or an invalid code.
// One pass takes up to three literals, or up to two literals and a match
// (with a 32-bit word: one literal or one match). It writes at most
// 2 + kMaxMatch bytes (kMaxMatch64; and CopyMatch's 15 beyond) from a w
// below the window's end, which the buffer's slack holds.
//
// A distance beyond the entry's output so far reads zeros (ClearHistory).
static SFX_ALWAYS_INLINE int32_t DecodeDirect(DirectReader& r, uint32_t& wRef, InflateState* state, uint8_t* const out,
                                              const HuftEntry* litTable, const HuftEntry* distTable, uint32_t litBits,
                                              uint32_t distBits) {
    const uint32_t litMask = kBitMask[litBits], distMask = kBitMask[distBits];
    uint32_t w = wRef;
    int32_t result = kNextSymbol;
    // Held here: behind the first flush of an entry, distances reach past w
    // all the time, and each such test would load the flag through state
    // again (the window's stores may alias it).
    bool noHistory = !state->historyReady;
    for (;;) {
        // The refills of one pass take at most 14 bytes (two of 7, or four
        // of 3 with a 32-bit word), and each loads a word.
        if (w >= kWindowSize || r.end - r.p < 16) break;
        r.Refill();
        // At least 56 bits: two first-level literals (10 bits each at most)
        // leave enough for a literal/length code and its extra bits (20).
        // With 24 bits there is room for the code and its extra bits only.
        //
        // The first lookup of each literal or length reaches further than
        // every request before it: a code of the previous symbol that needed
        // a sub-table is longer than the levels above it, whose widths
        // bound the sub-table's; a distance lookup reaches at most distBits
        // past its start, no further than the next symbol's start (at least
        // one bit on) plus litBits when distBits <= litBits + 1, which the
        // caller makes sure of. So these requests set the reach instead of
        // raising it.
        r.NeedFurthest(litBits);
        const HuftEntry* e = litTable + (r.Peek() & litMask);
        uint32_t op = e->op;
        if (kWordBits == 64 && op == kOpLiteral) {
            r.Drop(e->bits);
            out[w++] = (uint8_t)e->value;
            r.NeedFurthest(litBits);
            e = litTable + (r.Peek() & litMask);
            op = e->op;
            if (op == kOpLiteral) {
                r.Drop(e->bits);
                out[w++] = (uint8_t)e->value;
                r.NeedFurthest(litBits);
                e = litTable + (r.Peek() & litMask);
                op = e->op;
            }
        }
        if (!WalkSubTables(r, litTable, e, op)) goto invalid;
        if (op == kOpLiteral) {
            r.Drop(e->bits);
            out[w++] = (uint8_t)e->value;
            continue;
        }
        if (__builtin_expect(op == kOpEndOfBlock, 0)) {
            r.Drop(e->bits);
            result = kCodesEnd;
            break;
        }
        // A length: op extra bits follow its base. A 32-bit word holds at
        // least 24 bits here, and the entry's bits (one table level, at most
        // litBits, 10) and Deflate64's 16 extra bits may not fit: then the
        // code's bits are dropped and the word refilled before the extra bits.
        uint32_t length;
        if (kWordBits == 32 && r.avail < e->bits + op) {
            r.Drop(e->bits);
            r.Refill();
            length = e->value + r.TakeExtra(0, op);
        } else {
            length = e->value + r.TakeExtra(e->bits, op);
        }

        // The distance code and its extra bits take up to kMaxDistanceBits:
        // a refill here, and with a 32-bit word another one before the extra
        // bits, after which they fit: the entry's bits are those of one table
        // level, at most distBits (8), and 8 + 14 is below 24.
        if (kWordBits == 32 || r.avail < kMaxDistanceBits) r.Refill();
        r.Need(distBits);
        e = distTable + (r.Peek() & distMask);
        op = e->op;
        if (!WalkSubTables(r, distTable, e, op)) goto invalid;
        if (kWordBits == 32 && r.avail < e->bits + op) r.Refill();
        uint32_t distance = e->value + r.TakeExtra(e->bits, op);
        if (__builtin_expect(noHistory, 0) && distance > w) {
            ClearHistory(state);
            noHistory = false;
        }
        CopyMatch(out + w, distance, length);
        w += length;
    }
    wRef = w;
    return result;
invalid:
    wRef = w;
    return kCodesInvalid;
}

// The test switch of InflateUseDirectReads (inflate_internal.h).
// Zero-initialised, so that it costs the stub no data section of its own.
static int32_t checkedReadsOnly = 0;

void InflateUseDirectReads(int32_t on) { checkedReadsOnly = !on; }

// On entry the state holds the bit buffer and windowPos, ctx the input source;
// litTable is not empty, distTable may be (litBits, distBits are the widths
// BuildHuftTable returned). Literals and matches go into the window, which is
// flushed whenever it is full. Returns at the end-of-block code with the bit
// buffer, windowPos and the input source stored; on any other result the
// entry is over and what is stored does not matter.
//
// Symbols go through the direct reader while the chunk holds kDirectMargin
// bytes beyond its look-ahead, and through the checked one otherwise (one
// symbol at a time, since a refill of the chunk may come with it).
SFX_HOT int32_t DecodeHuffmanData(InflateState* state, const HuftEntry* litTable, const HuftEntry* distTable,
                          int32_t litBits, int32_t distBits) {
    // A block without distance codes decodes any distance as invalid: its
    // length codes are bad data.
    static const HuftEntry noDistanceCodes[1] = {{kOpInvalid, 0, 0}};
    if (!distTable) {
        distTable = noDistanceCodes;
        distBits = 0;
    }
    // The direct reader's accounting relies on distBits <= litBits + 1 (see
    // DecodeDirect). Both block kinds choose their widths so; tables of other
    // widths would go through the checked reader.
    const bool useDirect = !checkedReadsOnly && distBits <= litBits + 1;
    const intptr_t margin = useDirect ? kDirectMargin : kInBufferSize + 1;
    CheckedReader checked;
    LoadBits(checked.b, state);
    checked.slot = &state->byteSlot;
    // Held in locals: the window's bytes may alias anything, so fields read
    // through state would be loaded again after every byte stored.
    uint8_t* const out = WindowOut(state);
    uint32_t w = state->windowPos;
    int32_t result;
    for (;;) {
        if (checked.b.end - checked.b.next >= margin) {
            DirectReader direct;
            direct.Begin(checked.b);
            result = DecodeDirect(direct, w, state, out, litTable, distTable, (uint32_t)litBits, (uint32_t)distBits);
            direct.Finish(checked.b);
            if (result != kNextSymbol) break;
            if (w >= kWindowSize) {
                result = FlushFullWindow(state, checked.b.next, &w);
                if (result != kCodesEnd) break;
                continue;
            }
        }
        result = DecodeCheckedSymbol(checked, w, state, litTable, distTable, (uint32_t)litBits, (uint32_t)distBits);
        if (result != kNextSymbol) break;
    }
    StoreBits(checked.b, state);
    state->windowPos = w;
    return result;
}

// ---------------------------------------------------------------------------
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
    uint8_t* const out = WindowOut(state);
    uint32_t w = state->windowPos;
    int32_t result = kBlockStopped;
    uint32_t field[2], length;

    DropBits(b, b.count & 7);     // LEN starts at the next byte boundary
    for (int32_t k = 0; k < 2; k++) {   // LEN, then NLEN, its complement
        if (!NeedBits(b, 16, slot) || ctx.cancelFlag) goto done;
        field[k] = b.buf & 0xFFFF;
        DropBits(b, 16);
    }
    length = field[0];
    if (field[1] != (length ^ 0xFFFF)) {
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
            __builtin_memcpy(out + w, b.next, run);
            b.next += run;
            w += run;
            length -= run;
        } else {
            if (!NeedBits(b, 8, slot)) goto done;
            out[w++] = (uint8_t)b.buf;
            DropBits(b, 8);
            length--;
        }
        if (w == kWindowSize) {
            int32_t flushed = FlushFullWindow(state, b.next, &w);
            if (flushed == kCodesWriteFailed) result = kBlockWriteFailed;
            if (flushed != kCodesEnd) goto done;
        }
    }
    result = kBlockOk;
done:
    StoreBits(b, state);
    state->windowPos = w;
    return result;
}

// Decodes the block's symbols with its two tables, then releases both.
static int32_t DecodeAndRelease(InflateState* state, HuftEntry* litTable, HuftEntry* distTable, int32_t litBits,
                                int32_t distBits) {
    int32_t r = CodesResult(DecodeHuffmanData(state, litTable, distTable, litBits, distBits));
    FreeHuftTable(litTable);
    FreeHuftTable(distTable);
    return r;
}

// The fixed code's tables, built by the first fixed block of the run and
// kept: every fixed block uses the same ones. Its longest codes have the
// lookup widths, so each table is one level of 2^width entries.
//
// With -fdata-sections, mingw-w64 puts each zero-filled variable into a
// ".bss$name" section, which the PE linker stores in .data, on disk; named
// ".bss" they take no room in the file.
#if defined(_WIN32)
#define SFX_ZERO_FILLED __attribute__((section(".bss")))
#else
#define SFX_ZERO_FILLED
#endif
// Built for the mode of the entry (fixedBuiltFor: its history size, 0 before
// the first), again when an entry of the other mode comes.
// Natively one set per thread (base/context.h).
static SFX_PER_THREAD HuftEntry fixedLitTable[1 << kFixedLitBits] SFX_ZERO_FILLED;
static SFX_PER_THREAD HuftEntry fixedDistTable[1 << kFixedDistBits] SFX_ZERO_FILLED;
static SFX_PER_THREAD uint32_t fixedBuiltFor SFX_ZERO_FILLED;

// The length symbols and the number of distance codes of the entry's mode.
static const LengthCodes* LengthsOf(const InflateState* state) {
    return IsDeflate64(state) ? &kLength64 : &kLengthCodes;
}
static uint32_t DistanceCodes(const InflateState* state) { return IsDeflate64(state) ? kMaxDist64Codes : kMaxDistCodes; }

static int32_t BuildFixedTables(const InflateState* state) {
    fixedBuiltFor = 0;
    uint8_t lengths[kFixedLitLenCodes];
    uint32_t i = 0;
    for (; i < 144; i++) lengths[i] = 8;
    for (; i < 256; i++) lengths[i] = 9;
    for (; i < 280; i++) lengths[i] = 7;
    for (; i < kFixedLitLenCodes; i++) lengths[i] = 8;
    HuftEntry* table;
    int32_t bits = kFixedLitBits;
    const LengthCodes* codes = LengthsOf(state);
    int32_t r = BuildHuftTableIn(lengths, kFixedLitLenCodes, 257, codes->base, codes->extra, &table, &bits, fixedLitTable,
                                 1 << kFixedLitBits);
    if (r != kBuildComplete) return r;

    // Deflate's 30 codes of 5 bits leave two patterns free: distance codes 30
    // and 31, which decode as invalid. Deflate64 uses all 32.
    for (i = 0; i < kMaxDist64Codes; i++) lengths[i] = 5;
    bits = kFixedDistBits;
    r = BuildHuftTableIn(lengths, DistanceCodes(state), 0, kDistBase, kDistExtra, &table, &bits, fixedDistTable,
                         1 << kFixedDistBits);
    if (r > kBuildIncomplete) return r;
    fixedBuiltFor = state->historySize;
    return kBuildComplete;
}

int32_t DecodeFixedBlock(InflateState* state) {
    if (fixedBuiltFor != state->historySize) {
        int32_t r = BuildFixedTables(state);
        if (r != kBuildComplete) return r;
    }
    return CodesResult(DecodeHuffmanData(state, fixedLitTable, fixedDistTable, kFixedLitBits, kFixedDistBits));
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
    result = BuildHuftTable(clLengths, kCodeLengthCodes, kCodeLengthCodes, 0, 0, &clTable, &clBits);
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
    uint8_t lengths[kMaxLitLenCodes + kMaxDist64Codes];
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
    if (litCount > kMaxLitLenCodes || distCount > DistanceCodes(state)) return kBlockBadData;

    int32_t r = ReadCodeLengths(state, lengths, litCount + distCount);
    if (r != kBlockOk) return r;

    HuftEntry* litTable;
    HuftEntry* distTable;
    int32_t litBits = kDynamicLitBits;
    const LengthCodes* codes = LengthsOf(state);
    r = BuildHuftTable(lengths, litCount, 257, codes->base, codes->extra, &litTable, &litBits);
    if (r == kBuildComplete && !litTable) return kBlockBadData;          // not even an end code
    if (r != kBuildComplete) {
        FreeHuftTable(litTable);
        return r == kBuildIncomplete ? kBlockBadData : r;
    }
    // No distance code at all is allowed: the block then holds only literals.
    // The distance width stays within one bit of the literal/length width,
    // which the look-ahead reader needs (see DecodeHuffmanData).
    int32_t distBits = litBits + 1 < kDynamicDistBits ? litBits + 1 : kDynamicDistBits;
    r = BuildHuftTable(lengths + litCount, distCount, 0, kDistBase, kDistExtra, &distTable, &distBits);
    if (r != kBuildComplete) {
        FreeHuftTable(distTable);
        FreeHuftTable(litTable);
        return r;
    }
    return DecodeAndRelease(state, litTable, distTable, litBits, distBits);
}

int32_t DecodeBlock(InflateState* state, int32_t* isLast) {
    uint16_t* const slot = &state->byteSlot;
    Bits b;
    LoadBits(b, state);
    // BFINAL and BTYPE in one request: it takes the bytes that the two would.
    if (!NeedBits(b, 3, slot) || ctx.cancelFlag) {
        StoreBits(b, state);
        return kBlockStopped;
    }
    *isLast = (int32_t)(b.buf & 1);
    uint32_t type = (b.buf >> 1) & 3;
    DropBits(b, 3);
    StoreBits(b, state);
    switch (type) {
    case 0: return DecodeStoredBlock(state);
    case 1: return DecodeFixedBlock(state);
    case 2: return DecodeDynamicBlock(state);
    default: return kBlockBadCode;   // reserved block type
    }
}

int32_t InflateEntry(int32_t deflate64) {
    InflateState* state = (InflateState*)OsAlloc(sizeof(InflateState));
    if (!state) return 0;
    uint8_t* window = (uint8_t*)OsAlloc(deflate64 ? kWindow64Buffer : kWindowBuffer);
    if (!window) {
        OsFree(state);
        return 0;
    }
    // The buffer is written before it is read, but for the history, which a
    // distance reaching before the entry's first byte reads: ClearHistory.
    state->window = window;
    state->historySize = deflate64 ? kWindow64Size : kWindowSize;
    state->historyReady = 0;
    state->windowPos = 0;
    state->bitBuf = 0;
    state->bitCount = 0;
    state->byteSlot = 0;

    int32_t ok = 0;
    for (;;) {
        if (ctx.cancelFlag) break;
        int32_t isLast = 0;
        if (DecodeBlock(state, &isLast) != kBlockOk) break;
        if (ctx.cancelFlag) break;
        if (isLast) {
            // The whole bytes left in the bit buffer lie behind the stream:
            // given back, inDelivered ends where the entry's data does.
            ctx.inDelivered -= (int32_t)(state->bitCount >> 3);
            ok = FlushWindow(state, state->windowPos);
            break;
        }
    }
    OsFree(window);
    OsFree(state);
    return ok;
}
