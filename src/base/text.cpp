#include "base/text.h"

int32_t TextLength(const char* s) {
    int32_t n = 0;
    while (s[n]) n++;
    return n;
}

int32_t TextSame(const char* a, const char* b) {
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}

int32_t TextCopy(char* dst, const char* src, int32_t cap) {
    if (cap <= 0) return 0;
    int32_t i = 0;
    while (i < cap - 1 && src[i]) {
        dst[i] = src[i];
        i++;
    }
    dst[i] = 0;
    return src[i] == 0;
}

int32_t TextAppend(char* dst, const char* src, int32_t cap) {
    int32_t n = TextLength(dst);
    if (n >= cap) return 0;
    return TextCopy(dst + n, src, cap - n);
}

void TextWipe(void* p, int32_t size) {
    volatile uint8_t* v = (volatile uint8_t*)p;
    while (size-- > 0) *v++ = 0;
}

int32_t TextDecimal(char* out, int32_t value) {
    char digits[12];
    int32_t n = 0, len = 0;
    // Work on the unsigned magnitude so that INT32_MIN prints correctly.
    uint32_t v = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    if (value < 0) out[len++] = '-';
    while (n) out[len++] = digits[--n];
    out[len] = 0;
    return len;
}

// One formatter for both argument kinds: the conversion is written from
// `text` (for %s) or from the decimal/character form of `number`.
static int32_t FormatOne(char* dst, int32_t cap, const char* fmt, const char* text, int32_t number) {
    if (cap <= 0) return 0;
    int32_t out = 0, ok = 1;
    char scratch[12];
    for (const char* p = fmt; *p; p++) {
        const char* piece = 0;
        char single[2] = {*p, 0};
        if (p[0] == '%' && p[1] == 's') {
            piece = text ? text : "";
            p++;
        } else if (p[0] == '%' && (p[1] == 'd' || (p[1] == 'l' && p[2] == 'd'))) {
            TextDecimal(scratch, number);
            piece = scratch;
            p += (p[1] == 'l') ? 2 : 1;
        } else if (p[0] == '%' && p[1] == 'c') {
            single[0] = (char)number;
            piece = single;
            p++;
        } else {
            piece = single;
        }
        for (; *piece; piece++) {
            if (out < cap - 1) dst[out++] = *piece;
            else ok = 0;
        }
    }
    dst[out] = 0;
    return ok;
}

int32_t TextFormat(char* dst, int32_t cap, const char* fmt, const char* text) {
    return FormatOne(dst, cap, fmt, text, 0);
}

int32_t TextFormatNumber(char* dst, int32_t cap, const char* fmt, int32_t number) {
    return FormatOne(dst, cap, fmt, 0, number);
}

int32_t TextUtf8Valid(const char* s, int32_t* beyondAscii) {
    *beyondAscii = 0;
    for (const uint8_t* p = (const uint8_t*)s; *p;) {
        uint8_t c = *p++;
        if (c < 0x80) continue;
        *beyondAscii = 1;
        // RFC 3629: C0, C1 and F5..FF never occur; E0, ED, F0 and F4 narrow
        // their second byte so that no overlong form, surrogate or code point
        // beyond U+10FFFF passes.
        int32_t more = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
        if (more < 0) return 0;
        uint8_t lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
        uint8_t hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
        if (*p < lo || *p > hi) return 0;
        for (p++; --more > 0; p++)
            if ((*p & 0xC0) != 0x80) return 0;
    }
    return 1;
}

int32_t TextUtf16Length(const char* s) {
    int32_t n = 0;
    // Every byte but a continuation byte starts a character; a four-byte
    // sequence is a surrogate pair, two units.
    for (const uint8_t* p = (const uint8_t*)s; *p; p++) n += (*p & 0xC0) != 0x80 ? (*p >= 0xF0 ? 2 : 1) : 0;
    return n;
}

int32_t TextIsHiddenFormat(uint32_t c) {
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
           c == 0xFEFF;
}
