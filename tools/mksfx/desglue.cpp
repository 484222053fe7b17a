// The encrypted-body writer, when it is built in (desbody.cpp).
#include "mksfx.h"

#ifdef MKSFX_HAVE_DESBODY
#include "mksfx/desbody.h"
#endif

namespace mksfx {

bool HaveEncryptBody() {
#ifdef MKSFX_HAVE_DESBODY
    return true;
#else
    return false;
#endif
}

Bytes EncryptWholeBody(const Bytes& plain, const std::string& password) {
#ifdef MKSFX_HAVE_DESBODY
    Bytes out = EncryptBody(plain.data(), plain.size(), password.c_str());
    // The size the volume planning relies on: header, whole blocks, and a
    // last block that carries its own count of valid bytes.
    uint64_t expected = kDesHeaderLen + 8 * (plain.size() / 8 + 1);
    if (out.size() != expected)
        throw Error("internal: the encrypted body has " + std::to_string(out.size()) + " bytes, expected " +
                    std::to_string(expected));
    return out;
#else
    (void)plain;
    (void)password;
    throw Error("this mksfx was built without the encrypted-body writer");
#endif
}

}  // namespace mksfx
