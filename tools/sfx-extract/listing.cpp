// sfx-extract --list.
//
// A single-volume archive is listed from its central directory, which the
// core's scan located (ctx.cdOffset, ctx.entryCount); every header is checked
// against the size of the file before its name is read. A multi-volume archive
// has no usable central directory: its entries are listed from the local file
// headers, found by the extraction's own walk of the set (container.h).
#include "tools/sfx-extract/listing.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "base/context.h"
#include "base/text.h"
#include "container/container.h"
#include "extract/extract.h"
#include "os/os.h"
#include "tools/sfx-extract/term.h"

namespace {

bool ReadAt(OsPos pos, uint8_t* buf, int32_t count) {
    return OsSeek(ctx.volHandle, pos, kOsSeekSet) == pos && OsRead(ctx.volHandle, buf, count) == count;
}

std::string Quoted(const char* s) { return Escaped(s, true); }

// Every name fits in seven characters, the width PrintEntry gives it. The number is printed in its
// own column, so methods shown as "other" can still be told apart.
const char* MethodName(uint32_t m) {
    switch (m) {
    case 0: return "Stored";
    case 8: return "Deflate";
    case 1: return "Shrink";
    case 6: return "Implode";
    case 9: return "Defl64";
    case 12: return "BZip2";
    case 14: return "LZMA";
    case 93: return "Zstd";
    case 95: return "XZ";
    case 98: return "PPMd";
    case 99: return "AES";
    default: return "other";
    }
}

// Each letter replaces the dash at its own fixed place, so the column keeps its width: read-only
// plus archive gives "R---A".
std::string Attributes(uint32_t a) {
    std::string s = "-----";
    if (a & kAttrReadOnly) s[0] = 'R';
    if (a & kAttrHidden) s[1] = 'H';
    if (a & kAttrSystem) s[2] = 'S';
    if (a & kAttrDirectory) s[3] = 'D';
    if (a & kAttrArchive) s[4] = 'A';
    return s;
}

// The encryption of an entry in words: an AES entry's strength, read from
// its AES block (whose real method then goes into *method; a block of a
// kind the extraction refuses leaves method 99), or the traditional cipher;
// "" for none.
std::string Encryption(uint32_t flags, uint32_t* method, const std::vector<uint8_t>& extra) {
    if (!(flags & kFlagEncrypted)) return "";
    if (*method != kMethodAes) return "ZipCrypto";
    AesField aes;
    if (!ReadAesField(extra.data(), (int32_t)extra.size(), &aes)) return "AES";
    *method = aes.method;
    return "AES-" + std::to_string(64 + 64 * aes.strength);
}

// Names are shown in UTF-8 as the extraction reads them, with control bytes
// escaped; in quotes when a NUL cuts the stored name short. An AES entry
// shows its real method, and the AES strength as its encryption; one whose
// AES block is of a kind the extraction refuses shows method 99.
void PrintEntry(const EntryHeader& h, uint32_t attr, const std::vector<uint8_t>& name,
                const std::vector<uint8_t>& extra, int32_t streaming) {
    uint32_t method = h.method, flags = h.flags, date = h.date, time = h.time;
    std::string n(name.begin(), name.end());
    std::vector<char> utf8(3 * n.size() + 1);
    if (!DecodeEntryName(n.c_str(), (int32_t)n.size(), flags, h.versionMadeBy, extra.data(), (int32_t)extra.size(), streaming,
                         utf8.data(), (int32_t)utf8.size()))
        utf8[0] = 0;
    std::string q = Quoted(utf8.data());
    if (n.find('\0') == std::string::npos) q = q.substr(1, q.size() - 2);
    std::string encryption = Encryption(flags, &method, extra);
    printf("%10llu %10llu  %-8s %3u %-10s %04u-%02u-%02u %02u:%02u:%02u  %s  %s\n", (unsigned long long)h.size,
           (unsigned long long)h.compSize, MethodName(method), method, encryption.c_str(), 1980 + (date >> 9),
           (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2, Attributes(attr).c_str(),
           q.c_str());
}

void PrintHeading() {
    printf("\n%10s %10s  %-8s %3s %-10s %-19s  %-5s  %s\n", "Length", "Size", "Method", "No.", "Encryption",
           "Date       Time", "Attr", "Name");
    printf("%10s %10s  %-8s %3s %-10s %-19s  %-5s  %s\n", "------", "----", "------", "---", "----------", "----",
           "----", "----");
}

void PrintConfiguration() {
    printf("Configuration\n");
    printf("  confirm overwrite  %s\n", ctx.cfgConfirmOverwrite ? "yes" : "no");
    printf("  unattended         %s\n", ctx.cfgUnattended ? "yes" : "no");
    printf("  multi-volume       %s\n", ctx.cfgMultiVolume ? "yes" : "no");
    printf("  encrypted body     %s\n", ctx.cfgEncrypted ? "yes" : "no");
    printf("  default folder     %s\n", Quoted(ctx.cfgDefaultDir).c_str());
    printf("  run after          %s\n", Quoted(ctx.cfgRunAfter).c_str());
    printf("  installer mode     %s\n", ctx.cfgRunAndWait ? "yes (the run-after program is waited for)" : "no");
    printf("  title              %s\n", Quoted(ctx.cfgTitle).c_str());
    printf("  welcome text       %s\n", Quoted(ctx.cfgWelcomeText).c_str());
}

int ListCentralDirectory() {
    printf("\nSingle-volume archive, %d entr%s, %lld bytes\n", ctx.entryCount, ctx.entryCount == 1 ? "y" : "ies",
           (long long)ctx.totalSize);
    std::vector<CentralEntry> entries;
    std::string problem;
    bool whole = ReadCentralDirectory(&entries, &problem);
    if (!entries.empty()) PrintHeading();
    for (const CentralEntry& e : entries)
        PrintEntry(e.info, e.info.attributes, e.name, e.extra, 0);
    if (!whole) {
        printf("%s\n", problem.c_str());
        return 1;
    }
    if (ctx.archiveDamaged) {
        printf("central directory damaged after entry %d: the archive cannot be listed whole\n", ctx.entryCount);
        return 1;
    }
    return 0;
}

// The entries of a set as the extraction finds them: the core's walk, local
// header after local header over the volumes' archive bytes (a signer's
// certificate table behind them is no part of the set), each entry's data
// passed as the extraction reads it.
int ListLocalHeaders() {
    printf("\nMulti-volume archive: entries from their local headers, volume by volume\n");
    PrintHeading();
    int32_t entries = 0;
    for (;;) {
        EntryHeader loc;
        if (!ReadNextLocalHeader(&loc)) {
            if (ctx.walkEnded) {
                if (ctx.cancelFlag) return 1;
                break;
            }
            printf("volume %d: local header at offset %lld is cut short or runs past the end of the volume\n",
                   ctx.volNumber, (long long)ctx.archivePos);
            return 1;
        }
        OsPos h = ctx.archivePos;
        std::vector<uint8_t> name(loc.nameLen), extra(loc.extraLen);
        if ((!name.empty() && !ReadAt(h + kLocalHeaderSize, name.data(), (int32_t)name.size())) ||
            (!extra.empty() && !ReadAt(h + kLocalHeaderSize + (int32_t)name.size(), extra.data(), (int32_t)extra.size()))) {
            printf("volume %d: local header at offset %lld cannot be read\n", ctx.volNumber, (long long)h);
            return 1;
        }
        PrintEntry(loc, loc.flags >> kStreamAttributeShift, name, extra, 1);
        entries++;
        ctx.archivePos += loc.recordSize;
        PassEntryData(&loc, DataHeadSize(&loc, extra.data(), (int32_t)extra.size()));
        if (ctx.cancelFlag) return 1;
    }
    printf("%d entr%s in %d volume%s\n", entries, entries == 1 ? "y" : "ies", ctx.volNumber,
           ctx.volNumber == 1 ? "" : "s");
    return 0;
}

}  // namespace

bool ReadCentralDirectory(std::vector<CentralEntry>* out, std::string* problem) {
    OsPos size = OsSeek(ctx.volHandle, 0, kOsSeekEnd);
    int64_t pos = ctx.cdOffset;
    for (int32_t i = 0; i < ctx.entryCount; i++) {
        EntryHeader cen;
        if (pos < 0 || pos + kCentralHeaderSize > size || ReadCentralEntry(pos, &cen) <= 0) {
            *problem = "central directory damaged: header " + std::to_string(i + 1) + " of " +
                       std::to_string(ctx.entryCount) + " missing at offset " + std::to_string(pos);
            return false;
        }
        uint32_t nameLen = cen.nameLen;
        int64_t next = pos + cen.recordSize;
        CentralEntry e;
        e.name.resize(nameLen);
        e.extra.resize(cen.extraLen);
        if (next > size || (nameLen && !ReadAt(pos + kCentralHeaderSize, e.name.data(), (int32_t)nameLen)) ||
            (!e.extra.empty() &&
             !ReadAt(pos + kCentralHeaderSize + (int32_t)nameLen, e.extra.data(), (int32_t)e.extra.size()))) {
            *problem = "central directory damaged: header " + std::to_string(i + 1) + " of " +
                       std::to_string(ctx.entryCount) + " runs past the end of the file";
            return false;
        }
        e.info = cen;
        out->push_back(e);
        pos = next;
    }
    return true;
}

// Needs the context that LoadConfiguration fills. The configuration is printed first, so it
// appears even when the entries turn out to be unreadable.
int ListArchive() {
    PrintConfiguration();
    return ctx.cfgMultiVolume ? ListLocalHeaders() : ListCentralDirectory();
}
