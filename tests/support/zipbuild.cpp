#include "support/zipbuild.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>

const int kFixtureStubSize = 1024;

static void Put16(std::string& s, uint32_t v) {
    s += (char)(v & 0xFF);
    s += (char)((v >> 8) & 0xFF);
}
static void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

uint32_t Crc32(const std::string& data) {
    return (uint32_t)crc32(0, (const Bytef*)data.data(), (uInt)data.size());
}

std::string RawDeflate(const std::string& data, int level) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = (Bytef*)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = (Bytef*)&out[0];
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string ZipCryptoEncrypt(const std::string& data, const std::string& password, uint32_t crc) {
    uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
    auto crcStep = [](uint32_t c, uint8_t b) {
        c ^= b;
        for (int i = 0; i < 8; i++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        return c;
    };
    auto update = [&](uint8_t p) {
        k0 = crcStep(k0, p);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = crcStep(k2, (uint8_t)(k1 >> 24));
    };
    auto stream = [&]() {
        uint32_t t = (k2 | 2) & 0xFFFF;
        return (uint8_t)((t * (t ^ 1)) >> 8);
    };
    for (unsigned char c : password) update(c);
    std::string plain;
    for (int i = 0; i < 11; i++) plain += (char)(0x30 + i * 7);
    plain += (char)(crc >> 24);
    plain += data;
    std::string out;
    for (unsigned char p : plain) {
        out += (char)(p ^ stream());
        update(p);
    }
    return out;
}

FixtureEntry File(const std::string& name, const std::string& data, uint16_t method, const std::string& password) {
    FixtureEntry e;
    e.name = name;
    e.data = data;
    e.method = method;
    e.password = password;
    return e;
}

FixtureEntry Folder(const std::string& name) {
    FixtureEntry e;
    e.name = name;
    e.folder = true;
    return e;
}

std::string BuildZip(const std::vector<FixtureEntry>& entries, uint32_t base, const std::string& comment) {
    std::string body, central;
    for (const FixtureEntry& e : entries) {
        std::string data = e.method == 8 ? RawDeflate(e.data) : e.data;
        uint32_t crc = Crc32(e.data);
        uint16_t flags = (uint16_t)((e.folder ? (e.attributeByte | 0x10) : e.attributeByte) << 8);
        if (!e.password.empty()) {
            data = ZipCryptoEncrypt(data, e.password, crc);
            flags |= 1;
        }
        uint32_t offset = base + (uint32_t)body.size();
        std::string local;
        Put32(local, 0x04034B50);
        Put16(local, 20);
        Put16(local, flags);
        Put16(local, e.method);
        Put16(local, e.dosTime);
        Put16(local, e.dosDate);
        Put32(local, crc);
        Put32(local, (uint32_t)data.size());
        Put32(local, (uint32_t)e.data.size());
        Put16(local, (uint32_t)e.name.size());
        Put16(local, (uint32_t)e.extra.size());
        body += local + e.name + e.extra + data;

        std::string c;
        Put32(c, 0x02014B50);
        Put16(c, 20);
        Put16(c, 20);
        Put16(c, flags);
        Put16(c, e.method);
        Put16(c, e.dosTime);
        Put16(c, e.dosDate);
        Put32(c, crc);
        Put32(c, (uint32_t)data.size());
        Put32(c, (uint32_t)e.data.size());
        Put16(c, (uint32_t)e.name.size());
        Put16(c, (uint32_t)e.extra.size());
        Put16(c, (uint32_t)e.comment.size());
        Put16(c, 0);
        Put16(c, 0);
        Put32(c, e.folder ? (e.externalAttributes | 0x10) : e.externalAttributes);
        Put32(c, offset);
        central += c + e.name + e.extra + e.comment;
    }
    std::string end;
    Put32(end, 0x06054B50);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, (uint32_t)entries.size());
    Put16(end, (uint32_t)entries.size());
    Put32(end, (uint32_t)central.size());
    Put32(end, base + (uint32_t)body.size());
    Put16(end, (uint32_t)comment.size());
    return body + central + end + comment;
}

std::string FixtureStub(uint16_t volumeNumber, uint8_t more) {
    std::string s(kFixtureStubSize, '\0');
    s[0] = 'M';
    s[1] = 'Z';
    s[992] = (char)(volumeNumber & 0xFF);
    s[993] = (char)(volumeNumber >> 8);
    s[994] = (char)more;
    // A lone first marker byte inside the image costs the search one more probe.
    s[500] = (char)0x99;
    s += std::string("\x99\x1A\xB2\x7C\xEE\xF6\xD9\x42", 8);
    return s;
}

std::string ConfigBlock(const FixtureConfig& cfg) {
    std::string s((const char*)cfg.flags, 4);
    for (const std::string* t : {&cfg.dir, &cfg.runAfter, &cfg.title, &cfg.text}) {
        s += *t;
        s += '\0';
    }
    return s;
}

std::string BuildSfx(const FixtureConfig& cfg, const std::vector<FixtureEntry>& entries) {
    std::string head = FixtureStub(0, 0) + ConfigBlock(cfg);
    return head + BuildZip(entries, (uint32_t)head.size(), cfg.archiveComment);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

std::string ReadFile(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return std::string("\x01<missing>");
    std::string s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

ScratchDir::ScratchDir() {
    char tmpl[] = "/tmp/sfxtest-XXXXXX";
    path = mkdtemp(tmpl);
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path, ec);
}
