// mksfx command line.
#include "mksfx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kHelp[] =
    "usage: mksfx -o OUT.exe [options] INPUT\n"
    "\n"
    "Builds a self-extracting archive for Windows from INPUT, a folder (archived\n"
    "with paths relative to it, in sorted order) or an existing .zip file.\n"
    "\n"
    "  -o, --output FILE      the self-extractor to write (the first volume)\n"
    "  --stub FILE            the stub executable (default: the built-in one)\n"
    "  --title TEXT           title of the welcome page (at most 79 characters)\n"
    "  --text TEXT            text of the welcome page (at most 999 characters)\n"
    "  --text-file FILE       the same, read from a file (line breaks become CR LF)\n"
    "  --dir FOLDER           default destination folder (at most 259 characters)\n"
    "  --run FILE             file opened in the destination after extraction\n"
    "                         (at most 299 characters)\n"
    "  --run-and-wait \"PROGRAM ARGS\"   installer mode: extract into a new private\n"
    "                         folder in the user's temporary folder, run PROGRAM\n"
    "                         (an entry) with ARGS there, wait for it, pass its\n"
    "                         exit code on and remove the folder\n"
    "  --elevate              ask Windows for administrator rights at start\n"
    "  --strict               refuse a folder with files that cannot be archived\n"
    "                         (dangling links, FIFOs, unreadable files) instead of\n"
    "                         leaving them out with a warning\n"
    "  --confirm-overwrite    ask before replacing an existing file\n"
    "  --unattended           extract without showing the wizard\n"
    "  --store                store every file without compression\n"
    "  --method METHOD        deflate (the default) or lzma: LZMA makes smaller\n"
    "                         self-extractors; readers without LZMA (Info-ZIP\n"
    "                         unzip) cannot extract them\n"
    "  --level N              Deflate level 1..12, LZMA level 1..9 (default 6;\n"
    "                         0 = --store)\n"
    "  --entry-password PW    encrypt every file entry (at most 40 bytes of UTF-8;\n"
    "                         folder input only)\n"
    "  --entry-password-file FILE   the same, from the first line of FILE\n"
    "  --encryption KIND      aes256 (the default; AES-256 as WinZip defines it)\n"
    "                         or zipcrypto (the traditional ZIP encryption, for\n"
    "                         readers without AES; weak); a split set takes\n"
    "                         zipcrypto unless aes256 is given\n"
    "  --password PW          encrypt the whole archive body with DES (at most 39\n"
    "                         bytes of UTF-8; only the first 8 form the key)\n"
    "  --password-file FILE   the same, from the first line of FILE\n"
    "  --split BYTES          write volumes of at most BYTES bytes each: OUT.exe,\n"
    "                         then OUT-2.exe, OUT-3.exe, ... (suffixes K, M allowed)\n"
    "  --icon FILE.ico        the self-extractor's icon: every image of FILE.ico\n"
    "                         in place of the built-in icon\n"
    "  --version-info KEY=VALUE   a version detail (repeatable); KEY is one of\n"
    "                         ProductName, FileDescription, CompanyName,\n"
    "                         LegalCopyright, ProductVersion, FileVersion,\n"
    "                         OriginalFilename, InternalName, LegalTrademarks,\n"
    "                         Comments; FileVersion and ProductVersion are\n"
    "                         versions a.b.c.d (1 to 4 numbers up to 65535)\n"
    "  -h, --help             show this text\n"
    "  --version              show the version number\n"
    "\n"
    "The texts are stored in UTF-8; their limits count characters as Windows does\n"
    "(UTF-16 units).\n";

// Accepts a decimal number with at most one suffix letter, in steps of 1024: "1400K" gives 1400 *
// 1024 = 1433600. On false, *out keeps its old value.
bool ParseSize(const char* s, uint64_t* out) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(s, &end, 10);
    // strtoull accepts "-1" and wraps it to the largest unsigned value, so a leading minus is
    // refused by hand; end == s means that no digits were found.
    if (end == s || *s == '-') return false;
    if (*end == 'K' || *end == 'k') { v *= 1024; ++end; }
    else if (*end == 'M' || *end == 'm') { v *= 1024 * 1024; ++end; }
    // The suffix branch has moved end past its letter, so "10K" stops at the terminator while
    // "10KB" still has the B left and fails. Zero is refused too.
    if (*end != 0 || v == 0) return false;
    *out = v;
    return true;
}

std::string TextFile(const std::string& path) {
    mksfx::Bytes b = mksfx::ReadWholeFile(path);
    std::string out;
    for (size_t i = 0; i < b.size(); ++i) {
        // A CR is added only where the LF has none, so "a\nb" becomes "a\r\nb" and existing CR LF
        // pairs stay single. The i == 0 test keeps b[i - 1] inside the buffer.
        if (b[i] == '\n' && (i == 0 || b[i - 1] != '\r')) out.push_back('\r');
        out.push_back(static_cast<char>(b[i]));
    }
    return out;
}

// A password from the first line of a file, so that it need not stand on
// the command line, where other users of the machine can read it.
std::string SecretFile(const std::string& path) {
    mksfx::Bytes b = mksfx::ReadWholeFile(path);
    std::string line(b.begin(), b.end());
    // Stopping at either character keeps the CR of a CR LF line end out of the password. Without a
    // line end the whole file is used; spaces are kept, and an empty first line gives an empty
    // password.
    size_t eol = line.find_first_of("\r\n");
    if (eol != std::string::npos) line.resize(eol);
    return line;
}

mksfx::Options Parse(int argc, char** argv) {
    using mksfx::Error;
    mksfx::Options o;
    bool haveText = false, haveTextFile = false, store = false, haveLevel = false, haveRun = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i], value;
        bool inlineValue = false;
        size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inlineValue = true;
        }
        auto take = [&]() -> std::string {
            if (inlineValue) return value;
            if (i + 1 >= argc) throw Error(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") { std::fputs(kHelp, stdout); std::exit(0); }
        else if (arg == "--version" && !inlineValue) { std::printf("mksfx %s\n", SFX_VERSION); std::exit(0); }
        else if (arg == "-o" || arg == "--output") o.output = take();
        else if (arg == "--stub") o.stubPath = take();
        else if (arg == "--title") o.title = take();
        else if (arg == "--text") { o.text = take(); haveText = true; }
        else if (arg == "--text-file") { o.text = TextFile(take()); haveTextFile = true; }
        else if (arg == "--dir") o.dir = take();
        else if (arg == "--run") { o.run = take(); haveRun = true; }
        else if (arg == "--run-and-wait") { o.run = take(); o.runAndWait = true; }
        else if (arg == "--elevate" && !inlineValue) o.elevate = true;
        else if (arg == "--strict" && !inlineValue) o.strict = true;
        else if (arg == "--confirm-overwrite" && !inlineValue) o.confirmOverwrite = true;
        else if (arg == "--unattended" && !inlineValue) o.unattended = true;
        else if (arg == "--store" && !inlineValue) store = true;
        else if (arg == "--method") {
            std::string v = take();
            if (v != "deflate" && v != "lzma") throw Error("--method takes deflate or lzma, not " + v);
            o.lzma = v == "lzma";
        }
        else if (arg == "--level") {
            std::string v = take();
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != 0 || n < 0 || n > 12) throw Error("--level takes a number from 0 to 12");
            o.level = static_cast<int>(n);
            haveLevel = true;
        } else if (arg == "--encryption") {
            o.encryption = take();
            if (o.encryption != "aes256" && o.encryption != "zipcrypto")
                throw Error("--encryption takes aes256 or zipcrypto, not " + o.encryption);
        } else if (arg == "--entry-password") { o.entryPassword = take(); o.haveEntryPassword = true; }
        else if (arg == "--entry-password-file") { o.entryPassword = SecretFile(take()); o.haveEntryPassword = true; }
        else if (arg == "--password") { o.password = take(); o.havePassword = true; }
        else if (arg == "--password-file") { o.password = SecretFile(take()); o.havePassword = true; }
        else if (arg == "--split") {
            std::string v = take();
            if (!ParseSize(v.c_str(), &o.splitBytes)) throw Error("--split takes a size in bytes, such as 1457664 or 1400K");
        } else if (arg == "--icon") o.iconPath = take();
        else if (arg == "--version-info") {
            std::string v = take();
            size_t at = v.find('=');
            if (at == std::string::npos || at == 0) throw Error("--version-info takes KEY=VALUE, not " + v);
            o.versionInfo.emplace_back(v.substr(0, at), v.substr(at + 1));
        } else if (arg.size() > 1 && arg[0] == '-') throw Error("unknown option " + arg + " (see mksfx --help)");
        else if (o.input.empty()) o.input = arg;
        else throw Error("only one INPUT may be given (" + o.input + ", " + arg + ")");
    }
    if (haveText && haveTextFile) throw Error("--text and --text-file exclude each other");
    if (haveRun && o.runAndWait) throw Error("--run and --run-and-wait exclude each other");
    if (o.runAndWait && (o.run.empty() || o.run == "\"\"" || o.run[0] == ' '))
        throw Error("--run-and-wait takes a program of the archive, then its arguments");
    if (store && haveLevel) throw Error("--store and --level exclude each other");
    if (o.lzma && o.level > 9) throw Error("--level takes a number from 0 to 9 with --method lzma");
    if (store) o.level = 0;
    if (o.output.empty()) throw Error("no output: give -o OUT.exe (see mksfx --help)");
    if (o.input.empty()) throw Error("no INPUT folder or .zip file given (see mksfx --help)");
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    // Parsing sits inside the try as well, so usage errors and build failures are reported the
    // same way.
    try {
        mksfx::Options o = Parse(argc, argv);
        return mksfx::Build(o, argv[0]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mksfx: error: %s\n", e.what());
        return 1;
    }
}
