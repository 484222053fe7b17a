// Archiving a folder: every file and sub-folder with its path relative to the
// folder, in sorted order (a folder's entry comes before its contents), with
// MS-DOS times and the attribute byte.
#include "mksfx.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include <libdeflate.h>
#include <lzma.h>

namespace mksfx {

namespace {


// MS-DOS time of a file's modification time, in local time as Info-ZIP
// writes it: odd seconds round up to the next even one (the format counts
// 2-second steps), and times before 1980 become 1980-01-01 00:00.
void DosTime(time_t mtime, uint16_t* dosTime, uint16_t* dosDate) {
    time_t even = (mtime + 1) & ~static_cast<time_t>(1);
    struct tm t;
    if (localtime_r(&even, &t) == nullptr || t.tm_year < 80) {
        *dosTime = 0;
        *dosDate = (1 << 5) | 1;
        return;
    }
    if (t.tm_year > 207) t.tm_year = 207;  // 7-bit year field ends at 2107
    *dosTime = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec >> 1));
    *dosDate = static_cast<uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

// LZMA of ZIP method 14 (ZIP application note, 5.8): the encoder's version,
// the size of the properties (5), the properties and the raw LZMA1 stream,
// which liblzma ends with the end marker (flag bit 1 says so). Empty when it
// would not shrink the data.
Bytes LzmaCompress(const Bytes& plain, int level) {
    lzma_options_lzma opt;
    if (lzma_lzma_preset(&opt, static_cast<uint32_t>(level))) throw Error("no LZMA preset " + std::to_string(level));
    // A dictionary beyond the data buys nothing, and the extractor allocates
    // the smaller of the two.
    while (opt.dict_size > (1u << 16) && opt.dict_size / 2 >= plain.size()) opt.dict_size /= 2;
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&s, filters) != LZMA_OK) throw Error("out of memory for the LZMA encoder");
    Bytes out(kLzmaHeaderSize + plain.size() + plain.size() / 16 + 256);
    s.next_in = plain.data();
    s.avail_in = plain.size();
    s.next_out = out.data() + kLzmaHeaderSize;
    s.avail_out = out.size() - kLzmaHeaderSize;
    lzma_ret r = lzma_code(&s, LZMA_FINISH);
    size_t n = out.size() - s.avail_out;
    lzma_end(&s);
    if (r != LZMA_STREAM_END || n >= plain.size()) return Bytes();
    out.resize(n);
    out[0] = LZMA_VERSION_MAJOR;
    out[1] = LZMA_VERSION_MINOR;
    out[2] = kLzmaPropertiesSize;
    out[3] = 0;
    out[4] = static_cast<uint8_t>((opt.pb * 5 + opt.lp) * 9 + opt.lc);
    for (int i = 0; i < 4; i++) out[5 + i] = static_cast<uint8_t>(opt.dict_size >> (8 * i));
    return out;
}

// Raw Deflate (or LZMA) at the given level; stored when that does not shrink
// the data (which are then moved in, not copied).
void Compress(Entry& e, Bytes plain, int level, bool lzma) {
    e.crc = Crc32(plain.data(), plain.size());
    e.size = static_cast<uint32_t>(plain.size());
    if (lzma && level > 0 && plain.size() > 1) {
        Bytes out = LzmaCompress(plain, level);
        if (!out.empty()) {
            e.method = kMethodLzma;
            e.versionNeeded = 63;    // 6.3: LZMA (ZIP application note, 4.4.3.2)
            e.flagsLow |= kFlagLzmaEndMarker;
            e.data.swap(out);
            return;
        }
    } else if (level > 0 && plain.size() > 1) {
        std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> c(
            libdeflate_alloc_compressor(level), libdeflate_free_compressor);
        if (!c) throw Error("out of memory for the compressor");
        Bytes out(plain.size() - 1);
        size_t n = libdeflate_deflate_compress(c.get(), plain.data(), plain.size(), out.data(), out.size());
        if (n > 0) {
            out.resize(n);
            e.method = 8;
            e.versionNeeded = 20;
            e.data.swap(out);
            return;
        }
    }
    e.method = 0;
    e.data.swap(plain);
}

struct Walker {
    std::string root;
    int level;
    bool strict;
    bool lzma;
    Archive ar;
    std::set<std::pair<dev_t, ino_t>> open;  // folders on the current path (loop guard)

    // What cannot be archived is left out with a warning, or refused with --strict.
    void Skip(const std::string& path, const std::string& why) {
        if (strict) throw Error(path + " cannot be archived: " + why + " (without --strict it is left out)");
        std::fprintf(stderr, "mksfx: warning: %s is left out: %s\n", path.c_str(), why.c_str());
    }

    void Folder(const std::string& rel) {
        std::string path = rel.empty() ? root : root + "/" + rel.substr(0, rel.size() - 1);
        std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(path.c_str()), closedir);
        if (!d) {
            if (rel.empty()) throw Error("cannot read the folder " + path + ": " + std::strerror(errno));
            return Skip(path + "/", std::string("its contents cannot be read: ") + std::strerror(errno));
        }
        std::vector<std::string> names;
        errno = 0;
        while (struct dirent* de = readdir(d.get())) {
            if (std::strcmp(de->d_name, ".") != 0 && std::strcmp(de->d_name, "..") != 0)
                names.push_back(de->d_name);
        }
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) Item(rel + n, path + "/" + n);
    }

    void Item(const std::string& rel, const std::string& path) {
        struct stat st, link;
        if (stat(path.c_str(), &st) != 0) {
            int err = errno;
            if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
                return Skip(path, "a symbolic link whose target cannot be reached (" + std::string(std::strerror(err)) + ")");
            return Skip(path, std::strerror(err));
        }
        if (S_ISDIR(st.st_mode)) {
            auto id = std::make_pair(st.st_dev, st.st_ino);
            if (open.count(id)) return Skip(path, "a link to a folder that contains it (a link loop)");
            Entry e;
            e.name = rel + "/";
            e.attr = 0x10;
            e.versionNeeded = 20;
            DosTime(st.st_mtime, &e.dosTime, &e.dosDate);
            Add(std::move(e), path);
            open.insert(id);
            Folder(rel + "/");
            open.erase(id);
        } else if (S_ISREG(st.st_mode)) {
            if (static_cast<uint64_t>(st.st_size) >= kFormatLimit)
                return Skip(path, "it is 2 GiB or larger; the self-extractor reads entries below 2 GiB (32-bit positions)");
            // Opened first without blocking: a file that changed into a FIFO since stat would wait.
            int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
            if (fd < 0) return Skip(path, std::strerror(errno));
            ::close(fd);
            Entry e;
            e.name = rel;
            e.attr = static_cast<uint8_t>(0x20 | ((st.st_mode & S_IWUSR) ? 0 : 0x01));
            DosTime(st.st_mtime, &e.dosTime, &e.dosDate);
            Compress(e, ReadWholeFile(path), level, lzma);
            Add(std::move(e), path);
        } else {
            Skip(path, "neither a file nor a folder (a FIFO, socket or device)");
        }
    }

    void Add(Entry e, const std::string& path) {
        if (NameUnits(e.name) > kNameMax)
            throw Error("the path " + path + " is longer than " + std::to_string(kNameMax) +
                        " characters inside the archive; no destination could hold it");
        // On Windows a backslash separates folders and a colon names a drive
        // or a stream: such a name would land somewhere else than it stands here.
        if (e.name.find_first_of("\\:") != std::string::npos)
            throw Error("the name " + path + " contains a backslash or a colon, which Windows reads as a "
                        "path separator or drive; rename it first");
        e.extAttr = e.attr;
        e.utf8Name = IsUtf8BeyondAscii(e.name);
        ar.entries.push_back(std::move(e));
    }
};

}  // namespace

Archive ArchiveFolder(const std::string& folder, int level, bool strict, bool lzma) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw Error("the input " + folder + " is not a folder");
    Walker w;
    w.root = folder;
    while (w.root.size() > 1 && w.root.back() == '/') w.root.pop_back();
    w.level = level;
    w.strict = strict;
    w.lzma = lzma;
    w.open.insert(std::make_pair(st.st_dev, st.st_ino));
    w.Folder("");
    return std::move(w.ar);
}

}  // namespace mksfx
