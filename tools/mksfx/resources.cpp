// The distributor's icon and version details: the stub's resource section is
// read into a list of resources, the icon and version resources are replaced,
// and the section is written anew in the place of the old one (the PE/COFF
// format, "The .rsrc Section"). A relocation section behind it moves
// along; nothing else of the image moves, so the header area (and with it the
// volume stamp, zip/sfxlayout.h) keeps its size and place.
#include "mksfx.h"

#include "resource.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace mksfx {

namespace {

enum {
    kRtIcon = 3,
    kRtGroupIcon = 14,
    kRtVersion = 16,
    kRtManifest = 24,
    kManifestId = 1,              // the manifest the loader reads for an EXE
    kLanguageEnglishUs = 0x0409,  // what the resource compiler writes by default
    kCodePageUtf16 = 1200,        // version strings are UTF-16
    kDirEntryLen = 8,             // one data directory slot: RVA, size
    kDirResource = 2,
    kDirSecurity = 4,             // its "RVA" is a file offset: an Authenticode signature
    kDirBaseReloc = 5,
    kResDirLen = 16,              // IMAGE_RESOURCE_DIRECTORY, its entries follow
    kResDirNamed = 12,            // its counts of named entries (first) and of numbered ones
    kResDirNumbered = 14,
    kResEntryLen = 8,
    kResDataLen = 16,             // IMAGE_RESOURCE_DATA_ENTRY
    kResourceLimit = 4096,        // a resource list beyond this is no stub of ours
    kIconDirLen = 6,              // ICONDIR: reserved, type 1, count
    kIconEntryLen = 16,           // ICONDIRENTRY
    kIconEntryHead = 12,          // its fields up to the image size, shared with GRPICONDIRENTRY
    kBitmapInfoLen = 40,          // BITMAPINFOHEADER
    kVersionBlockMax = 0xFFFF     // wLength of VS_VERSIONINFO is 16 bits
};

// The high bit of a directory entry's fields: its name is a string, its
// target a subdirectory; the other bits are offsets into the section.
const uint32_t kResHighBit = 0x80000000u;

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A resource's type or name: a number, or a UTF-16 string.
struct ResId {
    bool named = false;
    uint32_t id = 0;
    std::u16string name;
};

bool operator==(const ResId& a, const ResId& b) { return a.named == b.named && a.id == b.id && a.name == b.name; }

// The order of a resource directory: named entries first (in the order of
// their names), then numbered entries in ascending order.
bool operator<(const ResId& a, const ResId& b) {
    if (a.named != b.named) return a.named;
    return a.named ? a.name < b.name : a.id < b.id;
}

struct Resource {
    ResId type, name;
    uint32_t language = 0, codePage = 0;
    Bytes data;
};

struct Section {
    size_t at;                    // file offset of its header
    uint32_t virtualSize, va, rawSize, raw;
    std::string name;
};

// The PE32 headers of the stub, as far as the rewrite needs them.
struct Image {
    size_t opt = 0;               // file offset of the optional header
    uint32_t dirCount = 0;
    std::vector<Section> sections;
};

ResId NumberId(uint32_t id) {
    ResId r;
    r.id = id;
    return r;
}

std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

uint32_t AlignUp(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// --- reading the stub -------------------------------------------------------

Image ReadImage(const Bytes& s, const std::string& where) {
    auto bad = [&](const std::string& why) { throw Error("cannot rewrite the resources of " + where + ": " + why); };
    Image im;
    uint32_t pe = Get32(&s[kPeOffsetField]);    // CheckStub has made sure these headers are there
    uint32_t count = Get16(&s[pe + kCoffSections]), optLen = Get16(&s[pe + kCoffOptionalLen]);
    im.opt = pe + kPeSignatureLen + kCoffLen;
    if (optLen < kOptDirs || Get16(&s[im.opt + kOptMagic]) != kPe32Magic) bad("it is not a 32-bit (PE32) program");
    im.dirCount = Get32(&s[im.opt + kOptDirCount]);
    if (im.dirCount > (optLen - kOptDirs) / kDirEntryLen) bad("its data directory runs past its optional header");
    if (im.dirCount <= kDirBaseReloc) bad("its data directory has no resource and relocation slots");
    if (Get32(&s[pe + kCoffSymbolTable]) != 0)
        bad("it carries a COFF symbol table, which would have to move");
    for (uint32_t i = 0; i < count; ++i) {
        size_t at = im.opt + optLen + kSectionLen * i;
        Section sec;
        sec.at = at;
        sec.name.assign(reinterpret_cast<const char*>(&s[at]), strnlen(reinterpret_cast<const char*>(&s[at]), 8));
        sec.virtualSize = Get32(&s[at + kSectionVirtualSize]);
        sec.va = Get32(&s[at + kSectionVa]);
        sec.rawSize = Get32(&s[at + kSectionRawSize]);
        sec.raw = Get32(&s[at + kSectionRaw]);
        if (sec.rawSize > 0 && (sec.raw > s.size() || sec.rawSize > s.size() - sec.raw))
            bad("the data of its section " + sec.name + " lies past the end of the file");
        im.sections.push_back(sec);
    }
    return im;
}

uint32_t DirRva(const Bytes& s, const Image& im, int slot) { return Get32(&s[im.opt + kOptDirs + kDirEntryLen * slot]); }
uint32_t DirSize(const Bytes& s, const Image& im, int slot) {
    return Get32(&s[im.opt + kOptDirs + kDirEntryLen * slot + 4]);
}

// Reads the three levels of the resource tree (type, name, language) of the
// section's bytes `sec`, whose first byte has the RVA `base`.
struct TreeReader {
    const Bytes& sec;
    uint32_t base;
    const std::string& where;
    std::vector<Resource> out;
    size_t visited = 0;           // entries read: bounds a tree whose entries share subdirectories

    [[noreturn]] void Bad(const std::string& why) const {
        throw Error("cannot rewrite the resources of " + where + ": its resource directory " + why);
    }
    void Need(uint64_t at, uint64_t len) const {
        if (at > sec.size() || len > sec.size() - at) Bad("points past its section");
    }
    ResId Id(uint32_t raw) const {
        ResId r;
        if (!(raw & kResHighBit)) {
            r.id = raw & 0xFFFF;
            return r;
        }
        uint32_t at = raw & ~kResHighBit;   // a length-prefixed UTF-16 name
        Need(at, 2);
        uint32_t len = Get16(&sec[at]);
        Need(at + 2, 2ull * len);
        r.named = true;
        for (uint32_t i = 0; i < len; ++i) r.name.push_back(static_cast<char16_t>(Get16(&sec[at + 2 + 2 * i])));
        return r;
    }
    void Dir(uint32_t at, int level, Resource path) {
        Need(at, kResDirLen);
        uint64_t n = uint64_t(Get16(&sec[at + kResDirNamed])) + Get16(&sec[at + kResDirNumbered]);
        Need(at + kResDirLen, n * kResEntryLen);
        for (uint64_t i = 0; i < n; ++i) {
            if (++visited > 4 * kResourceLimit) Bad("has more than 16384 entries");
            const uint8_t* e = &sec[at + kResDirLen + kResEntryLen * i];
            uint32_t target = Get32(e + 4);
            bool sub = (target & kResHighBit) != 0;
            if (level == 0) path.type = Id(Get32(e));
            else if (level == 1) path.name = Id(Get32(e));
            else path.language = Get32(e) & 0xFFFF;
            if (sub != (level < 2)) Bad("is not three levels deep (type, name, language)");
            if (sub) {
                Dir(target & ~kResHighBit, level + 1, path);
                continue;
            }
            Need(target, kResDataLen);
            uint32_t rva = Get32(&sec[target]), size = Get32(&sec[target + 4]);
            if (rva < base) Bad("names data outside its section");
            Need(rva - base, size);
            path.codePage = Get32(&sec[target + 8]);
            path.data.assign(sec.begin() + (rva - base), sec.begin() + (rva - base) + size);
            if (out.size() >= kResourceLimit) Bad("lists more than 4096 resources");
            out.push_back(path);
        }
    }
};

// --- the .ico file ----------------------------------------------------------

struct IconImage {
    uint8_t head[kIconEntryHead];  // width, height, colours, reserved, planes, bit count, size
    Bytes data;
};

std::vector<IconImage> ReadIcon(const std::string& path) {
    Bytes f = ReadWholeFile(path);
    auto bad = [&](const std::string& why) { throw Error("--icon: " + path + " is not a valid .ico file: " + why); };
    if (f.size() < kIconDirLen || Get16(&f[0]) != 0) bad("it does not start with an icon directory");
    if (Get16(&f[2]) == 2) bad("it is a cursor (.cur), not an icon");
    if (Get16(&f[2]) != 1) bad("it does not start with an icon directory");
    uint32_t count = Get16(&f[4]);
    if (count == 0) bad("it holds no image");
    uint64_t dirEnd = kIconDirLen + uint64_t(kIconEntryLen) * count;
    if (dirEnd > f.size()) bad("its directory of " + std::to_string(count) + " images runs past the end of the file");
    std::vector<IconImage> images;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = &f[kIconDirLen + kIconEntryLen * i];
        uint32_t size = Get32(e + 8), at = Get32(e + 12);
        std::string which = "image " + std::to_string(i + 1);
        if (size == 0 || at < dirEnd || at > f.size() || size > f.size() - at)
            bad(which + " lies outside the file (offset " + std::to_string(at) + ", " + std::to_string(size) + " bytes)");
        IconImage im;
        std::memcpy(im.head, e, kIconEntryHead);
        im.data.assign(f.begin() + at, f.begin() + at + size);
        bool png = size >= sizeof kPngSignature && std::memcmp(&im.data[0], kPngSignature, sizeof kPngSignature) == 0;
        bool bmp = size >= kBitmapInfoLen && Get32(&im.data[0]) == kBitmapInfoLen;
        if (!png && !bmp) bad(which + " is neither a bitmap nor a PNG image");
        // Some writers leave planes and bit count at 0; the icon lookup of
        // the window system picks an image by them.
        if (bmp && Get16(im.head + 4) == 0 && Get16(im.head + 6) == 0) {
            Set16(im.head + 4, Get16(&im.data[12]));
            Set16(im.head + 6, Get16(&im.data[14]));
        }
        images.push_back(im);
    }
    return images;
}

// Replaces every icon of the stub (its icon groups and their images) by one
// group of the .ico's images, numbered 1..n, under the number the program
// loads (IDI_SFX) and in the language of the stub's first group.
void ReplaceIcon(std::vector<Resource>& res, const std::string& path) {
    std::vector<IconImage> images = ReadIcon(path);
    uint32_t language = kLanguageEnglishUs;
    for (const Resource& r : res)
        if (r.type == NumberId(kRtGroupIcon)) { language = r.language; break; }
    res.erase(std::remove_if(res.begin(), res.end(), [](const Resource& r) {
                  return r.type == NumberId(kRtIcon) || r.type == NumberId(kRtGroupIcon);
              }), res.end());
    Resource group;
    group.type = NumberId(kRtGroupIcon);
    group.name = NumberId(IDI_SFX);
    group.language = language;
    Put16(group.data, 0);
    Put16(group.data, 1);
    Put16(group.data, static_cast<uint32_t>(images.size()));
    for (size_t i = 0; i < images.size(); ++i) {
        Resource r;
        r.type = NumberId(kRtIcon);
        r.name = NumberId(static_cast<uint32_t>(i + 1));
        r.language = language;
        r.data = images[i].data;
        res.push_back(r);
        group.data.insert(group.data.end(), images[i].head, images[i].head + kIconEntryHead);
        Put16(group.data, static_cast<uint32_t>(i + 1));   // GRPICONDIRENTRY ends in the image's number
    }
    res.push_back(group);
}

// --- the version resource ---------------------------------------------------

const char* const kVersionKeys[] = {"ProductName", "FileDescription", "CompanyName", "LegalCopyright",
                                    "ProductVersion", "FileVersion", "OriginalFilename", "InternalName",
                                    "LegalTrademarks", "Comments"};

std::u16string Utf16(const std::string& s, const std::string& key) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        uint32_t cp = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
        if (extra < 0 || i + extra >= s.size()) throw Error("--version-info " + key + ": the value is not UTF-8");
        for (int k = 1; k <= extra; ++k) {
            unsigned char d = s[i + k];
            if ((d & 0xC0) != 0x80) throw Error("--version-info " + key + ": the value is not UTF-8");
            cp = (cp << 6) | (d & 0x3F);
        }
        static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            throw Error("--version-info " + key + ": the value is not UTF-8");
        if (cp >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += extra + 1;
    }
    return out;
}

// "a.b.c.d" (1 to 4 numbers up to 65535; missing ones are 0) as the two
// 32-bit halves of VS_FIXEDFILEINFO.
void ParseVersion(const std::string& key, const std::string& v, uint32_t out[2]) {
    uint32_t part[4] = {0, 0, 0, 0};
    size_t n = 0, at = 0;
    for (;;) {
        size_t end = v.find('.', at);
        std::string digits = v.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (n == 4 || digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(digits) > 0xFFFF)
            throw Error("--version-info " + key + "=" + v + ": a version is 1 to 4 numbers from 0 to 65535 "
                        "separated by dots, such as 1.2.3.4");
        part[n++] = static_cast<uint32_t>(std::stoul(digits));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    out[0] = part[0] << 16 | part[1];
    out[1] = part[2] << 16 | part[3];
}

void PutText(Bytes& b, const std::u16string& s) {
    for (char16_t c : s) Put16(b, c);
    Put16(b, 0);
}

void Pad32(Bytes& b) {
    while (b.size() % 4) b.push_back(0);
}

// One block of the version resource: wLength, wValueLength, wType (1 text,
// 0 binary), the key with its NUL, the value on a 32-bit boundary, then the
// children, each on a 32-bit boundary. wLength counts no padding behind the
// last child.
Bytes VersionBlock(const char* key, const Bytes& value, uint32_t valueLength, bool text,
                   const std::vector<Bytes>& children) {
    Bytes b(2, 0);
    Put16(b, valueLength);
    Put16(b, text ? 1 : 0);
    PutText(b, std::u16string(key, key + std::strlen(key)));
    Pad32(b);
    b.insert(b.end(), value.begin(), value.end());
    for (const Bytes& c : children) {
        Pad32(b);
        b.insert(b.end(), c.begin(), c.end());
    }
    if (b.size() > kVersionBlockMax) throw Error("--version-info: the version details are too long for a version resource");
    Set16(&b[0], static_cast<uint32_t>(b.size()));
    return b;
}

Bytes VersionResource(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<Bytes> strings;
    uint32_t fileVersion[2] = {0, 0}, productVersion[2] = {0, 0};
    bool haveFile = false, haveProduct = false;
    std::vector<std::string> seen;
    for (const auto& kv : pairs) {
        const char* key = nullptr;
        for (const char* k : kVersionKeys)
            if (strcasecmp(k, kv.first.c_str()) == 0) key = k;
        if (!key) {
            std::string known;
            for (const char* k : kVersionKeys) known += std::string(known.empty() ? "" : ", ") + k;
            throw Error("--version-info: unknown key " + kv.first + " (known: " + known + ")");
        }
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            throw Error("--version-info " + std::string(key) + " is given twice");
        seen.push_back(key);
        if (key == std::string("FileVersion")) { ParseVersion(key, kv.second, fileVersion); haveFile = true; }
        if (key == std::string("ProductVersion")) { ParseVersion(key, kv.second, productVersion); haveProduct = true; }
        std::u16string text = Utf16(kv.second, key);
        Bytes value;
        PutText(value, text);
        strings.push_back(VersionBlock(key, value, static_cast<uint32_t>(text.size() + 1), true, {}));
    }
    // Either number stands for both when only one is given.
    if (!haveProduct) std::copy(fileVersion, fileVersion + 2, productVersion);
    if (!haveFile) std::copy(productVersion, productVersion + 2, fileVersion);

    // VS_FIXEDFILEINFO
    Bytes fixed;
    Put32(fixed, 0xFEEF04BD);            // signature
    Put32(fixed, 0x00010000);            // structure version 1.0
    Put32(fixed, fileVersion[0]);
    Put32(fixed, fileVersion[1]);
    Put32(fixed, productVersion[0]);
    Put32(fixed, productVersion[1]);
    Put32(fixed, 0x3F);                  // VS_FFI_FILEFLAGSMASK
    Put32(fixed, 0);                     // no flags
    Put32(fixed, 0x00040004);            // VOS_NT_WINDOWS32
    Put32(fixed, 1);                     // VFT_APP
    Put32(fixed, 0);                     // subtype
    Put32(fixed, 0);                     // file date, high and low
    Put32(fixed, 0);

    // One string table for English (United States) in UTF-16, "040904B0",
    // and the translation that names it.
    char tableKey[9];
    std::snprintf(tableKey, sizeof tableKey, "%04X%04X", kLanguageEnglishUs, kCodePageUtf16);
    Bytes table = VersionBlock(tableKey, {}, 0, true, strings);
    Bytes stringInfo = VersionBlock("StringFileInfo", {}, 0, true, {table});
    Bytes translation;
    Put16(translation, kLanguageEnglishUs);
    Put16(translation, kCodePageUtf16);
    Bytes var = VersionBlock("Translation", translation, static_cast<uint32_t>(translation.size()), false, {});
    Bytes varInfo = VersionBlock("VarFileInfo", {}, 0, true, {var});
    return VersionBlock("VS_VERSION_INFO", fixed, static_cast<uint32_t>(fixed.size()), false, {stringInfo, varInfo});
}

void ReplaceVersion(std::vector<Resource>& res, const std::vector<std::pair<std::string, std::string>>& pairs) {
    Resource v;
    v.type = NumberId(kRtVersion);
    v.name = NumberId(1);                // VS_VERSION_INFO
    v.language = kLanguageEnglishUs;
    v.data = VersionResource(pairs);
    res.erase(std::remove_if(res.begin(), res.end(), [](const Resource& r) { return r.type == NumberId(kRtVersion); }),
              res.end());
    res.push_back(v);
}

// --- writing the section ----------------------------------------------------

// The resource section for the RVA `base`: every directory (root, types,
// names), the data entries, the names, then the data on 8-byte boundaries.
Bytes WriteTree(std::vector<Resource> res, uint32_t base) {
    std::sort(res.begin(), res.end(), [](const Resource& a, const Resource& b) {
        if (!(a.type == b.type)) return a.type < b.type;
        if (!(a.name == b.name)) return a.name < b.name;
        return a.language < b.language;
    });
    // Where each type and each (type, name) begins in the sorted list; the
    // directories are laid out in that order after the root.
    std::vector<size_t> typeStart, nameStart;
    for (size_t i = 0; i < res.size(); ++i) {
        if (i == 0 || !(res[i].type == res[i - 1].type)) typeStart.push_back(i);
        if (i == 0 || !(res[i].type == res[i - 1].type) || !(res[i].name == res[i - 1].name)) nameStart.push_back(i);
    }
    auto countIn = [&](const std::vector<size_t>& starts, size_t from, size_t to) {
        size_t n = 0;
        for (size_t s : starts) n += (s >= from && s < to);
        return n;
    };
    auto endOf = [&](const std::vector<size_t>& starts, size_t k) { return k + 1 < starts.size() ? starts[k + 1] : res.size(); };

    uint32_t at = kResDirLen + kResEntryLen * static_cast<uint32_t>(typeStart.size());
    std::vector<uint32_t> typeDirAt, nameDirAt;
    for (size_t t = 0; t < typeStart.size(); ++t) {
        typeDirAt.push_back(at);
        at += kResDirLen + kResEntryLen * static_cast<uint32_t>(countIn(nameStart, typeStart[t], endOf(typeStart, t)));
    }
    for (size_t n = 0; n < nameStart.size(); ++n) {
        nameDirAt.push_back(at);
        at += kResDirLen + kResEntryLen * static_cast<uint32_t>(endOf(nameStart, n) - nameStart[n]);
    }
    uint32_t dataEntriesAt = at;
    at += kResDataLen * static_cast<uint32_t>(res.size());
    Bytes names;                          // the names, after the data entries
    auto nameRef = [&](const ResId& id) -> uint32_t {
        if (!id.named) return id.id;
        uint32_t ref = at + static_cast<uint32_t>(names.size());
        Put16(names, static_cast<uint32_t>(id.name.size()));
        for (char16_t c : id.name) Put16(names, c);
        return kResHighBit | ref;
    };

    Bytes out;
    // A directory header; its counts of named and numbered entries are set
    // once its entries are written.
    auto putDir = [&]() { out.resize(out.size() + kResDirLen, 0); };
    auto setCounts = [&](size_t dirAt, size_t named, size_t numbered) {
        Set16(&out[dirAt + kResDirNamed], static_cast<uint32_t>(named));
        Set16(&out[dirAt + kResDirNumbered], static_cast<uint32_t>(numbered));
    };
    // Root: one entry per type.
    putDir();
    size_t named = 0;
    for (size_t t = 0; t < typeStart.size(); ++t) {
        named += res[typeStart[t]].type.named;
        Put32(out, nameRef(res[typeStart[t]].type));
        Put32(out, kResHighBit | typeDirAt[t]);
    }
    setCounts(0, named, typeStart.size() - named);
    // One per type: an entry per name.
    for (size_t t = 0, n = 0; t < typeStart.size(); ++t) {
        size_t dirAt = out.size();
        putDir();
        named = 0;
        size_t k = 0;
        for (; n < nameStart.size() && nameStart[n] < endOf(typeStart, t); ++n, ++k) {
            named += res[nameStart[n]].name.named;
            Put32(out, nameRef(res[nameStart[n]].name));
            Put32(out, kResHighBit | nameDirAt[n]);
        }
        setCounts(dirAt, named, k - named);
    }
    // One per name: an entry per language, pointing at its data entry.
    for (size_t n = 0; n < nameStart.size(); ++n) {
        size_t dirAt = out.size();
        putDir();
        for (size_t i = nameStart[n]; i < endOf(nameStart, n); ++i) {
            Put32(out, res[i].language);
            Put32(out, dataEntriesAt + kResDataLen * static_cast<uint32_t>(i));
        }
        setCounts(dirAt, 0, endOf(nameStart, n) - nameStart[n]);
    }
    uint32_t dataAt = AlignUp(at + static_cast<uint32_t>(names.size()), 8);
    for (const Resource& r : res) {
        Put32(out, base + dataAt);
        Put32(out, static_cast<uint32_t>(r.data.size()));
        Put32(out, r.codePage);
        Put32(out, 0);
        dataAt = AlignUp(dataAt + static_cast<uint32_t>(r.data.size()), 8);
    }
    out.insert(out.end(), names.begin(), names.end());
    for (const Resource& r : res) {
        while (out.size() % 8) out.push_back(0);
        out.insert(out.end(), r.data.begin(), r.data.end());
    }
    return out;
}

// A relocation section behind the resources may move with them: it lists
// places in other sections (page RVAs), and only its data directory slot
// points at it. It must list no place at or behind the resource section.
void CheckMovable(const Bytes& s, const Image& im, size_t i, uint32_t rsrcVa, const std::string& where) {
    const Section& sec = im.sections[i];
    auto bad = [&](const std::string& why) {
        throw Error("cannot rewrite the resources of " + where + ": the section " + sec.name +
                    " follows the resource section and " + why);
    };
    uint32_t relocRva = DirRva(s, im, kDirBaseReloc), relocSize = DirSize(s, im, kDirBaseReloc);
    if (relocRva != sec.va || relocSize == 0 || relocSize > sec.rawSize)
        bad("is not the relocation section, the only one that can move");
    for (uint32_t d = 0; d < im.dirCount; ++d) {
        uint32_t rva = DirRva(s, im, d);
        if (d != kDirBaseReloc && d != kDirSecurity && rva >= sec.va && rva < sec.va + std::max(sec.virtualSize, sec.rawSize))
            bad("holds the data of directory slot " + std::to_string(d));
    }
    for (uint64_t at = 0; at + 8 <= relocSize;) {
        uint32_t page = Get32(&s[sec.raw + at]), len = Get32(&s[sec.raw + at + 4]);
        if (len < 8) bad("has a relocation block shorter than its header");
        if (page >= rsrcVa) bad("relocates the page " + Hex(page) + ", at or behind the resources");
        at += len;
    }
}

// The manifest (type 24, id 1) with the execution level that asks Windows
// to elevate the program before it starts.
void ElevateManifest(std::vector<Resource>& res, const std::string& where) {
    static const char kInvoker[] = "level=\"asInvoker\"";
    static const char kAdministrator[] = "level=\"requireAdministrator\"";
    for (Resource& r : res) {
        if (r.type.named || r.type.id != kRtManifest || r.name.named || r.name.id != kManifestId) continue;
        std::string text(r.data.begin(), r.data.end());
        size_t at = text.find(kInvoker);
        if (at == std::string::npos) break;
        text.replace(at, sizeof kInvoker - 1, kAdministrator);
        r.data.assign(text.begin(), text.end());
        return;
    }
    throw Error("cannot ask for elevation in " + where + ": its manifest names no level=\"asInvoker\"");
}

}  // namespace

Bytes RewriteResources(const Bytes& stub, const std::string& where, const std::string& iconPath,
                       const std::vector<std::pair<std::string, std::string>>& versionInfo, bool elevate) {
    auto bad = [&](const std::string& why) { throw Error("cannot rewrite the resources of " + where + ": " + why); };
    Image im = ReadImage(stub, where);
    if (DirRva(stub, im, kDirSecurity) != 0 || DirSize(stub, im, kDirSecurity) != 0)
        bad("it is signed; sign the self-extractor instead, after mksfx has built it");
    uint32_t rsrcVa = DirRva(stub, im, kDirResource);
    size_t r = 0;
    while (r < im.sections.size() && im.sections[r].va != rsrcVa) ++r;
    if (rsrcVa == 0 || r == im.sections.size()) bad("it has no resource section");
    for (size_t i = 1; i < im.sections.size(); ++i)
        if (im.sections[i].va <= im.sections[i - 1].va || (im.sections[i].rawSize && im.sections[i].raw < im.sections[i - 1].raw))
            bad("its sections are not in address order");
    const Section old = im.sections[r];
    for (size_t i = r + 1; i < im.sections.size(); ++i) CheckMovable(stub, im, i, rsrcVa, where);

    // The section's bytes: its virtual size, unless the linker left it 0, is
    // what its padded raw data holds.
    uint32_t used = old.virtualSize && old.virtualSize < old.rawSize ? old.virtualSize : old.rawSize;
    Bytes oldTree(stub.begin() + old.raw, stub.begin() + old.raw + used);
    TreeReader reader{oldTree, rsrcVa, where, {}, 0};
    reader.Dir(0, 0, Resource());
    std::vector<Resource> res = reader.out;
    if (!iconPath.empty()) ReplaceIcon(res, iconPath);
    if (!versionInfo.empty()) ReplaceVersion(res, versionInfo);
    if (elevate) ElevateManifest(res, where);
    Bytes tree = WriteTree(res, rsrcVa);

    uint32_t fileAlign = Get32(&stub[im.opt + kOptFileAlign]), sectAlign = Get32(&stub[im.opt + kOptSectionAlign]);
    if (fileAlign == 0 || sectAlign == 0) bad("its alignments are 0");
    uint32_t oldEnd = old.raw + old.rawSize;   // the moving sections' data follows here
    Bytes out(stub.begin(), stub.begin() + old.raw);
    out.insert(out.end(), tree.begin(), tree.end());
    out.resize(AlignUp(static_cast<uint32_t>(out.size()), fileAlign), 0);
    uint32_t newRaw = static_cast<uint32_t>(out.size()) - old.raw;
    Set32(&out[old.at + kSectionVirtualSize], static_cast<uint32_t>(tree.size()));
    Set32(&out[old.at + kSectionRawSize], newRaw);
    uint32_t va = old.va + AlignUp(static_cast<uint32_t>(tree.size()), sectAlign);
    for (size_t i = r + 1; i < im.sections.size(); ++i) {
        const Section& sec = im.sections[i];
        Set32(&out[sec.at + kSectionVa], va);
        if (sec.rawSize) {
            if (sec.raw != oldEnd) bad("its section " + sec.name + " does not follow the one before it in the file");
            Set32(&out[sec.at + kSectionRaw], static_cast<uint32_t>(out.size()));
            out.insert(out.end(), stub.begin() + sec.raw, stub.begin() + sec.raw + sec.rawSize);
            oldEnd = sec.raw + sec.rawSize;
        }
        Set32(&out[im.opt + kOptDirs + kDirEntryLen * kDirBaseReloc], va);
        va += AlignUp(std::max(sec.virtualSize, sec.rawSize), sectAlign);
    }
    if (oldEnd > stub.size()) bad("its last section lies past the end of the file");
    out.insert(out.end(), stub.begin() + oldEnd, stub.end());   // whatever followed the sections

    Set32(&out[im.opt + kOptDirs + kDirEntryLen * kDirResource + 4], static_cast<uint32_t>(tree.size()));
    Set32(&out[im.opt + kOptSizeOfImage], va);
    Set32(&out[im.opt + kOptInitializedData], Get32(&stub[im.opt + kOptInitializedData]) - old.rawSize + newRaw);
    std::string with = where + " with " + (!iconPath.empty() ? "the icon " + iconPath
                                           : !versionInfo.empty() ? "the version details" : "its manifest");
    CheckStub(out, with);
    return out;
}

// The checksum of the optional header, as the image help library computes it:
// the file's 16-bit words added with the carry folded back, the checksum
// field itself counted as zero, plus the file's length.
void SetPeChecksum(Bytes& head, const Bytes& body) {
    size_t field = Get32(&head[kPeOffsetField]) + kPeSignatureLen + kCoffLen + kOptCheckSum;
    Set32(&head[field], 0);
    uint64_t sum = 0;
    size_t pos = 0;
    const Bytes* parts[] = {&head, &body};
    for (const Bytes* part : parts)
        for (uint8_t b : *part) {
            sum += (pos++ & 1) ? uint32_t(b) << 8 : b;
            if (sum > 0xFFFFFFFFull) sum = (sum & 0xFFFF) + (sum >> 16);
        }
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    Set32(&head[field], static_cast<uint32_t>(sum + pos));
}

}  // namespace mksfx
