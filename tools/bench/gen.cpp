// bench-gen: writes the benchmark's payloads from a fixed seed, so every run
// and every machine measures the same bytes.
//
//   bench-gen tree  DIR MEGABYTES SEED   mixed text and binaries in nested folders
//   bench-gen file  PATH MEGABYTES SEED  one file of mixed segments
//   bench-gen small DIR COUNT SEED       many small files, mostly text
//   bench-gen tiny  DIR COUNT SEED       very many small text files (32 B to 4 KiB)
//   bench-gen large DIR MEGABYTES SEED   64 MiB files, alternately text and random
//   bench-gen random PATH MEGABYTES SEED random bytes
//
// The content kinds are chosen to compress the way real files do under
// Deflate level 6: prose about 2.5-3:1, source code about 4:1, structured
// binary data about 2:1, already-compressed data not at all. The generator
// uses its own PRNG (xoshiro256**), never the C library's, so the output does
// not depend on the platform.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Rng {
    uint64_t s[4];
    explicit Rng(uint64_t seed) {
        // splitmix64 spreads one seed over the four state words.
        for (auto& w : s) {
            seed += 0x9E3779B97F4A7C15ull;
            uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            w = z ^ (z >> 31);
        }
    }
    static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    uint64_t Next() {
        uint64_t r = Rotl(s[1] * 5, 7) * 9, t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = Rotl(s[3], 45);
        return r;
    }
    uint32_t Below(uint32_t n) { return (uint32_t)(((Next() >> 32) * n) >> 32); }
    double Unit() { return (double)(Next() >> 11) / 9007199254740992.0; }
    // Log-uniform in [lo, hi): many small values, few large, like file sizes.
    uint64_t LogUniform(uint64_t lo, uint64_t hi) {
        return (uint64_t)(lo * std::exp(Unit() * std::log((double)hi / lo)));
    }
    // Rank in [0, n) with a roughly Zipfian (1/rank) distribution, the way
    // word frequencies fall off in natural text.
    uint32_t Zipf(uint32_t n) {
        uint32_t r = (uint32_t)std::exp(Unit() * std::log((double)n + 1)) - 1;
        return r < n ? r : n - 1;
    }
};

// A vocabulary of pronounceable pseudo-words, built from syllables, ordered so
// that short words come first and get the high frequencies.
std::vector<std::string> MakeWords(Rng& rng, size_t count) {
    static const char* onsets[] = {"b", "c", "d", "f", "g", "h", "l", "m", "n", "p", "r", "s", "t", "v",
                                   "w", "st", "tr", "pl", "th", "ch", "sh", "br", "gr", "k", ""};
    static const char* vowels[] = {"a", "e", "i", "o", "u", "ea", "ou", "ai", "io", "y"};
    static const char* codas[] = {"", "", "", "n", "r", "s", "t", "l", "nd", "st", "ng", "m"};
    std::vector<std::string> words;
    for (size_t i = 0; i < count; i++) {
        int syllables = 1 + (i > 40) + (i > 400) + (int)rng.Below(i > 1000 ? 3 : 1);
        std::string w;
        for (int k = 0; k < syllables; k++) {
            w += onsets[rng.Below(sizeof onsets / sizeof *onsets)];
            w += vowels[rng.Below(sizeof vowels / sizeof *vowels)];
            if (k == syllables - 1 || rng.Below(3) == 0) w += codas[rng.Below(sizeof codas / sizeof *codas)];
        }
        words.push_back(w);
    }
    return words;
}

struct Generator {
    Rng rng;
    std::vector<std::string> words;
    std::vector<std::string> idents;
    explicit Generator(uint64_t seed) : rng(seed) {
        words = MakeWords(rng, 6000);
        Rng r2(seed ^ 0x1D1D1D1Dull);
        std::vector<std::string> parts = MakeWords(r2, 300);
        for (int i = 0; i < 800; i++) {
            std::string id = parts[r2.Zipf(300)];
            int more = (int)r2.Below(3);
            for (int k = 0; k < more; k++) {
                std::string p = parts[r2.Zipf(300)];
                p[0] = (char)toupper((unsigned char)p[0]);
                id += p;
            }
            if (r2.Below(5) == 0) id = "m_" + id;
            idents.push_back(id);
        }
    }

    void Prose(std::string& out, size_t size) {
        size_t col = 0;
        while (out.size() < size) {
            int sentences = 3 + (int)rng.Below(6);
            for (int s = 0; s < sentences && out.size() < size; s++) {
                int n = 5 + (int)rng.Below(20);
                for (int k = 0; k < n; k++) {
                    std::string w = words[rng.Zipf((uint32_t)words.size())];
                    if (k == 0) w[0] = (char)toupper((unsigned char)w[0]);
                    if (rng.Below(40) == 0) w = std::to_string(rng.Below(2000));
                    if (col + w.size() > 72) {
                        out += '\n';
                        col = 0;
                    } else if (col) {
                        out += ' ';
                        col++;
                    }
                    out += w;
                    col += w.size();
                    if (k < n - 1 && rng.Below(9) == 0) {
                        out += ',';
                        col++;
                    }
                }
                out += rng.Below(10) == 0 ? "?" : ".";
                col++;
            }
            out += "\n\n";
            col = 0;
        }
        out.resize(size);
    }

    void Code(std::string& out, size_t size) {
        static const char* keywords[] = {"if", "for", "while", "return", "int", "const", "static", "void",
                                         "struct", "else", "unsigned", "char", "break", "case", "sizeof"};
        static const char* ops[] = {" = ", " + ", " - ", " == ", " != ", " < ", " && ", " |= ", "->", "."};
        int depth = 0;
        while (out.size() < size) {
            int kind = (int)rng.Below(12);
            std::string line(depth * 4, ' ');
            auto id = [&]() { return idents[rng.Zipf((uint32_t)idents.size())]; };
            if (kind == 0 && depth > 0) {
                depth--;
                line.resize(depth * 4);
                line += "}";
            } else if (kind <= 2 && depth < 5) {
                line += keywords[rng.Below(3)];
                line += " (" + id() + ops[rng.Below(10)] + id() + ") {";
                depth++;
            } else if (kind == 3) {
                line += "// ";
                std::string c;
                Prose(c, 20 + rng.Below(50));
                for (char& ch : c)
                    if (ch == '\n') ch = ' ';
                line += c;
            } else if (kind == 4 && depth == 0) {
                line += std::string(keywords[4 + rng.Below(4)]) + " " + id() + "(" + id() + " " + id() + ") {";
                depth++;
            } else {
                line += id() + ops[rng.Below(10)] + id();
                if (rng.Below(3) == 0) line += "(" + id() + ", " + std::to_string(rng.Below(256)) + ")";
                line += ";";
            }
            out += line;
            out += '\n';
        }
        out.resize(size);
    }

    // Tables of fixed-size records with slowly changing fields, and runs of
    // machine-code-like bytes drawn from a skewed opcode table.
    void Structured(std::string& out, size_t size) {
        uint32_t id = rng.Below(100000), stamp = 1500000000u + rng.Below(100000000);
        float level = 100.0f;
        while (out.size() < size) {
            if (rng.Below(2) == 0) {
                int records = 64 + (int)rng.Below(512);
                for (int r = 0; r < records; r++) {
                    uint8_t rec[32] = {0};
                    id += 1;
                    stamp += rng.Below(60);
                    level += (float)(rng.Unit() - 0.5);
                    uint16_t kind = (uint16_t)rng.Zipf(20);
                    memcpy(rec, &id, 4);
                    memcpy(rec + 4, &stamp, 4);
                    memcpy(rec + 8, &kind, 2);
                    memcpy(rec + 12, &level, 4);
                    uint32_t noise = (uint32_t)rng.Next();
                    memcpy(rec + 16, &noise, rng.Below(4));
                    out.append((const char*)rec, sizeof rec);
                }
            } else {
                static const uint8_t opcodes[] = {0x8B, 0x89, 0xE8, 0x83, 0xFF, 0x85, 0x74, 0x75, 0x50, 0x51,
                                                  0x52, 0x53, 0x55, 0x56, 0x57, 0x5D, 0xC3, 0x8D, 0x33, 0x0F};
                int n = 256 + (int)rng.Below(4096);
                for (int k = 0; k < n; k++) {
                    uint8_t op = opcodes[rng.Zipf(sizeof opcodes)];
                    out += (char)op;
                    if (op == 0xE8) {
                        uint32_t rel = rng.Below(0x40000) - 0x20000;
                        out.append((const char*)&rel, 4);
                    } else if (op == 0x8B || op == 0x89 || op == 0x8D || op == 0x83) {
                        out += (char)(0x40 + rng.Below(64));
                        out += (char)(rng.Below(16) * 4);
                    }
                }
            }
        }
        out.resize(size);
    }

    void Random(std::string& out, size_t size) {
        size_t start = out.size();
        out.resize(start + size);
        for (size_t i = start; i < out.size(); i += 8) {
            uint64_t v = rng.Next();
            memcpy(&out[i], &v, out.size() - i < 8 ? out.size() - i : 8);
        }
    }

    // Content of kind 0 prose, 1 code, 2 structured, 3 already compressed.
    void Content(std::string& out, int kind, size_t size) {
        std::string part;
        switch (kind) {
        case 0: Prose(part, size); break;
        case 1: Code(part, size); break;
        case 2: Structured(part, size); break;
        default: Random(part, size); break;
        }
        out += part;
    }
};

const char* kExtensions[4][3] = {
    {".txt", ".md", ".html"}, {".c", ".h", ".py"}, {".dat", ".dll", ".bin"}, {".jpg", ".gz", ".png"}};

void WriteFile(const fs::path& path, const std::string& data) {
    if (!path.parent_path().empty()) fs::create_directories(path.parent_path());
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(data.data(), 1, data.size(), f) != data.size() || fclose(f) != 0) {
        fprintf(stderr, "bench-gen: cannot write %s\n", path.c_str());
        exit(1);
    }
}

// Folder names of a tree: up to three levels, a handful of children each.
std::vector<fs::path> MakeFolders(Generator& g, const fs::path& root, size_t count) {
    std::vector<fs::path> folders{root};
    while (folders.size() < count) {
        const fs::path& parent = folders[g.rng.Below((uint32_t)folders.size())];
        if (std::distance(parent.begin(), parent.end()) - std::distance(root.begin(), root.end()) >= 3) continue;
        folders.push_back(parent / (g.words[g.rng.Zipf(2000)] + std::to_string(folders.size())));
    }
    return folders;
}

int Tree(const fs::path& dir, uint64_t megabytes, uint64_t seed) {
    Generator g(seed);
    uint64_t target = megabytes << 20, total = 0;
    std::vector<fs::path> folders = MakeFolders(g, dir, 1 + megabytes / 2);
    for (int n = 0; total < target; n++) {
        // 85 % small files (config, sources, documents), 15 % large ones.
        uint64_t size = g.rng.Below(100) < 85 ? g.rng.LogUniform(200, 64 << 10) : g.rng.LogUniform(64 << 10, 8 << 20);
        if (size > target - total) size = target - total;
        uint32_t pick = g.rng.Below(100);
        int kind = pick < 25 ? 0 : pick < 60 ? 1 : pick < 85 ? 2 : 3;
        std::string data;
        g.Content(data, kind, size);
        const fs::path& folder = folders[g.rng.Below((uint32_t)folders.size())];
        WriteFile(folder / (g.words[g.rng.Zipf(3000)] + "_" + std::to_string(n) + kExtensions[kind][g.rng.Below(3)]), data);
        total += size;
    }
    return 0;
}

int OneFile(const fs::path& path, uint64_t megabytes, uint64_t seed) {
    Generator g(seed);
    uint64_t target = megabytes << 20;
    std::string data;
    data.reserve(target);
    while (data.size() < target) {
        // Segments the way an installer image or a tape archive holds them.
        uint64_t size = g.rng.LogUniform(256 << 10, 4 << 20);
        if (size > target - data.size()) size = target - data.size();
        uint32_t pick = g.rng.Below(100);
        g.Content(data, pick < 30 ? 0 : pick < 55 ? 1 : pick < 85 ? 2 : 3, size);
    }
    WriteFile(path, data);
    return 0;
}

int Small(const fs::path& dir, uint64_t count, uint64_t seed) {
    Generator g(seed);
    std::vector<fs::path> folders = MakeFolders(g, dir, 1 + count / 100);
    for (uint64_t n = 0; n < count; n++) {
        uint64_t size = g.rng.LogUniform(64, 8 << 10);
        uint32_t pick = g.rng.Below(100);
        int kind = pick < 40 ? 0 : pick < 90 ? 1 : pick < 97 ? 2 : 3;
        std::string data;
        g.Content(data, kind, size);
        WriteFile(folders[n % folders.size()] / ("f" + std::to_string(n) + kExtensions[kind][n % 3]), data);
    }
    return 0;
}

// Text files of 32 bytes to 4 KiB (log-uniform, so half are below 360
// bytes), 200 to a folder: the entries for which setting up each block costs
// as much as decoding it.
int Tiny(const fs::path& dir, uint64_t count, uint64_t seed) {
    Generator g(seed);
    std::vector<fs::path> folders = MakeFolders(g, dir, 1 + count / 200);
    for (uint64_t n = 0; n < count; n++) {
        uint64_t size = g.rng.LogUniform(32, 4 << 10);
        int kind = (int)g.rng.Below(3);
        std::string data;
        g.Content(data, kind, size);
        WriteFile(folders[n % folders.size()] / ("t" + std::to_string(n) + kExtensions[kind][n % 3]), data);
    }
    return 0;
}

// Files of 64 MiB, alternately text and random bytes. The text repeats a
// 16 KiB block of prose with a few changes per copy: every copy lies inside
// Deflate's 32 KiB window, so it compresses about 100:1 and zips quickly; the
// random files keep the archive about half the size of its content. For the
// memory measurement of a large archive.
int Large(const fs::path& dir, uint64_t megabytes, uint64_t seed) {
    Generator g(seed);
    std::string block;
    g.Prose(block, 16 << 10);
    uint64_t target = megabytes << 20, total = 0;
    for (int n = 0; total < target; n++) {
        uint64_t size = target - total < (64u << 20) ? target - total : (64u << 20);
        std::string data;
        data.reserve(size);
        if (n % 2) {
            g.Random(data, size);
        } else {
            while (data.size() < size) {
                data += block;
                for (int k = 0; k < 4; k++) block[g.rng.Below((uint32_t)block.size())] = (char)('a' + g.rng.Below(26));
            }
            data.resize(size);
        }
        WriteFile(dir / ("large" + std::to_string(n) + (n % 2 ? ".bin" : ".txt")), data);
        total += size;
    }
    return 0;
}

int RandomFile(const fs::path& path, uint64_t megabytes, uint64_t seed) {
    Generator g(seed);
    std::string data;
    g.Random(data, megabytes << 20);
    WriteFile(path, data);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: bench-gen tree|file|small|tiny|large|random PATH AMOUNT SEED\n");
        return 2;
    }
    std::string mode = argv[1];
    fs::path path = argv[2];
    uint64_t amount = strtoull(argv[3], 0, 10), seed = strtoull(argv[4], 0, 10);
    if (mode == "tree") return Tree(path, amount, seed);
    if (mode == "file") return OneFile(path, amount, seed);
    if (mode == "small") return Small(path, amount, seed);
    if (mode == "tiny") return Tiny(path, amount, seed);
    if (mode == "large") return Large(path, amount, seed);
    if (mode == "random") return RandomFile(path, amount, seed);
    fprintf(stderr, "bench-gen: unknown mode %s\n", mode.c_str());
    return 2;
}
