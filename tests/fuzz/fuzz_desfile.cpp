// The decryptor of encrypted files as the unwrapping of an encrypted archive
// body uses it: a stretch of a volume decrypted into a temporary file, with
// an optional injected failure of one OS call or one allocation.
//
// Input: byte 0 = fault (0 none; 1..127 the n-th OS call fails; 128..255 the
// (n-127)-th allocation fails); bytes 1..8 the password (up to its first
// NUL); byte 9 = how many bytes at the end of the file lie beyond the stretch
// (as a signature does behind a body); the rest is the file.
//
// Checks: a success yields exactly the plaintext the format defines for the
// stretch (checked against an independent DES, when built with OpenSSL); a
// failure happens only where a fault was injected; the input is never
// changed, and the temporary file never has a name on disk.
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
    std::string file((const char*)data + 10, size - 10);
    size_t beyond = data[9] < file.size() ? data[9] : file.size();
    const int32_t length = (int32_t)(file.size() - beyond);

    FuzzBegin();
    const std::string& root = FuzzRoot();
    FuzzWrite(root + "/vol.exe", (const uint8_t*)file.data(), file.size());

    if (fault >= 128) OsPosixFailAllocAt(fault - 127);
    else if (fault) OsPosixFailAt(fault);
    int32_t r = 0;
    std::string plain;
    bool named = false;
    OsFile in = OsOpenRead("vol.exe");
    OsFile out = in >= 0 ? OsCreateTemporary("temp1.fxe") : -1;
    if (out >= 0) {
        {
            DesFileDecryptor decryptor(password.c_str());
            r = decryptor.Decrypt(in, length, out);
        }
        struct stat st;
        named = stat((root + "/temp1.fxe").c_str(), &st) == 0;
        // Read back through the handle, as the reader of the body does; a
        // failed seek or read there is a failure too.
        char buf[4096];
        int32_t n = r == 1 && OsSeek(out, 0, kOsSeekSet) == 0 ? 0 : -1;
        while (n >= 0 && (n = OsRead(out, buf, sizeof buf)) > 0) plain.append(buf, (size_t)n);
        if (n < 0) r = 0;
    }
    OsClose(out);
    OsClose(in);
    bool faulted = fault >= 128 ? false : fault != 0 && OsPosixCalls() >= fault;
    OsPosixFailAt(0);
    OsPosixFailAllocAt(0);

    bool exists = false, left = false;
    std::string now = FuzzRead(root + "/vol.exe", &exists);
    FuzzRead(root + "/temp1.fxe", &left);
    FuzzEnd(kTarget);

    if (fault < 128 && !faulted && r != 1) FuzzFail(kTarget, "decryption failed without a fault");
    if (r == 1 && plain != Expected(password, file.substr(0, (size_t)length)))
        FuzzFail(kTarget, "plaintext differs from the reference");
    if (!exists || now != file) FuzzFail(kTarget, "the decryption changed its input");
    if (named || left) FuzzFail(kTarget, "the temporary file has a name on disk");
    return 0;
}
