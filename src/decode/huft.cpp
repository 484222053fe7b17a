// Huffman lookup tables of the Deflate decoder: the canonical code of
// RFC 1951 (section 3.2.2) placed in multi-level tables, and their release.
#include "decode/inflate_internal.h"
#include "os/os.h"

enum { kMaxSymbols = kFixedLitLenCodes };

// Codes are assigned shortest first and, within a length, by symbol value
// (the canonical order). A table one level deeper is opened whenever a code
// is longer than the bits resolved so far plus the lookup width; it is made as
// narrow as the codes that will land in it allow. Since canonical codes fill
// each subtree before the next one starts, a sub-table opened for a prefix is
// complete before any code of another prefix is placed.
//
// All tables of a set lie in one block, each opened behind the ones before;
// so a sub-table lies behind the table that links to it, and its offset from
// that table is below the block's size. The codes are walked twice: the first
// pass only measures the block, the second fills it. (The first-level table
// has 2^l entries, since l is at most the longest length; when no code is
// longer, that table is the block and needs no measuring.)
//
// An incomplete set is completed with filler codes of the longest length,
// which decode to kOpInvalid; so every table entry is defined and a damaged
// stream can only ever meet an invalid code, never an unset entry.
int32_t BuildHuftTableIn(const uint8_t* lengths, uint32_t count, uint32_t simpleCount, const uint16_t* bases,
                         const uint8_t* extraBits, HuftEntry** table, int32_t* lookupBits, HuftEntry* storage,
                         uint32_t capacity) {
    *table = 0;
    if (count > kMaxSymbols) return kBuildOversubscribed;

    // Codes per length; lengths beyond 15 are no Deflate code.
    uint32_t perLength[kMaxCodeBits + 1];
    for (uint32_t k = 0; k <= kMaxCodeBits; k++) perLength[k] = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (lengths[i] > kMaxCodeBits) return kBuildOversubscribed;
        perLength[lengths[i]]++;
    }
    if (perLength[0] == count) {
        *lookupBits = 0;
        return kBuildComplete;
    }

    uint32_t kmin = 1, kmax = kMaxCodeBits;
    while (perLength[kmin] == 0) kmin++;
    while (perLength[kmax] == 0) kmax--;
    int32_t l = *lookupBits;
    if (l < (int32_t)kmin) l = (int32_t)kmin;
    if (l > (int32_t)kmax) l = (int32_t)kmax;
    *lookupBits = l;

    // Kraft test: unused is the number of unused codes of the current length.
    int32_t unused = 1 << kmin;
    for (uint32_t k = kmin; k < kmax; k++, unused <<= 1) {
        unused -= (int32_t)perLength[k];
        if (unused < 0) return kBuildOversubscribed;
    }
    unused -= (int32_t)perLength[kmax];
    if (unused < 0) return kBuildOversubscribed;
    perLength[kmax] += (uint32_t)unused;    // the filler codes

    // Symbols with a code, ordered by length, then by value.
    uint32_t offset[kMaxCodeBits + 2];
    offset[1] = 0;
    for (uint32_t k = 1; k < kmax; k++) offset[k + 1] = offset[k] + perLength[k];
    uint16_t symbols[kMaxSymbols];
    for (uint32_t i = 0; i < count; i++)
        if (lengths[i]) symbols[offset[lengths[i]]++] = (uint16_t)i;
    const uint32_t realCodes = offset[kmax];

    uint32_t size = 1u << l;               // entries of the block
    bool measuring = kmax > (uint32_t)l;
    HuftEntry* base = 0;
    for (;;) {
        if (!measuring) {
            // The tables of one level stand under distinct prefixes of the w
            // bits resolved above them and reach no further than 15 bits, so
            // together they hold at most 2^min(w + l, 15) entries. w grows by
            // l per level and stays below 15, so only the last level can
            // reach 2^15 and the others hold less than 2^15 together: the
            // block has fewer than 2^16 entries, and link offsets fit their
            // 16-bit value.
            base = storage ? storage : (HuftEntry*)OsAlloc(sizeof(HuftEntry) * size);
            if (!base || size > capacity || size > 0xFFFF) {
                if (!storage) OsFree(base);
                return kBuildNoMemory;
            }
        }
        uint32_t levelAt[kMaxCodeBits];        // index in the block of the table open at each level
        uint32_t sizeAt[kMaxCodeBits];         // and its entries
        uint32_t prefix[kMaxCodeBits + 1];     // code bits under which each level's table was opened
        uint32_t used = 0;                     // entries the tables opened so far take
        uint32_t currentAt = 0, currentSize = 0;
        int32_t h = -1;                        // level of the current table
        int32_t w = -l;                        // code bits resolved by the tables above the current one
        uint32_t code = 0;                     // the current code, bit-reversed
        uint32_t next = 0;                     // next entry of symbols
        prefix[0] = 0;

        for (uint32_t k = kmin; k <= kmax; k++) {
            for (uint32_t left = perLength[k]; left > 0; left--) {
                while ((int32_t)k > w + l) {
                    h++;
                    w += l;
                    uint32_t widest = kmax - (uint32_t)w;
                    if (widest > (uint32_t)l) widest = (uint32_t)l;
                    // Widen while the codes still to come leave room at this
                    // width. A code more than one level deeper than this table
                    // (the first code under a new prefix may be) gets a
                    // full-width table here and its own below: a table wider
                    // than the lookup width would be indexed with bits that
                    // the link entries placed in it do not cover, leaving
                    // entries unset.
                    uint32_t j = k - (uint32_t)w;
                    if (j > widest) j = widest;
                    uint32_t room = 1u << j;
                    if (j == k - (uint32_t)w && room > left) {
                        room -= left;
                        uint32_t len = k;
                        while (j < widest) {
                            j++;
                            if (j == widest) break;
                            room <<= 1;
                            len++;
                            if (room <= perLength[len]) break;
                            room -= perLength[len];
                        }
                    }
                    currentAt = used;
                    currentSize = 1u << j;
                    used += currentSize;
                    levelAt[h] = currentAt;
                    sizeAt[h] = currentSize;
                    prefix[h] = code;
                    if (h > 0 && !measuring) {
                        HuftEntry link;
                        link.op = (uint8_t)(kOpLinkBase + j);
                        link.bits = (uint8_t)l;
                        link.value = (uint16_t)(currentAt - levelAt[h - 1]);
                        base[levelAt[h - 1] + (code >> (w - l))] = link;
                    }
                }

                if (!measuring) {
                    // Built whole before it is stored, so that each store is one word.
                    uint32_t op = kOpInvalid, value = 0;
                    if (next < realCodes) {
                        uint32_t symbol = symbols[next++];
                        if (symbol < simpleCount) {
                            op = symbol < 256 ? kOpLiteral : kOpEndOfBlock;
                            value = symbol;
                        } else {
                            op = extraBits[symbol - simpleCount];
                            value = bases[symbol - simpleCount];
                        }
                    }
                    HuftEntry entry;
                    entry.op = (uint8_t)op;
                    entry.bits = (uint8_t)(k - (uint32_t)w);
                    entry.value = (uint16_t)value;
                    uint32_t word;
                    __builtin_memcpy(&word, &entry, sizeof word);

                    // The entry stands at every index whose low bits are the code's.
                    HuftEntry* current = base + currentAt;
                    uint32_t step = 1u << (k - (uint32_t)w);
                    for (uint32_t i = code >> w; i < currentSize; i += step)
                        __builtin_memcpy(current + i, &word, sizeof word);
                }

                // Next code: increment in reversed bit order, i.e. clear the
                // trailing ones of the reversed code (its high set bits) and
                // set the highest zero below them. After the last code it is 0.
                uint32_t zeros = code ^ ((1u << k) - 1);
                uint32_t bit = zeros ? 1u << (31 - __builtin_clz(zeros)) : 0;
                code = bit ? (code & (bit - 1)) | bit : 0;

                // Back up over the tables that are now full.
                while ((code & ((1u << w) - 1)) != prefix[h]) {
                    h--;
                    w -= l;
                    currentAt = levelAt[h];
                    currentSize = sizeAt[h];
                }
            }
        }
        if (!measuring) break;
        size = used;
        measuring = false;
    }
    *table = base;
    return (unused != 0 && kmax != 1) ? kBuildIncomplete : kBuildComplete;
}
