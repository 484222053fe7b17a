// The names of a set's volumes: the pattern that finds them and the name the
// builder gives each (mksfx checks its names against the same rule).
#include "base/text.h"
#include "container/container.h"

const char* LastPathComponent(const char* path) {
    const char* last = path;
    for (const char* p = path; *p; p++)
        if (*p == '\\') last = p + 1;
    return last;
}

char* StripLastComponent(char* path) {
    char* cut = 0;
    for (char* p = path; *p; p++)
        if (*p == '\\') cut = p;
    if (cut) *cut = 0;
    return path;
}

int32_t VolumePattern(const char* name, char* pattern) {
    int32_t len = TextLength(name);
    if (len <= 4 || len >= kPathSize) return 0;
    // The first min(L-4, 4) bytes and the last 4, each cut back to whole
    // characters: a pattern cut inside a UTF-8 character matches no name.
    int32_t head = len - 4 < 4 ? len - 4 : 4, tail = len - 4, k = 0;
    while (head > 0 && ((uint8_t)name[head] & 0xC0) == 0x80) head--;
    while (tail > head && ((uint8_t)name[tail] & 0xC0) == 0x80) tail--;
    for (int32_t i = 0; i < head; i++) pattern[k++] = name[i];
    pattern[k++] = '*';
    for (int32_t i = tail; i < len; i++) pattern[k++] = name[i];
    pattern[k] = 0;
    return 1;
}

void ExpectedVolumeName(const char* first, int32_t number, char* out) {
    int32_t len = TextLength(first);
    out[0] = 0;
    if (len <= 4 || len + 12 >= kPathSize) return;
    TextCopy(out, first, len - 4 + 1);
    char suffix[16];
    TextFormatNumber(suffix, sizeof suffix, "-%d", number);
    TextAppend(out, suffix, kPathSize);
    TextAppend(out, first + len - 4, kPathSize);
}
