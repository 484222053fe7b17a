// AES (FIPS 197), the forward cipher only, and the AES encryption of ZIP
// entries as WinZip defines it (AE-1 and AE-2, ZIP application note 7.2 and
// the WinZip "AES Encryption Information" document): keys derived by
// PBKDF2-HMAC-SHA1 with 1,000 iterations from the password and a salt, a
// 2-byte password verifier, AES in counter mode and a 10-byte HMAC-SHA1
// authentication code over the encrypted data. Counter mode needs only the
// forward cipher, for decryption as for encryption.
#ifndef SFX_BASE_AES_H
#define SFX_BASE_AES_H

#include <stdint.h>
#include "base/sha1.h"

enum { kAesBlockSize = 16, kAesMaxRounds = 14 };

// Whether the extraction reads AES entries: a build that defines
// SFX_WITHOUT_AES refuses them by name and carries none of this code.
#ifdef SFX_WITHOUT_AES
enum { kAesRead = 0 };
#else
enum { kAesRead = 1 };
#endif

struct AesKey {
    uint32_t roundKeys[4 * (kAesMaxRounds + 1)];  // little-endian columns
    int32_t rounds;                               // 10, 12 or 14
};

// keyBytes is 16, 24 or 32.
void AesSetKey(AesKey* k, const uint8_t* key, int32_t keyBytes);
void AesEncryptBlock(const AesKey* k, const uint8_t in[kAesBlockSize], uint8_t out[kAesBlockSize]);

// The entry's layout: salt, verifier, encrypted data, authentication code;
// the compressed size of the entry counts all four.
enum {
    kZipAesVerifierSize = 2,
    kZipAesMacSize = 10,
    kZipAesIterations = 1000,
    kZipAesMaxSaltSize = 16,
    // The most data bytes an AES entry may have in the extraction, whose
    // sums over them and the code stay in signed 32 bits.
    kZipAesDataBound = 0x7FFFFFFF - kZipAesMaxSaltSize - kZipAesVerifierSize - kZipAesMacSize
};

// Strength 1, 2, 3 of the 0x9901 field: AES-128, -192, -256. Salt size
// (half the key size), 0 for any other strength.
int32_t ZipAesSaltSize(int32_t strength);

struct ZipAesState {
    AesKey key;
    HmacSha1 mac;
    uint8_t counter[kAesBlockSize];   // little-endian block counter, from 1
    uint8_t stream[kAesBlockSize];    // key stream of the current block
    int32_t used;                     // bytes of stream already used (16: none left)
};

// Derives the keys; writes the password verifier the derivation gives, to be
// compared with the one stored after the salt.
void ZipAesBegin(ZipAesState* s, int32_t strength, const uint8_t* password, int32_t passwordLength,
                 const uint8_t* salt, uint8_t verifier[kZipAesVerifierSize]);
// The authentication code covers the encrypted bytes: taken before
// decryption, after encryption.
void ZipAesDecrypt(ZipAesState* s, uint8_t* bytes, int32_t count);
void ZipAesEncrypt(ZipAesState* s, uint8_t* bytes, int32_t count);
// The first 10 bytes of the HMAC-SHA1; the state is wiped.
void ZipAesFinish(ZipAesState* s, uint8_t mac[kZipAesMacSize]);

#endif
