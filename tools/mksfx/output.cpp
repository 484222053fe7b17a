// Writing the self-extractor: one file, or a set of volumes, each written
// under a temporary name beside its final name and renamed only when every
// volume is complete; on any failure all temporary files are removed.
#include "mksfx.h"

#include "container/container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace mksfx {

namespace {

const char* const kFlagNames[] = {"--dir", "--run", "--title", "--text"};
const size_t kStringMax[] = {kConfigFolderChars, kConfigRunChars, kConfigTitleChars, kConfigTextChars};

void AddString(Bytes& b, const std::string& s, size_t which) {
    if (s.find('\0') != std::string::npos) throw Error(std::string(kFlagNames[which]) + " contains a NUL byte");
    if (NameUnits(s) > kStringMax[which])
        throw Error(std::string(kFlagNames[which]) + " is " + std::to_string(NameUnits(s)) + " characters long; at most " +
                    std::to_string(kStringMax[which]) + " are allowed");
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}

std::string BaseName(const std::string& p) {
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string DirPart(const std::string& p) {
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "" : p.substr(0, slash + 1);
}

// Case-insensitive match of '*' patterns, as the Windows file listing does.
bool Glob(const char* pat, const char* s) {
    if (*pat == 0) return *s == 0;
    if (*pat == '*') return Glob(pat + 1, s) || (*s != 0 && Glob(pat, s + 1));
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    return *s != 0 && lower(*pat) == lower(*s) && Glob(pat + 1, s + 1);
}

// Output files under temporary names, renamed at the end.
struct Outputs {
    std::vector<std::string> finals, temps;
    bool done = false;
    bool checksum = false;       // set the PE checksum of each file (the stub was rewritten)

    void Write(const std::string& final, Bytes head, const Bytes& body) {
        if (checksum) SetPeChecksum(head, body);
        // The rename at the end would put a regular file in the place of a
        // device, a FIFO or a socket (-o /dev/null run as root would replace
        // the system's /dev/null): only a regular file is replaced.
        struct stat st;
        if (stat(final.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            throw Error(final + " is not a regular file; mksfx writes only to a new or a regular file");
        std::string tmp = DirPart(final) + "." + BaseName(final) + ".tmp" + std::to_string(getpid());
        temps.push_back(tmp);
        finals.push_back(final);
        int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
        if (fd < 0) throw Error("cannot create " + tmp + ": " + std::strerror(errno));
        bool ok = WriteAll(fd, head) && WriteAll(fd, body);
        ok = (close(fd) == 0) && ok;
        if (!ok) throw Error("cannot write " + tmp + ": " + std::strerror(errno));
    }
    static bool WriteAll(int fd, const Bytes& b) {
        size_t at = 0;
        while (at < b.size()) {
            ssize_t n = write(fd, b.data() + at, b.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            at += static_cast<size_t>(n);
        }
        return true;
    }
    // A set renamed only in part is of no use: the volumes already renamed
    // are removed again, so that no incomplete set is left behind.
    void Commit() {
        for (size_t i = 0; i < temps.size(); ++i) {
            if (rename(temps[i].c_str(), finals[i].c_str()) != 0) {
                int err = errno;
                for (size_t j = 0; j < i; ++j) unlink(finals[j].c_str());
                throw Error("cannot rename " + temps[i] + " to " + finals[i] + ": " + std::strerror(err));
            }
        }
        done = true;
    }
    ~Outputs() {
        if (done) return;
        for (const std::string& t : temps) unlink(t.c_str());
    }
};

// Plaintext bytes a volume holds when its prefix (stub, marker, configuration
// or split entry size) takes `prefix` of `limit` bytes. An encrypted stretch
// of n bytes takes 50 + 8 * (n / 8 + 1) bytes.
uint64_t Capacity(uint64_t limit, uint64_t prefix, bool encrypted) {
    if (limit <= prefix) return 0;
    uint64_t c = limit - prefix;
    if (!encrypted) return c;
    if (c < kDesFileHeaderSize + 8) return 0;
    return 8 * ((c - kDesFileHeaderSize) / 8) - 1;
}

void CheckPasswords(const Options& opt) {
    if (!opt.encryption.empty() && !opt.haveEntryPassword)
        throw Error("--encryption applies to --entry-password, which is not given");
    // Only a file can bring a NUL byte; no one could type the password.
    if ((opt.haveEntryPassword && opt.entryPassword.find('\0') != std::string::npos) ||
        (opt.havePassword && opt.password.find('\0') != std::string::npos))
        throw Error("the password contains a NUL byte, which cannot be typed");
    if (opt.haveEntryPassword) {
        if (opt.entryPassword.empty()) throw Error("--entry-password is empty; the self-extractor does not accept an empty password");
        if (opt.entryPassword.size() > kEntryPasswordChars)
            throw Error("--entry-password is longer than " + std::to_string(kEntryPasswordChars) +
                        " bytes in UTF-8; the self-extractor tries only the first " +
                        std::to_string(kEntryPasswordChars) + " bytes typed");
    }
    if (opt.havePassword) {
        if (opt.password.empty()) throw Error("--password is empty");
        if (opt.password.size() > kArchivePasswordChars)
            throw Error("--password is longer than " + std::to_string(kArchivePasswordChars) +
                        " bytes in UTF-8, more than the self-extractor tries");
        if (opt.password.size() > 8)
            std::fprintf(stderr, "mksfx: warning: only the first 8 bytes of the password (in UTF-8) form the DES key\n");
    }
}

// Encryption of every file entry, AES or traditional. The plain compressed
// bytes are kept so that a split set can draw fresh headers or salts if the
// random bytes happen to form a false header signature for the extractor's
// scan.
void EncryptEntries(Archive& ar, const Archive& plain, const std::string& password, bool aes) {
    for (size_t i = 0; i < ar.entries.size(); ++i) {
        Entry& e = ar.entries[i];
        if (e.IsFolder()) continue;
        if (e.aesStrength) UndoEntryAes(e, plain.entries[i].crc);
        e.data = plain.entries[i].data;
        e.flagsLow = plain.entries[i].flagsLow;
        if (aes) EncryptEntryAes(e, password);
        else EncryptEntry(e, password);
    }
}

// AES unless zipcrypto is asked for; a split set takes the traditional
// cipher unless aes256 is asked for, as its sets were written before.
bool UsesAes(const Options& opt) {
    return opt.encryption == "aes256" || (opt.encryption.empty() && opt.splitBytes == 0);
}

Archive LoadInput(const Options& opt, const ZipInput** zipOut, std::unique_ptr<ZipInput>& holder) {
    struct stat st;
    if (stat(opt.input.c_str(), &st) != 0) throw Error("cannot find the input " + opt.input + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return ArchiveFolder(opt.input, opt.level, opt.strict, opt.lzma);
    if (opt.haveEntryPassword) throw Error("--entry-password applies to a folder input; an existing archive keeps its entries as they are");
    holder.reset(new ZipInput(ReadZip(opt.input)));
    *zipOut = holder.get();
    if (!opt.splitBytes) return Archive();
    Archive ar = ZipToEntries(*holder);
    for (const Entry& e : ar.entries)
        if (e.method == kMethodAes)
            throw Error("the entry " + e.name + " is AES-encrypted, which a split set cannot carry (the "
                        "self-extractor cannot find the authentication code of an AES entry that runs over "
                        "into the next volume); build one volume");
    return ar;
}

Bytes Stamped(const Bytes& stub, uint32_t number, bool more, uint32_t identity) {
    Bytes s = stub;
    Set16(&s[kStampNumberOffset], number);
    s[kStampMoreOffset] = more ? 1 : 0;
    for (int i = 0; i < 4; ++i) s[kStampIdentityOffset + i] = static_cast<uint8_t>(identity >> (8 * i));
    return s;
}

}  // namespace

std::string VolumeName(const std::string& first, int number) {
    std::string base = BaseName(first);
    return DirPart(first) + base.substr(0, base.size() - 4) + "-" + std::to_string(number) + base.substr(base.size() - 4);
}

// The extractor looks for volume N+1 by the name mksfx gives it, then by
// the pattern of the first volume's name (VolumePattern: its first
// characters, '*', its last 4).
bool MatchesVolumePattern(const std::string& first, const std::string& candidate) {
    char pat[kPathSize];
    return VolumePattern(BaseName(first).c_str(), pat) && Glob(pat, BaseName(candidate).c_str());
}

Bytes ConfigBlock(const Options& opt, bool multiVolume, bool encrypted) {
    Bytes b(kSfxMarkerBytes, kSfxMarkerBytes + kMarkerSize);
    b.resize(kMarkerSize + kConfigFlagsSize, 0);
    uint8_t* flags = &b[kMarkerSize];
    flags[kConfigConfirmOverwrite] = opt.confirmOverwrite;
    flags[kConfigUnattended] = opt.unattended;
    flags[kConfigMultiVolume] = multiVolume;
    flags[kConfigEncrypted] = encrypted;
    const std::string* strings[] = {&opt.dir, &opt.run, &opt.title, &opt.text};
    for (size_t i = 0; i < 4; ++i) AddString(b, *strings[i], i);
    if (b.size() - kMarkerSize - kConfigFlagsSize > kConfigWindow)
        throw Error("--dir, --run, --title and --text take " + std::to_string(b.size() - kMarkerSize - kConfigFlagsSize) +
                    " bytes with their NULs; together they must fit in " + std::to_string(kConfigWindow));
    return b;
}

namespace {

// The identity of a split set, in every volume's stamp: the CRC-32 of its
// archive bytes (never 0, which marks a set without one). The extractor
// refuses a volume of another set that carries the wanted number.
uint32_t SetIdentity(const Layout& lay) {
    uint32_t id = Crc32(lay.stream.data(), lay.stream.size());
    return id ? id : 1;
}

// The bytes in front of a volume's stretch: the stub with its stamp, then
// the marker with the configuration (first volume) or the split entry size.
Bytes VolumeHead(const Bytes& stub, const Bytes& config, const Layout& lay, size_t i, uint32_t identity) {
    bool more = i + 1 < lay.volumes.size();
    Bytes head = Stamped(stub, static_cast<uint32_t>(i + 1), more, identity);
    if (i == 0) {
        head.insert(head.end(), config.begin(), config.end());
    } else {
        head.insert(head.end(), kSfxMarkerBytes, kSfxMarkerBytes + kMarkerSize);
        Put32(head, lay.volumes[i].splitSize);     // kSplitSizeField bytes
    }
    return head;
}

// Follows the set as the extractor's streaming mode reads it: the volume
// files, or the decrypted bodies of an encrypted set.
std::string CheckSplitLayout(const Bytes& stub, const Bytes& config, const Layout& lay, bool des) {
    std::vector<VolumeView> views;
    std::vector<HeaderAt> expected;
    const uint32_t identity = des ? 0 : SetIdentity(lay);
    for (size_t i = 0; i < lay.volumes.size(); ++i) {
        const Volume& v = lay.volumes[i];
        VolumeView w;
        if (!des) w.bytes = VolumeHead(stub, config, lay, i, identity);
        w.dataStart = w.bytes.size();
        w.bytes.insert(w.bytes.end(), lay.stream.begin() + v.begin, lay.stream.begin() + v.end);
        w.splitSize = v.splitSize;
        w.more = i + 1 < lay.volumes.size();
        for (uint64_t h : lay.headerPos)
            if (h >= v.begin && h < v.end) expected.push_back(HeaderAt{i, w.dataStart + h - v.begin});
        views.push_back(std::move(w));
    }
    return WalkStreaming(views, expected);
}

void BuildSingle(const Options& opt, const Bytes& stub, const Bytes& config, const Archive& ar,
                 const ZipInput* zip, Outputs& out) {
    uint64_t a = stub.size() + config.size();
    Bytes body = zip ? RelocateZip(*zip, a) : LayOutSingle(ar, a).stream;
    if (zip) MarkUtf8Names(*zip, body);
    if (opt.havePassword) {
        if (body.size() < 4 || Get32(body.data()) != kLocalHeaderSig)
            throw Error("--password needs an archive with at least one entry (the self-extractor "
                        "checks the password by the first local header)");
        body = EncryptWholeBody(body, opt.password);
    }
    if (a + body.size() >= kFormatLimit)
        throw Error("the self-extractor would be 2 GiB or larger, which its 32-bit positions cannot read");
    Bytes head = stub;
    head.insert(head.end(), config.begin(), config.end());
    out.Write(opt.output, head, body);
}

void BuildSplit(const Options& opt, const Bytes& stub, const Bytes& config, Archive& ar, const Archive& plain,
                bool aes, Outputs& out) {
    bool des = opt.havePassword;
    if (opt.splitBytes >= kFormatLimit) throw Error("--split must be below 2 GiB");
    if (ar.entries.empty()) throw Error("--split needs an archive with at least one entry");
    // A signer pads a file to a multiple of 8 bytes before it appends its
    // certificate table; in a volume that ends inside entry data the padding
    // would be read as data. (An encrypted stretch ignores up to 7 trailing bytes.)
    if (!des && opt.splitBytes % 8 != 0)
        std::fprintf(stderr, "mksfx: warning: --split %llu is not a multiple of 8: these volumes cannot be signed\n",
                     (unsigned long long)opt.splitBytes);
    uint64_t a = stub.size() + config.size();
    uint64_t capFirst = Capacity(opt.splitBytes, a, des);
    uint64_t capNext = Capacity(opt.splitBytes, stub.size() + kMarkerSize + kSplitSizeField, des);
    Layout lay;
    bool withCentral = true;
    for (int attempt = 0;; ++attempt) {
        lay = LayOutSplit(ar, a, capFirst, capNext, withCentral);
        std::string fault = CheckSplitLayout(stub, config, lay, des);
        if (fault.empty()) break;
        if (opt.haveEntryPassword && attempt < 8) {
            // Random header bytes that happen to spell a signature where the
            // scan looks: new headers give other ciphertext.
            EncryptEntries(ar, plain, opt.entryPassword, aes);
        } else if (withCentral) {
            // Bytes of the central directory (an offset or CRC that spells the
            // signature) can look like a local header to the scan after the
            // last entry; the extractor never reads that directory.
            std::fprintf(stderr, "mksfx: warning: %s; the central directory is left out of the split set\n",
                         fault.c_str());
            withCentral = false;
        } else {
            throw Error("the split set would mislead the self-extractor: " + fault);
        }
    }
    const uint32_t identity = SetIdentity(lay);
    for (size_t i = 0; i < lay.volumes.size(); ++i) {
        std::string name = i == 0 ? opt.output : VolumeName(opt.output, static_cast<int>(i + 1));
        if (!MatchesVolumePattern(opt.output, name))
            throw Error("internal: the volume name " + name + " does not match the first volume's pattern");
        const Volume& v = lay.volumes[i];
        Bytes head = VolumeHead(stub, config, lay, i, identity);
        Bytes body(lay.stream.begin() + v.begin, lay.stream.begin() + v.end);
        if (des) body = EncryptWholeBody(body, opt.password);
        if (head.size() + body.size() > opt.splitBytes)
            throw Error("internal: volume " + std::to_string(i + 1) + " exceeds --split");
        out.Write(name, head, body);
    }
}

}  // namespace

int Build(const Options& opt, const char* argv0) {
    CheckPasswords(opt);
    bool split = opt.splitBytes > 0;
    Bytes config = ConfigBlock(opt, split, opt.havePassword);
    if (split && BaseName(opt.output).size() <= 4)
        throw Error("--split needs an output name of more than 4 characters (the self-extractor finds "
                    "further volumes by the name's first characters and its last 4)");
    std::string folder = DirPart(opt.output).empty() ? "." : DirPart(opt.output);
    if (access(folder.c_str(), W_OK) != 0)
        throw Error("cannot write into the output folder " + folder + ": " + std::strerror(errno));
    Bytes stub = LoadStub(opt.stubPath, argv0);
    if (opt.RewritesResources())
        stub = RewriteResources(stub, opt.stubPath.empty() ? "the stub" : opt.stubPath, opt.iconPath, opt.versionInfo,
                                opt.elevate);
    // The options byte, in the header area that CheckStub found free up to
    // its end; only the first volume's is read.
    if (opt.runAndWait) {
        if (stub.size() <= kOptionsOffset || stub[kOptionsOffset] != 0)
            throw Error("the stub has no free options byte at offset 1008 for --run-and-wait");
        stub[kOptionsOffset] = kOptionRunAndWait;
    }

    const ZipInput* zip = nullptr;
    std::unique_ptr<ZipInput> holder;
    Archive plain = LoadInput(opt, &zip, holder);
    // The plain data are kept beside the encrypted only where a split set
    // may encrypt them anew; otherwise the archive is held once.
    Archive ar;
    bool aes = opt.haveEntryPassword && UsesAes(opt);
    if (opt.haveEntryPassword) {
        ar = plain;
        EncryptEntries(ar, plain, opt.entryPassword, aes);
    } else {
        ar = std::move(plain);
    }
    WarnNames(ar, opt, zip == nullptr);
    if (split || !zip) AddUnicodePaths(ar, split);

    Outputs out;
    out.checksum = opt.RewritesResources();
    if (split) BuildSplit(opt, stub, config, ar, plain, aes, out);
    else BuildSingle(opt, stub, config, ar, zip, out);
    out.Commit();
    if (split)
        for (const std::string& f : out.finals) std::printf("%s\n", f.c_str());
    return 0;
}

}  // namespace mksfx
