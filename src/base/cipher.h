// The CRC-32 of the ZIP format (ZIP application note, 4.4.7) and the pure
// primitives of the traditional ZIP encryption built on its steps (6.1
// "Traditional PKWARE Decryption"): three 32-bit keys set from the password,
// a key-stream byte from key2 and a key update driven by every plain byte.
// The primitives touch only the keys passed in: the input source, the stored
// copy and the password check decrypt with them, mksfx encrypts with them,
// and every entry's CRC-32, written or checked, is Crc32Update's.
#ifndef SFX_BASE_CIPHER_H
#define SFX_BASE_CIPHER_H

#include <stdint.h>

// CRC-32, reflected, polynomial 0xEDB88320 (cipher.cpp). The tables are
// computed once by Crc32Prepare, before any other use: by the C runtime's
// start-up in programs that have one, by the entry of the stub.
extern uint32_t Crc32Table[256];
void Crc32Prepare();
static inline uint32_t Crc32Step(uint32_t crc, uint8_t b) {
    return Crc32Table[(crc ^ b) & 0xFF] ^ (crc >> 8);
}

// Folds count bytes into a running CRC-32 (kept uninverted between calls).
uint32_t Crc32Update(uint32_t crc, const uint8_t* bytes, int32_t count);

struct CipherKeys {
    uint32_t key0, key1, key2;
};

static inline void UpdateKeys(CipherKeys* k, uint8_t plain) {
    k->key0 = Crc32Step(k->key0, plain);
    k->key1 = (k->key1 + (k->key0 & 0xFF)) * 134775813u + 1;
    k->key2 = Crc32Step(k->key2, (uint8_t)(k->key1 >> 24));
}

static inline uint8_t KeyStreamByte(const CipherKeys* k) {
    // Only the low 16 bits of key2 matter; t * (t ^ 1) is taken modulo 2^16.
    uint32_t t = (k->key2 | 2) & 0xFFFF;
    return (uint8_t)(((t * (t ^ 1)) & 0xFFFF) >> 8);
}

// The keys of a password: the three initial values (ZIP application note,
// 6.1.5), then updated with each byte of the NUL-terminated password.
static inline void SetKeys(CipherKeys* k, const char* password) {
    k->key0 = 0x12345678u;
    k->key1 = 0x23456789u;
    k->key2 = 0x34567890u;
    for (const char* p = password; *p; p++) UpdateKeys(k, (uint8_t)*p);
}

// Decrypts count bytes in place, each updating the keys with its plain value.
static inline void DecryptBytes(CipherKeys* k, uint8_t* bytes, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        uint8_t plain = (uint8_t)(bytes[i] ^ KeyStreamByte(k));
        UpdateKeys(k, plain);
        bytes[i] = plain;
    }
}

// Encrypts count bytes in place (the builder's side of DecryptBytes).
static inline void EncryptBytes(CipherKeys* k, uint8_t* bytes, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        uint8_t plain = bytes[i];
        bytes[i] = (uint8_t)(plain ^ KeyStreamByte(k));
        UpdateKeys(k, plain);
    }
}

#endif
