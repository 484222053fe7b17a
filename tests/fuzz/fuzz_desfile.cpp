// The decryptor of encrypted files, in place, as the unwrapping of an
// encrypted archive body uses it, with an optional injected failure of one OS
// call or one allocation.
//
// Input: byte 0 = fault (0 none; 1..127 the n-th OS call fails; 128..255 the
// (n-127)-th allocation fails); bytes 1..8 the password (up to its first
// NUL); byte 9 bit 0 = the file is "C:\out\a.b\body" instead of "temp1.fxe";
// the rest is the file.
//
// Checks: a success leaves exactly the plaintext the format defines (checked
// against an independent DES, when built with OpenSSL) and no intermediate
// file; a failure leaves no intermediate file, and the input as it was unless
// the final rename failed.
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "base/context.h"
#include "decode/desfile.h"
#include "fuzz/harness.h"
#include "os/os.h"
#include "os/os_posix_testing.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

namespace {

const char* const kTarget = "fuzz_desfile";

// The plaintext of the format: the blocks behind the 50-byte header, each
// decrypted alone; the last one cut to the count in its last byte (nothing of
// it when the count is above 8).
std::string Expected(const std::string& password, const std::string& file) {
    DES_cblock key;
    memset(key, 0, sizeof key);
    for (size_t i = 0; i < 8 && i < password.size(); i++) key[i] = (uint8_t)password[i];
    DES_key_schedule ks;
    DES_set_key_unchecked(&key, &ks);
    std::string out;
    if (file.size() < (size_t)kDesFileHeaderSize) return out;
    size_t blocks = (file.size() - kDesFileHeaderSize) / 8;
    for (size_t b = 0; b < blocks; b++) {
        DES_cblock in, plain;
        memcpy(in, file.data() + kDesFileHeaderSize + 8 * b, 8);
        DES_ecb_encrypt(&in, &plain, &ks, DES_DECRYPT);
        if (b + 1 < blocks) out.append((const char*)plain, 8);
        else if (plain[7] <= 8) out.append((const char*)plain, plain[7]);
    }
    return out;
}

}  // namespace

int FuzzDesFile(const uint8_t* data, size_t size) {
    if (size < 10) return 0;
    uint8_t fault = data[0];
    std::string password((const char*)data + 1, strnlen((const char*)data + 1, 8));
    bool inFolder = data[9] & 1;
    std::string file((const char*)data + 10, size - 10);

    FuzzBegin();
    const std::string& root = FuzzRoot();
    const char* path = inFolder ? "C:\\out\\a.b\\body" : "temp1.fxe";
    std::string posixPath = inFolder ? root + "/C/out/a.b/body" : root + "/temp1.fxe";
    std::string intermediate = inFolder ? root + "/C/out/a.b/body.fxe" : root + "/temp1.~~~";
    mkdir((root + "/C/out").c_str(), 0755);
    mkdir((root + "/C/out/a.b").c_str(), 0755);
    FuzzWrite(posixPath, (const uint8_t*)file.data(), file.size());

    if (fault >= 128) OsPosixFailAllocAt(fault - 127);
    else if (fault) OsPosixFailAt(fault);
    int32_t r;
    {
        DesFileDecryptor decryptor(password.c_str());
        r = decryptor.DecryptInPlace(path);
    }
    bool faulted = fault >= 128 ? false : fault != 0 && OsPosixCalls() >= fault;
    OsPosixFailAt(0);
    OsPosixFailAllocAt(0);

    bool exists = false, leftover = false;
    std::string now = FuzzRead(posixPath, &exists);
    FuzzRead(intermediate, &leftover);
    FuzzEnd(kTarget);

    if (fault < 128 && !faulted && r != 1) FuzzFail(kTarget, "decryption failed without a fault");
    if (r == 1) {
        if (!exists) FuzzFail(kTarget, "the file is gone after a success");
        if (now != Expected(password, file)) FuzzFail(kTarget, "plaintext differs from the reference");
        if (leftover) FuzzFail(kTarget, "intermediate file left after a success");
    } else {
        // The input is deleted before the plaintext is renamed into its place
        // (a rename cannot replace a file on Windows): a failed rename leaves
        // neither. Anything else that fails leaves the input as it was.
        if (exists ? now != file : !faulted) FuzzFail(kTarget, "a failed decryption changed its input");
        if (leftover) FuzzFail(kTarget, "intermediate file left after a failure");
    }
    return 0;
}
