#include "base/text.h"

int32_t TextLength(const char* s) {
    int32_t n = 0;
    while (s[n]) n++;
    return n;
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
