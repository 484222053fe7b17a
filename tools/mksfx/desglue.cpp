// The DES-encrypted body of the archive: desbody.cpp writes it over the core's
// DES code; mksfx takes it from here.
#include "mksfx.h"

#include "mksfx/desbody.h"

namespace mksfx {

Bytes EncryptWholeBody(const Bytes& plain, const std::string& password) {
    Bytes out = EncryptBody(plain.data(), plain.size(), password.c_str());
    // The size the volume planning relies on: header, whole blocks, and a
    // last block that carries its own count of valid bytes.
    uint64_t expected = kDesFileHeaderSize + kDesBlockSize * (plain.size() / kDesBlockSize + 1);
    if (out.size() != expected)
        throw Error("internal: the encrypted body has " + std::to_string(out.size()) + " bytes, expected " +
                    std::to_string(expected));
    return out;
}

}  // namespace mksfx
