// Writes Deflate streams field by field for the decoder's tests, so that a
// test can build exactly the damaged or unusual stream it needs.
//
// Packing (RFC 1951, section 3.1.1): bytes are filled from their low bit up.
// Data elements (header fields, extra bits, LEN/NLEN) go low bit first;
// Huffman codes go high bit first. Code lengths are turned into canonical
// codes exactly as section 3.2.2 describes.
#ifndef SFX_TESTS_UNIT_BITWRITER_H
#define SFX_TESTS_UNIT_BITWRITER_H

#include <stdint.h>

#include <string>
#include <vector>

class BitWriter {
public:
    // A data element of n bits, low bit first.
    BitWriter& Bits(uint32_t value, int n) {
        for (int i = 0; i < n; i++) Put((value >> i) & 1);
        return *this;
    }
    // A Huffman code of the given length, high bit first.
    BitWriter& Code(uint32_t code, int length) {
        for (int i = length - 1; i >= 0; i--) Put((code >> i) & 1);
        return *this;
    }
    // Block header: BFINAL, then BTYPE (0 stored, 1 fixed, 2 dynamic, 3 reserved).
    BitWriter& Header(bool last, int type) { return Bits(last ? 1 : 0, 1).Bits((uint32_t)type, 2); }
    BitWriter& Align() {
        while (bitCount_ != 0) Put(0);
        return *this;
    }
    // A whole stored block: header, padding, LEN, NLEN, the bytes.
    BitWriter& Stored(bool last, const std::string& data) {
        Header(last, 0).Align();
        Bits((uint32_t)data.size(), 16).Bits((uint32_t)data.size() ^ 0xFFFF, 16);
        for (unsigned char c : data) Bits(c, 8);
        return *this;
    }

    // Fixed code (section 3.2.6).
    BitWriter& FixedSymbol(int symbol) {
        if (symbol < 144) return Code(0x30 + symbol, 8);
        if (symbol < 256) return Code(0x190 + symbol - 144, 9);
        if (symbol < 280) return Code(symbol - 256, 7);
        return Code(0xC0 + symbol - 280, 8);
    }
    BitWriter& FixedDistanceCode(int code) { return Code((uint32_t)code, 5); }
    // A match in a fixed block, lengths 3..258 and distances 1..32768.
    BitWriter& FixedMatch(int length, int distance) {
        int symbol, extraBits, extra;
        LengthSymbol(length, &symbol, &extraBits, &extra);
        FixedSymbol(symbol).Bits((uint32_t)extra, extraBits);
        DistanceCode(distance, &symbol, &extraBits, &extra);
        return FixedDistanceCode(symbol).Bits((uint32_t)extra, extraBits);
    }

    // A match in a fixed block of Deflate64: lengths 3..65538 (from 258 on
    // through symbol 285 and its 16 extra bits), distances 1..65536 (codes 30
    // and 31 beyond 32768).
    BitWriter& FixedMatch64(int length, int distance) {
        int symbol = 285, extraBits = 16, extra = length - 3;
        if (length < 258) LengthSymbol(length, &symbol, &extraBits, &extra);
        FixedSymbol(symbol).Bits((uint32_t)extra, extraBits);
        DistanceCode(distance, &symbol, &extraBits, &extra);
        return FixedDistanceCode(symbol).Bits((uint32_t)extra, extraBits);
    }

    std::string Finish() {
        std::string out(bytes_.begin(), bytes_.end());
        if (bitCount_) out.push_back((char)current_);
        return out;
    }

    // Length 3..258 -> symbol 257..285 with its extra bits.
    static void LengthSymbol(int length, int* symbol, int* extraBits, int* extra) {
        static const int base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const int bits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        int i = 28;
        while (base[i] > length) i--;   // 258 itself is symbol 285, not 284 with extra 31
        *symbol = 257 + i;
        *extraBits = bits[i];
        *extra = length - base[i];
    }
    // Distance 1..32768 -> code 0..29 with its extra bits (up to 65536: codes
    // 30 and 31 of Deflate64).
    static void DistanceCode(int distance, int* code, int* extraBits, int* extra) {
        int i = 0, base = 1;
        for (;;) {
            int bits = i < 4 ? 0 : i / 2 - 1;
            if (distance < base + (1 << bits)) {
                *code = i;
                *extraBits = bits;
                *extra = distance - base;
                return;
            }
            base += 1 << bits;
            i++;
        }
    }

private:
    void Put(uint32_t bit) {
        current_ |= (uint8_t)(bit << bitCount_);
        if (++bitCount_ == 8) {
            bytes_.push_back(current_);
            current_ = 0;
            bitCount_ = 0;
        }
    }
    std::vector<uint8_t> bytes_;
    uint8_t current_ = 0;
    int bitCount_ = 0;
};

// Canonical codes for a list of code lengths (RFC 1951, section 3.2.2);
// symbols of length 0 get no code. Over-subscribed lists give codes that
// overflow their length, which is what a test of bad input wants anyway.
inline std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
    int maxLength = 0;
    for (int l : lengths) maxLength = l > maxLength ? l : maxLength;
    std::vector<uint32_t> count(maxLength + 2, 0), next(maxLength + 2, 0), codes(lengths.size(), 0);
    for (int l : lengths)
        if (l) count[l]++;
    uint32_t code = 0;
    for (int bits = 1; bits <= maxLength; bits++) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    for (size_t n = 0; n < lengths.size(); n++)
        if (lengths[n]) codes[n] = next[lengths[n]]++;
    return codes;
}

// One symbol of the code-length alphabet: 0..15 a length, 16 repeat the
// previous (extra 0..3 -> 3..6 times), 17 zeros (0..7 -> 3..10), 18 zeros
// (0..127 -> 11..138).
struct CodeLengthSymbol {
    int symbol;
    int extra;
};

// The header of a dynamic block after BFINAL/BTYPE: HLIT, HDIST, HCLEN, the
// code-length code lengths (clLengths indexed by symbol 0..18, sent in the
// order of section 3.2.7 up to the last non-zero one, at least 4) and the
// code-length sequence itself. hlit and hdist are the raw 5-bit field values.
inline void DynamicHeader(BitWriter& w, int hlit, int hdist, const std::vector<int>& clLengths,
                          const std::vector<CodeLengthSymbol>& sequence) {
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int sent = 4;
    for (int i = 0; i < 19; i++)
        if (clLengths[order[i]]) sent = i + 1 > sent ? i + 1 : sent;
    w.Bits((uint32_t)hlit, 5).Bits((uint32_t)hdist, 5).Bits((uint32_t)(sent - 4), 4);
    for (int i = 0; i < sent; i++) w.Bits((uint32_t)clLengths[order[i]], 3);
    std::vector<uint32_t> codes = CanonicalCodes(clLengths);
    for (const CodeLengthSymbol& s : sequence) {
        w.Code(codes[s.symbol], clLengths[s.symbol]);
        if (s.symbol == 16) w.Bits((uint32_t)s.extra, 2);
        if (s.symbol == 17) w.Bits((uint32_t)s.extra, 3);
        if (s.symbol == 18) w.Bits((uint32_t)s.extra, 7);
    }
}

// A dynamic header for the given literal/length and distance lengths, each
// length sent as itself under a code-length code of sixteen 4-bit codes.
inline void DynamicHeaderFor(BitWriter& w, const std::vector<int>& litLengths, const std::vector<int>& distLengths) {
    std::vector<int> cl(19, 0);
    for (int i = 0; i < 16; i++) cl[i] = 4;      // 16 codes of 4 bits: a complete code
    std::vector<CodeLengthSymbol> seq;
    for (int l : litLengths) seq.push_back({l, 0});
    for (int l : distLengths) seq.push_back({l, 0});
    DynamicHeader(w, (int)litLengths.size() - 257, (int)distLengths.size() - 1, cl, seq);
}

#endif
