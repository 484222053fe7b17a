// The password checks of encrypted entries: the traditional cipher's keys
// set from the password, then its 12-byte encryption header decrypted
// (base/cipher.h); or the AES keys derived from the password and the entry's
// salt, whose 2-byte verifier must match the one behind the salt (base/aes.h).
#include "base/aes.h"
#include "base/cipher.h"
#include "base/text.h"
#include "container/container.h"
#include "extract/extract.h"

// One form of the password against the header; strength 0: traditional.
static int32_t FitsWith(const char* password, const uint8_t* header, int32_t strength, uint32_t crc, uint32_t alt) {
    if (strength) {
        uint8_t verifier[kZipAesVerifierSize];
        ZipAesBegin(&ctx.aes, strength, (const uint8_t*)password, TextLength(password), header, verifier);
        const uint8_t* stored = header + ZipAesSaltSize(strength);
        return verifier[0] == stored[0] && verifier[1] == stored[1];
    }
    SetKeys(&ctx.keys, password);
    // The caller's header stays as read, so the check can be repeated.
    uint8_t plain = 0;
    for (int i = 0; i < 12; i++) {
        plain = (uint8_t)(header[i] ^ KeyStreamByte(&ctx.keys));
        UpdateKeys(&ctx.keys, plain);
    }
    return plain == (uint8_t)(crc >> 24) || plain == (uint8_t)(alt >> 24);
}

// The keys stay as the form that fits left them, ready for the data.
static int32_t TryForms(const uint8_t* header, int32_t strength, uint32_t crc, uint32_t alt, int32_t* form) {
    char text[kEntryPasswordChars + 1];
    int32_t fits = 0;
    for (; !fits && PasswordForm(ctx.entryPassword, *form, text, sizeof text); ++*form)
        fits = FitsWith(text, header, strength, crc, alt);
    TextWipe(text, sizeof text);
    if (!fits && strength) TextWipe(&ctx.aes, sizeof ctx.aes);
    return fits;
}

int32_t CheckEncryptionHeader(const uint8_t header[12], uint32_t crc, uint32_t alt, int32_t* form) {
    return TryForms(header, 0, crc, alt, form);
}

int32_t CheckAesVerifier(const uint8_t* header, int32_t strength, int32_t* form) {
    return TryForms(header, strength, 0, 0, form);
}
