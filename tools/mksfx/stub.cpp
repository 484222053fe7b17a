// The stub image: the file given with --stub, the one embedded at build time,
// or the sfxstub.exe beside this program or in its installed place; and the
// checks that make it usable as the head of every volume.
#include "mksfx.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <sys/stat.h>

// Written by the build from the stub file (embed_stub.cmake); size 0 when
// the stub was not there when this program was built.
extern const unsigned char mksfx_embedded_stub[];
extern const unsigned long mksfx_embedded_stub_size;

namespace mksfx {

namespace {

std::string SelfDir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    std::string p(buf, static_cast<size_t>(n));
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "" : p.substr(0, slash);
}

}  // namespace

Bytes LoadStub(const std::string& explicitPath, const char* /*argv0*/) {
    Bytes stub;
    std::string where;
    if (!explicitPath.empty()) {
        stub = ReadWholeFile(explicitPath);
        where = explicitPath;
    } else if (mksfx_embedded_stub_size > 0) {
        stub.assign(mksfx_embedded_stub, mksfx_embedded_stub + mksfx_embedded_stub_size);
        where = "the built-in stub";
    } else {
        // Beside this program as in the build tree, or where the install puts
        // it relative to the bin folder.
        std::string self = SelfDir();
        for (const char* place : {"/sfxstub.exe", "/../" MKSFX_INSTALLED_STUB}) {
            struct stat st;
            if (!self.empty() && stat((self + place).c_str(), &st) == 0) {
                where = self + place;
                break;
            }
        }
        if (where.empty())
            throw Error("no stub: this mksfx was built without the Windows stub and finds no sfxstub.exe "
                        "beside itself or in ../" MKSFX_INSTALLED_STUB "; give one with --stub FILE");
        stub = ReadWholeFile(where);
    }
    CheckStub(stub, where);
    return stub;
}

// Every volume carries its stamp (kStampNumberOffset..kStampEnd - 1: number, more, set identity), inside the stub's header area
// behind the section table; the stub must leave those bytes to us. The
// extractor takes the first marker in the file as the end of the stub, so the
// stub must not hold the marker itself.
void CheckStub(const Bytes& s, const std::string& where) {
    auto bad = [&](const std::string& why) { throw Error("unusable stub " + where + ": " + why); };
    if (s.size() < 1024 || s[0] != 'M' || s[1] != 'Z') bad("not a Windows executable (no MZ header)");
    uint32_t pe = Get32(&s[kPeOffsetField]);
    if (pe > s.size() - 24 || Get32(&s[pe]) != 0x00004550) bad("no PE header");
    uint32_t sections = Get16(&s[pe + kCoffSections]), optional = Get16(&s[pe + kCoffOptionalLen]);
    uint64_t tableEnd = pe + kPeSignatureLen + kCoffLen + optional + uint64_t(kSectionLen) * sections;
    const std::string stampBytes = std::to_string(kStampNumberOffset) + ".." + std::to_string(kStampEnd - 1);
    if (tableEnd > kStampNumberOffset)
        bad("its section table ends at offset " + std::to_string(tableEnd) + ", past offset " +
            std::to_string(kStampNumberOffset) + " where the volume stamp goes");
    if (optional >= kOptSizeOfHeaders + 4) {
        uint32_t sizeOfHeaders = Get32(&s[pe + kPeSignatureLen + kCoffLen + kOptSizeOfHeaders]);
        if (sizeOfHeaders < kStampEnd)
            bad("its header area ends before offset " + std::to_string(kStampEnd) + ", so it has no room for the volume stamp");
    }
    for (uint64_t i = pe + kPeSignatureLen + kCoffLen + optional; i + kSectionLen <= tableEnd; i += kSectionLen) {
        uint32_t raw = Get32(&s[i + kSectionRaw]), rawSize = Get32(&s[i + kSectionRawSize]);
        if (rawSize > 0 && raw < kStampEnd) bad("a section's data starts inside the volume stamp's bytes " + stampBytes);
    }
    for (int i = kStampNumberOffset; i < kStampEnd; ++i)
        if (s[i] != 0) bad("bytes " + stampBytes + " are not zero; the volume stamp goes there");
    if (std::search(s.begin(), s.end(), kSfxMarkerBytes, kSfxMarkerBytes + kMarkerSize) != s.end())
        bad("it contains the 8 marker bytes, so the extractor would stop its search inside the stub");
    if (s.size() >= kFormatLimit) bad("2 GiB or larger");
}

}  // namespace mksfx
