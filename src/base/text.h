// Small text helpers over NUL-terminated 8-bit text (UTF-8) in fixed buffers.
// Every helper is bounded by the destination's capacity (bytes, NUL included)
// and always terminates what it writes. They replace wsprintfA/strcpy so that
// the core builds the same way in the stub and natively.
#ifndef SFX_BASE_TEXT_H
#define SFX_BASE_TEXT_H

#include <stdint.h>

int32_t TextLength(const char* s);
// 1 when the two texts are the same bytes.
int32_t TextSame(const char* a, const char* b);
// Copies at most cap-1 bytes; returns 1 when the whole text fitted.
int32_t TextCopy(char* dst, const char* src, int32_t cap);
// Appends to the text already in dst; returns 1 when the whole text fitted.
int32_t TextAppend(char* dst, const char* src, int32_t cap);
// Formats fmt with one argument: "%s" takes text, "%d"/"%ld" a number, "%c" a
// character (the low byte of number). Returns 1 when the result fitted whole.
int32_t TextFormat(char* dst, int32_t cap, const char* fmt, const char* text);
int32_t TextFormatNumber(char* dst, int32_t cap, const char* fmt, int32_t number);
// Overwrites size bytes with zeros, through volatile stores that the compiler
// keeps: for passwords and key material before their memory is given up.
void TextWipe(void* p, int32_t size);
// Decimal form of a signed number; returns its length. out holds at least 12 bytes.
int32_t TextDecimal(char* out, int32_t value);

// UTF-8, the form of all 8-bit text inside the program. TextUtf8Valid: 1 when
// s is well-formed UTF-8; *beyondAscii tells whether any byte is above 0x7F.
int32_t TextUtf8Valid(const char* s, int32_t* beyondAscii);
// The UTF-16 units the UTF-8 text s takes (the measure of the path limit).
int32_t TextUtf16Length(const char* s);

// 1 for a code point that changes how the text around it reads without
// showing itself: the bidirectional controls U+200E, U+200F, U+202A..U+202E
// and U+2066..U+2069, and the invisible U+200B..U+200D and U+FEFF. ("a<U+202E>
// fdp.exe" reads as "aexe.pdf".) Every name and text on the screen shows such
// a character as its code in kShownFormat ("<U+202E>", 8 characters); the
// file keeps its name as written.
int32_t TextIsHiddenFormat(uint32_t c);
#define kShownFormat "<U+%04X>"
enum { kShownFormatChars = 8 };

#endif
