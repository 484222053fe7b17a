// The password check of the traditional ZIP encryption: the keys set from the
// password, then the 12-byte encryption header decrypted (base/cipher.h).
#include "base/cipher.h"
#include "base/text.h"
#include "container/container.h"
#include "extract/extract.h"

static int32_t CheckHeaderWith(const char* password, const uint8_t header[12], uint32_t crc, uint32_t alt) {
    SetKeys(&ctx.keys, password);
    // The caller's header stays as read, so the check can be repeated.
    uint8_t plain = 0;
    for (int i = 0; i < 12; i++) {
        plain = (uint8_t)(header[i] ^ KeyStreamByte(&ctx.keys));
        UpdateKeys(&ctx.keys, plain);
    }
    return plain == (uint8_t)(crc >> 24) || plain == (uint8_t)(alt >> 24);
}

int32_t CheckEncryptionHeader(const uint8_t header[12], uint32_t crc, uint32_t alt, int32_t* form) {
    // The keys stay as the form that fits left them, ready for the data.
    char text[kEntryPasswordChars + 1];
    int32_t fits = 0;
    for (; !fits && PasswordForm(ctx.entryPassword, *form, text, sizeof text); ++*form)
        fits = CheckHeaderWith(text, header, crc, alt);
    TextWipe(text, sizeof text);
    return fits;
}
