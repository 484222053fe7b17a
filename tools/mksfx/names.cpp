// Entry names as the self-extractor (and unzip) read them back: UTF-8 names
// marked with flag bit 11 where the format allows it, with an Info-ZIP
// Unicode Path extra field beside them, and in a split set (whose local flags
// carry the attributes in their high byte) stored in code page 437.
#include "mksfx.h"

#include <cstdio>

#include "base/text.h"
#include "os/os.h"
#include "os/os_posix.h"

namespace mksfx {

namespace {

// The extra field without its Unicode Path fields (a stale one would name the
// entry by its old name). Bytes behind the last whole block stay as they were.
Bytes WithoutUnicodePath(const Bytes& extra) {
    Bytes out;
    const int32_t len = static_cast<int32_t>(extra.size());
    int32_t pos = 0, data = 0, size = 0;
    uint32_t id = 0;
    for (int32_t start = 0; NextExtraBlock(extra.data(), len, &pos, &id, &data, &size); start = pos)
        if (id != kExtraUnicodePath) out.insert(out.end(), extra.begin() + start, extra.begin() + pos);
    out.insert(out.end(), extra.begin() + pos, extra.end());
    return out;
}

}  // namespace

bool IsUtf8BeyondAscii(const std::string& s) {
    int32_t beyond = 0;
    return s.find('\0') == std::string::npos && TextUtf8Valid(s.c_str(), &beyond) && beyond;
}

size_t NameUnits(const std::string& name) {
    int32_t beyond = 0;
    return TextUtf8Valid(name.c_str(), &beyond) ? static_cast<size_t>(TextUtf16Length(name.c_str())) : name.size();
}

void AddUnicodePaths(Archive& ar, bool split) {
    for (Entry& e : ar.entries) {
        bool utf8 = e.utf8Name || IsUtf8BeyondAscii(e.name);
        if (split) e.utf8Name = false;
        if (!utf8) continue;
        // In a split set in code page 437 where every character is there (as
        // é, ü, ß are), so that any extractor shows it; else the UTF-8 bytes
        // as they are.
        std::vector<char> oem(e.name.size() + 1);
        std::string stored = e.name;
        if (split && OsPosixFromUtf8(kCp437High, e.name.c_str(), oem.data(), static_cast<int32_t>(oem.size())))
            stored = oem.data();
        // The CRC-32 of the name as stored, the name in UTF-8.
        Bytes field(kExtraBlockHead + kUnicodePathHead);
        WriteUnicodePathHead(field.data(), static_cast<uint32_t>(e.name.size()),
                             Crc32(reinterpret_cast<const uint8_t*>(stored.data()), stored.size()));
        field.insert(field.end(), e.name.begin(), e.name.end());
        e.localExtra = WithoutUnicodePath(e.localExtra);
        e.centralExtra = WithoutUnicodePath(e.centralExtra);
        if (e.localExtra.size() + field.size() > 0xFFFF || e.centralExtra.size() + field.size() > 0xFFFF)
            throw Error("the extra field of " + e.name + " has no room for the name's Unicode Path field");
        e.localExtra.insert(e.localExtra.end(), field.begin(), field.end());
        e.centralExtra.insert(e.centralExtra.end(), field.begin(), field.end());
        e.name = stored;
    }
}

void MarkUtf8Names(const ZipInput& z, Bytes& relocated) {
    for (size_t i = 0; i < z.centralAt.size(); ++i) {
        uint8_t* c = &relocated[z.centralAt[i] - z.start];
        std::string name(reinterpret_cast<const char*>(c + kCentralHeaderSize), Get16(c + kCenNameLen));
        if ((Get16(c + kCenFlags) & kFlagUtf8Name) || !IsUtf8BeyondAscii(name)) continue;
        // Info-ZIP zip on Linux writes UTF-8 names unmarked; marked, they
        // come out as written instead of being read in the OEM code page.
        Set16(c + kCenFlags, Get16(c + kCenFlags) | kFlagUtf8Name);
        uint8_t* l = &relocated[z.localAt[i] - z.start];
        Set16(l + kLocFlags, Get16(l + kLocFlags) | kFlagUtf8Name);
    }
}

void WarnNames(const Archive& ar, const Options& opt, bool folderInput) {
    bool runFound = opt.run.empty();
    // Of --run-and-wait the program is the first word (quoted when it holds blanks).
    std::string program = opt.run;
    if (opt.runAndWait) {
        size_t end = program[0] == '"' ? program.find('"', 1) : program.find_first_of(" \t");
        program = program[0] == '"' ? program.substr(1, end == std::string::npos ? end : end - 1)
                                    : program.substr(0, end);
    }
    for (const Entry& e : ar.entries) {
        int32_t beyond = 0;
        // A folder's names are the system's UTF-8; one that is not comes out
        // read in the OEM code page. (The names of a copied archive that are
        // not UTF-8 are OEM text already, as their writer meant them.)
        if (folderInput && !TextUtf8Valid(e.name.c_str(), &beyond))
            std::fprintf(stderr, "mksfx: warning: the name %s is not UTF-8; the self-extractor reads it in the "
                         "OEM code page\n", e.name.c_str());
        if (e.name.find_first_of("<>\"|?*") != std::string::npos)
            std::fprintf(stderr, "mksfx: warning: the name %s holds a character Windows does not allow in names; "
                         "the self-extractor writes '_' in its place\n", e.name.c_str());
        std::string win = e.name;
        for (char& c : win) if (c == '/') c = '\\';
        if (win == program || e.name == program) runFound = true;
    }
    if (!runFound && !ar.entries.empty())
        std::fprintf(stderr, "mksfx: warning: %s %s names no entry of the archive\n",
                     opt.runAndWait ? "--run-and-wait" : "--run", program.c_str());
}

}  // namespace mksfx
