// Writer of the encrypted-file format that the self-extractor unwraps:
//   0        50     header: "Velumor encrypted file." and NULs
//   50       8n     DES blocks (direction-0 schedule, each block alone)
// The last block carries the number of its valid bytes in its last byte, so
// it holds the final size % 8 plaintext bytes (0..7), NULs, and that count.
// A body whose length is a multiple of 8 therefore ends with a block of count
// 0: the count byte sits inside the block, so a full block of plaintext could
// only end the file when its own last byte happened to be 8.
#ifndef MKSFX_DESBODY_H
#define MKSFX_DESBODY_H

#include <stddef.h>
#include <stdint.h>
#include <vector>

// The key is derived from the password by the extractor's own rule (its first
// 8 bytes; a double-byte character that would not fit whole is left out).
// Throws std::bad_alloc when the schedule cannot be allocated.
std::vector<uint8_t> EncryptBody(const uint8_t* plain, size_t size, const char* password);

#endif
