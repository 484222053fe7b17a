// sfx-bench: decode-only throughput of the program's Deflate decoder against
// zlib and libdeflate on the deflated entries of one ZIP file, and the DES
// file decryptor and the AES decryption of entries as commands for hyperfine.
//
//   sfx-bench inflate ZIP [REPS] [TMPDIR] [MAXBYTES]
//       Decodes every deflated entry of ZIP (with MAXBYTES, only those of at
//       most that many bytes decoded) with each decoder, REPS passes
//       (default 5) taken in turn, and prints one line per decoder:
//       "inflate <decoder> <median seconds> <MB/s of output>".
//       Before timing, every decoder's output is checked against the CRC-32
//       of the central directory. Our decoder computes the CRC-32 of its
//       output in every pass, as an extractor must; zlib and libdeflate are
//       timed without it and, as zlib+crc and libdeflate+crc, with their own
//       (zlib's crc32 on each window, libdeflate_crc32 on each entry)
//       compared with the entry's.
//   sfx-bench lzma ZIP [REPS] [TMPDIR]
//       The same for the LZMA entries (method 14) of ZIP, our decoder
//       (LzmaEntry, through the input source and the output port, CRC-32
//       included) against liblzma's raw LZMA1 decoder into a 64 KiB buffer,
//       without and with zlib's crc32 of its output: "lzma <decoder> ...".
//   sfx-bench des IN OUT PASSWORD     DesFileDecryptor::DecryptFile(IN, OUT)
//   sfx-bench deskey PASSWORD         the DES key of PASSWORD in hex
//   sfx-bench aes IN OUT              AES-256 and HMAC-SHA1 over IN into OUT
//
// Our decoder runs the real InflateEntry: compressed bytes come through the
// input source and the volume reader from a copy of ZIP in TMPDIR (default
// /dev/shm, a tmpfs, so no disk is involved), and the 32 KiB windows go
// through the OS layer's write to a handle that drops them (OsPosixOpenSink):
// with /dev/null, small entries paid a seek and a write system call each,
// which the other decoders' memory output does not. zlib decodes from memory into a 32 KiB buffer, as a streaming
// extractor uses it; libdeflate decodes each entry whole from memory into
// memory, the only way it works.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <libdeflate.h>
#include <lzma.h>
#include <zlib.h>

#include "base/context.h"
#include "decode/desfile.h"
#include "decode/inflate.h"
#include "decode/lzma.h"
#include "os/os.h"
#include "os/os_posix.h"
#include "zipmem.h"

namespace {

struct Entry {
    size_t data;      // offset of the compressed data in the file
    uint32_t csize, usize, crc;
};


bool ReadWhole(const char* path, std::vector<uint8_t>* out) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    out->resize(size > 0 ? (size_t)size : 0);
    bool ok = size >= 0 && fread(out->data(), 1, out->size(), f) == out->size();
    fclose(f);
    return ok;
}

bool WriteWhole(const std::string& path, const std::vector<uint8_t>& data) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

bool ListEntries(const std::vector<uint8_t>& zip, uint32_t method, std::vector<Entry>* entries) {
    return ForEachEntryOfMethod(zip.data(), (uint32_t)zip.size(), method, [&](const BenchEntry& e) {
        entries->push_back(Entry{e.data, e.csize, e.usize, e.crc});
        return true;
    });
}

double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// ---- the three decoders; each returns false when an entry did not decode ----

struct Decoder {
    const char* name;
    bool (*prepare)();
    bool (*run)(bool verify);
};

const std::vector<uint8_t>* gZip;
const std::vector<Entry>* gEntries;
std::string gCopy;        // the ZIP on tmpfs, read by our decoder
std::string gScratch;     // our decoder's output while verifying

bool ZlibPass(bool verify, bool withCrc) {
    static uint8_t window[32768];
    z_stream s;
    memset(&s, 0, sizeof s);
    if (inflateInit2(&s, -15) != Z_OK) return false;
    bool ok = true;
    for (const Entry& e : *gEntries) {
        inflateReset(&s);
        s.next_in = (Bytef*)gZip->data() + e.data;
        s.avail_in = e.csize;
        uLong crc = crc32(0, 0, 0);
        int r;
        do {
            s.next_out = window;
            s.avail_out = sizeof window;
            r = inflate(&s, Z_NO_FLUSH);
            if (verify || withCrc) crc = crc32(crc, window, sizeof window - s.avail_out);
        } while (r == Z_OK);
        if (r != Z_STREAM_END || ((verify || withCrc) && crc != e.crc) || (verify && s.total_out != e.usize))
            ok = false;
    }
    inflateEnd(&s);
    return ok;
}

bool RunZlib(bool verify) { return ZlibPass(verify, false); }
bool RunZlibCrc(bool verify) { return ZlibPass(verify, true); }

std::vector<uint8_t> gWhole;
libdeflate_decompressor* gLibdeflate;

bool PrepareLibdeflate() {
    if (gLibdeflate) return true;    // prepared for the other libdeflate row
    uint32_t largest = 0;
    for (const Entry& e : *gEntries) largest = std::max(largest, e.usize);
    gWhole.resize(largest + 1);
    gLibdeflate = libdeflate_alloc_decompressor();
    return gLibdeflate != nullptr;
}

bool LibdeflatePass(bool verify, bool withCrc) {
    bool ok = true;
    for (const Entry& e : *gEntries) {
        size_t got = 0;
        if (libdeflate_deflate_decompress(gLibdeflate, gZip->data() + e.data, e.csize, gWhole.data(), e.usize, &got) !=
                LIBDEFLATE_SUCCESS ||
            got != e.usize)
            ok = false;
        else if (verify && crc32(0, gWhole.data(), e.usize) != e.crc)
            ok = false;
        else if (withCrc && libdeflate_crc32(0, gWhole.data(), e.usize) != e.crc)
            ok = false;
    }
    return ok;
}

bool RunLibdeflate(bool verify) { return LibdeflatePass(verify, false); }
bool RunLibdeflateCrc(bool verify) { return LibdeflatePass(verify, true); }

bool PrepareOurs() { return WriteWhole(gCopy, *gZip); }

bool gLzma;               // the LZMA entries, LzmaEntry and liblzma

// One entry through InflateEntry or LzmaEntry, as the entry writer sets it
// up for an entry of a single-volume archive with a known size.
bool DecodeOne(OsFile volume, OsFile out, const Entry& e) {
    ctx.volHandle = volume;
    ctx.outHandle = out;
    ctx.cancelFlag = 0;
    ctx.totalSize = 0;                  // no progress messages
    ctx.outRoom = e.usize;
    ctx.entryCrc = 0xFFFFFFFFu;
    BeginEntrySource((int32_t)e.csize, 0);
    if (OsSeek(volume, (int32_t)e.data, kOsSeekSet) < 0) return false;
    int32_t ok = gLzma ? LzmaEntry(e.usize, 0) : InflateEntry();
    return ok == 1 && !ctx.cancelFlag && ~ctx.entryCrc == e.crc;
}

// liblzma's raw LZMA1 decoder on the stream behind the ZIP method's header,
// up to the entry's size (the end marker, when there is one, ends it too).
bool LiblzmaPass(bool verify, bool withCrc) {
    static uint8_t window[65536];
    bool ok = true;
    for (const Entry& e : *gEntries) {
        const uint8_t* data = gZip->data() + e.data;
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
        lzma_stream s = LZMA_STREAM_INIT;
        if (e.csize < kLzmaHeaderSize ||
            lzma_properties_decode(&filters[0], nullptr, data + 4, kLzmaPropertiesSize) != LZMA_OK ||
            lzma_raw_decoder(&s, filters) != LZMA_OK) {
            free(filters[0].options);
            return false;
        }
        s.next_in = data + kLzmaHeaderSize;
        s.avail_in = e.csize - kLzmaHeaderSize;
        uLong crc = crc32(0, 0, 0);
        lzma_ret r = LZMA_OK;
        while (r == LZMA_OK && s.total_out < e.usize) {
            s.next_out = window;
            s.avail_out = std::min<uint64_t>(sizeof window, e.usize - s.total_out);
            r = lzma_code(&s, LZMA_RUN);
            if (verify || withCrc) crc = crc32(crc, window, (uInt)(s.next_out - window));
        }
        if ((r != LZMA_OK && r != LZMA_STREAM_END) || s.total_out != e.usize || ((verify || withCrc) && crc != e.crc))
            ok = false;
        lzma_end(&s);
        free(filters[0].options);
    }
    return ok;
}

bool RunLiblzma(bool verify) { return LiblzmaPass(verify, false); }
bool RunLiblzmaCrc(bool verify) { return LiblzmaPass(verify, true); }

bool RunOurs(bool verify) {
    ResetContext();
    OsFile volume = OsOpenRead(gCopy.c_str());
    if (volume < 0) return false;
    bool ok = true;
    OsFile sink = verify ? -1 : OsPosixOpenSink();
    for (const Entry& e : *gEntries) {
        OsFile out = verify ? OsCreate(gScratch.c_str()) : sink;
        if (out < 0 || !DecodeOne(volume, out, e)) ok = false;
        if (verify) {
            if (out >= 0) OsClose(out);
            std::vector<uint8_t> data;
            if (!ReadWhole(gScratch.c_str(), &data) || data.size() != e.usize ||
                crc32(0, data.data(), (uInt)data.size()) != e.crc)
                ok = false;
        }
    }
    if (sink >= 0) OsClose(sink);
    OsClose(volume);
    ctx.volHandle = ctx.outHandle = -1;
    return ok;
}

bool NoPrepare() { return true; }

int Decode(const char* zipPath, int reps, const char* tmpDir, uint64_t maxBytes) {
    std::vector<uint8_t> zip;
    std::vector<Entry> entries;
    if (!ReadWhole(zipPath, &zip) || !ListEntries(zip, gLzma ? kMethodLzma : kMethodDeflate, &entries)) {
        fprintf(stderr, "sfx-bench: %s is not a readable ZIP file\n", zipPath);
        return 1;
    }
    entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.usize > maxBytes; }),
                  entries.end());
    gZip = &zip;
    gEntries = &entries;
    std::string base = std::string(tmpDir) + "/sfx-bench-" + std::to_string(getpid());
    gCopy = base + ".zip";
    gScratch = base + ".out";
    uint64_t out = 0, in = 0;
    for (const Entry& e : entries) out += e.usize, in += e.csize;
    const char* mode = gLzma ? "lzma" : "inflate";
    fprintf(stderr, "sfx-bench: %zu %s entries, %.1f MB -> %.1f MB\n", entries.size(), gLzma ? "LZMA" : "deflated",
            in / 1e6, out / 1e6);

    std::vector<Decoder> decoders = {{"ours", PrepareOurs, RunOurs}};
    if (gLzma) {
        decoders.push_back({"liblzma", NoPrepare, RunLiblzma});
        decoders.push_back({"liblzma+crc", NoPrepare, RunLiblzmaCrc});
    } else {
        decoders.push_back({"zlib", NoPrepare, RunZlib});
        decoders.push_back({"libdeflate", PrepareLibdeflate, RunLibdeflate});
        decoders.push_back({"zlib+crc", NoPrepare, RunZlibCrc});
        decoders.push_back({"libdeflate+crc", PrepareLibdeflate, RunLibdeflateCrc});
    }
    const int n = (int)decoders.size();
    int status = 0;
    std::vector<std::vector<double>> times(n);
    bool usable[n];
    for (int d = 0; d < n; d++) {
        usable[d] = decoders[d].prepare() && decoders[d].run(true);
        if (!usable[d]) {
            fprintf(stderr, "sfx-bench: %s decoded wrong output\n", decoders[d].name);
            status = 1;
        }
    }
    // Passes alternate between the decoders, so drift of the machine's speed
    // during the run falls on all of them alike.
    for (int r = 0; r < reps; r++) {
        for (int k = 0; k < n; k++) {
            int d = (r + k) % n;
            if (!usable[d]) continue;
            double t0 = Now();
            decoders[d].run(false);
            times[d].push_back(Now() - t0);
        }
    }
    for (int d = 0; d < n; d++) {
        if (!usable[d]) {
            printf("%s %s failed failed\n", mode, decoders[d].name);
            continue;
        }
        std::vector<double>& t = times[d];
        std::sort(t.begin(), t.end());
        double median = t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
        printf("%s %s %.6f %.1f\n", mode, decoders[d].name, median, out / 1e6 / median);
    }
    unlink(gCopy.c_str());
    unlink(gScratch.c_str());
    if (gLibdeflate) libdeflate_free_decompressor(gLibdeflate);
    return status;
}

int Des(const char* in, const char* out, const char* password) {
    DesFileDecryptor decryptor(password);
    return decryptor.DecryptFile(in, out) == 1 ? 0 : 1;
}

// AES-256 in counter mode and HMAC-SHA1 over a file, as the extraction
// decrypts an AES entry: 5000-byte chunks (its input source's) through
// ZipAesDecrypt, then the authentication code.
int Aes(const char* in, const char* out) {
    FILE* f = fopen(in, "rb");
    FILE* g = fopen(out, "wb");
    if (!f || !g) return 1;
    static const uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ZipAesState s;
    uint8_t verifier[kZipAesVerifierSize], code[kZipAesMacSize], chunk[5000];
    ZipAesBegin(&s, 3, (const uint8_t*)"benchpass", 9, salt, verifier);
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) {
        ZipAesDecrypt(&s, chunk, (int32_t)n);
        if (fwrite(chunk, 1, n, g) != n) return 1;
    }
    ZipAesFinish(&s, code);
    fclose(f);
    return fclose(g) == 0 ? 0 : 1;
}

int DesKey(const char* password) {
    uint8_t key[8];
    DesPasswordKey(password, key, OsIsLeadByte);
    for (uint8_t b : key) printf("%02X", b);
    printf("\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    gLzma = mode == "lzma";
    if ((mode == "inflate" || mode == "lzma") && argc >= 3 && argc <= 6)
        return Decode(argv[2], argc > 3 ? std::max(1, atoi(argv[3])) : 5, argc > 4 ? argv[4] : "/dev/shm",
                       argc > 5 ? strtoull(argv[5], 0, 10) : UINT64_MAX);
    if (mode == "des" && argc == 5) return Des(argv[2], argv[3], argv[4]);
    if (mode == "deskey" && argc == 3) return DesKey(argv[2]);
    if (mode == "aes" && argc == 4) return Aes(argv[2], argv[3]);
    fprintf(stderr,
            "usage: sfx-bench inflate|lzma ZIP [REPS] [TMPDIR] [MAXBYTES]\n"
            "       sfx-bench des IN OUT PASSWORD\n"
            "       sfx-bench deskey PASSWORD\n"
            "       sfx-bench aes IN OUT\n");
    return 2;
}
