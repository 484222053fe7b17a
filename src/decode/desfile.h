// Decryptor of the encrypted-file format:
//   0        50     header ("Velumor encrypted file." and NULs); not examined
//   50       8n     DES blocks, each decrypted alone
//   50+8n    0..7   trailing bytes, ignored
// The plaintext is blocks 1..n-1 whole and the first c bytes of block n, c
// being the last byte of decrypted block n.
#ifndef SFX_DECODE_DESFILE_H
#define SFX_DECODE_DESFILE_H

#include <stdint.h>

#include "os/os.h"
#include "zip/sfxlayout.h"

extern const char kDesFileHeaderText[]; // "Velumor encrypted file."

// Tells whether a byte is the lead byte of a double-byte character in the
// code page the text is in (the decryptor passes OsIsLeadByte).
typedef int32_t (*DesLeadByteTest)(uint8_t byte);

// The DES key of a password: its first 8 bytes, NUL-completed, cut before a
// double-byte character that would not fit whole (isLead; null for UTF-8,
// whose first 8 bytes are taken as they are). Whoever writes encrypted files
// must derive the key exactly so.
void DesPasswordKey(const char* password, uint8_t key[8], DesLeadByteTest isLead);

class DesFileDecryptor {
public:
    // utf8Password: the password's bytes are UTF-8 (this program's builder
    // keys with them), not ANSI text.
    explicit DesFileDecryptor(const char* password, int32_t utf8Password = 0);
    ~DesFileDecryptor();
    int32_t DecryptFile(const char* inputPath, const char* outputPath);
    // Decrypts `length` bytes of in from its position (a file of the format,
    // or its first bytes when it is longer) into out at its position; 1 when
    // every read and write succeeded.
    int32_t Decrypt(OsFile in, int32_t length, OsFile out);

    uint8_t key[10];             // first 8 password bytes, then NULs; bytes 8 and 9 always 0
    uint8_t* schedule;           // 129-byte DES schedule; only while Decrypt runs
    uint8_t header[kDesFileHeaderSize]; // header image of the format
};

#endif
