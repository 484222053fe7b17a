// Names and passwords beyond ASCII: the entry-name rules and the password
// forms (natively the OEM code page is 437 and the ANSI code page 1252).
// Whole extractions with such names are in extract_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/context.h"
#include "container/container.h"
#include "extract/extract.h"
#include "os/os_posix.h"
#include "support/zipbuild.h"

namespace {

// An Info-ZIP Unicode Path extra field (0x7075, version 1) for `name`,
// claiming to belong to the stored name `forStored`.
std::string UnicodePath(const std::string& name, const std::string& forStored) {
    std::string f = "\x75\x70";
    uint32_t size = 5 + (uint32_t)name.size(), crc = Crc32(forStored);
    f += (char)(size & 0xFF);
    f += (char)(size >> 8);
    f += '\1';
    for (int i = 0; i < 4; i++) f += (char)(crc >> (8 * i));
    return f + name;
}

std::string Decode(const std::string& raw, uint32_t flags, const std::string& extra, int32_t streaming,
                   uint32_t versionMadeBy = 20) {
    char out[1024];
    if (!DecodeEntryName(raw.c_str(), (int32_t)raw.size(), flags, versionMadeBy, (const uint8_t*)extra.data(),
                         (int32_t)extra.size(), streaming, out, sizeof out))
        return "(does not fit)";
    return out;
}

TEST(EntryNames, FlagUnicodePathFieldOrOemCodePage) {
    const std::string oem = "gr\x94\xe1" "e.txt";          // größe.txt in code page 437
    const std::string other = "\x7f\x7f\x7f\x7f.txt";       // stands for a name in any code page
    struct Case {
        const char* what;
        std::string raw;
        uint32_t flags;
        std::string extra;
        int32_t streaming;
        std::string expected;
    } cases[] = {
        {"bit 11: UTF-8", "日本.txt", 0x0800, "", 0, "日本.txt"},
        {"bit 11 but not UTF-8: OEM", oem, 0x0800, "", 0, "größe.txt"},
        // RFC 3629 forms that are not UTF-8: the name is taken in the OEM code page.
        {"bit 11, overlong C0 AF (/)", "\xc0\xaf.txt", 0x0800, "", 0, "└».txt"},
        {"bit 11, overlong C1 81 (A)", "\xc1\x81.txt", 0x0800, "", 0, "┴ü.txt"},
        {"bit 11, overlong E0 80 AF", "\xe0\x80\xaf.txt", 0x0800, "", 0, "αÇ».txt"},
        {"bit 11, encoded surrogate ED A0 80", "\xed\xa0\x80.txt", 0x0800, "", 0, "φáÇ.txt"},
        {"bit 11, encoded surrogate ED BF BF", "\xed\xbf\xbf.txt", 0x0800, "", 0, "φ┐┐.txt"},
        {"bit 11, beyond U+10FFFF: F4 90 80 80", "\xf4\x90\x80\x80.txt", 0x0800, "", 0, "⌠ÉÇÇ.txt"},
        {"bit 11, the last code points before and after the surrogates", "\xed\x9f\xbf\xee\x80\x80", 0x0800, "",
         0, "\xed\x9f\xbf\xee\x80\x80"},
        {"unmarked: OEM", oem, 0, "", 0, "größe.txt"},
        {"streaming: bit 11 is an attribute bit", "Ã¼", 0x0800, "", 1, "├â┬╝"},
        {"Unicode Path field", other, 0, UnicodePath("日本.txt", other), 0, "日本.txt"},
        {"the field in streaming mode", other, 0x0800, UnicodePath("中国.txt", other), 1, "中国.txt"},
        {"the field behind another one", other, 0, std::string("UT\5\0\3abcd", 9) + UnicodePath("Ω.txt", other), 0,
         "Ω.txt"},
        {"stale field (CRC of another name)", oem, 0, UnicodePath("日本.txt", "renamed"), 0, "größe.txt"},
        {"field that is not UTF-8", oem, 0, UnicodePath("\xff.txt", oem), 0, "größe.txt"},
        {"field cut short", oem, 0, UnicodePath("日本.txt", oem).substr(0, 12), 0, "größe.txt"},
        {"bit 11 wins over the field", "a.txt", 0x0800, UnicodePath("b.txt", "a.txt"), 0, "a.txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, Decode(c.raw, c.flags, c.extra, c.streaming)) << c.what;
}

// Unmarked names from a Unix host (version made by 3.0, as Info-ZIP zip,
// Go, Perl, rubyzip and the macOS archiver write them): UTF-8 when they are.
TEST(EntryNames, UnmarkedUtf8FromUnix) {
    const uint32_t unix = 0x031E, msdos = 0x0014, ntfs = 0x0A14;
    const std::string oem = "gr\x94\xe1" "e.txt";          // größe.txt in code page 437
    struct Case {
        const char* what;
        std::string raw;
        uint32_t madeBy;
        std::string extra;
        std::string expected;
    } cases[] = {
        {"Unix, UTF-8 beyond ASCII", "Ünïcødé/日本.txt", unix, "", "Ünïcødé/日本.txt"},
        {"Unix, not UTF-8: OEM", oem, unix, "", "größe.txt"},
        {"Unix, overlong form: OEM", "\xc0\xaf.txt", unix, "", "└».txt"},
        {"Unix, ASCII", "plain.txt", unix, "", "plain.txt"},
        {"MS-DOS host, UTF-8 bytes: OEM as before", "Ã¼.txt", msdos, "", "├â┬╝.txt"},
        {"NTFS host, UTF-8 bytes: OEM", "Ã¼.txt", ntfs, "", "├â┬╝.txt"},
        {"the Unicode Path field wins", "Ã¼.txt", unix, UnicodePath("Ω.txt", "Ã¼.txt"), "Ω.txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, Decode(c.raw, 0, c.extra, 0, c.madeBy)) << c.what;
    // A local header has no "version made by" (0): streaming mode reads OEM.
    EXPECT_EQ("├â┬╝.txt", Decode("Ã¼.txt", 0, "", 1, 0));
}

// The OEM code page a native tool names (sfx-extract -O) for unmarked names;
// marked ones and those from Unix that are UTF-8 keep their rules.
TEST(EntryNames, NamedOemCodePage) {
    const uint32_t msdos = 0x0014, unix = 0x031E;
    struct Case {
        const char* codePage;
        std::string raw;
        uint32_t flags, versionMadeBy;
        std::string expected;
    } cases[] = {
        {"CP866", "\x8f\xe0\xa8\xa2\xa5\xe2/\xa4\xa0.txt", 0, msdos, "Привет/да.txt"},
        {"CP737", "\x89\x98\xa2\x9e\xa3\xe2\xa8\x98.txt", 0, msdos, "Καλημέρα.txt"},
        // Trail bytes 0x5C are no separators: the name is converted whole.
        {"CP932", "\x83\x5c\x83\x74\x83\x67\x95\x5c.txt", 0, msdos, "ソフト表.txt"},
        {"CP932", "dir\\\x93\xfa\x96\x7b.txt", 0, msdos, "dir\\日本.txt"},
        // A lead byte without its trail byte is no CP932 name: code page 437.
        {"CP932", "a\x83", 0, msdos, "aâ"},
        {"CP866", "\x8f\xe0\xa8\xa2\xa5\xe2", 0x0800, msdos, "Привет"},   // bit 11 but not UTF-8: OEM
        {"CP866", "Ω.txt", 0x0800, msdos, "Ω.txt"},
        {"CP866", "Ω.txt", 0, unix, "Ω.txt"},
        {"", "\x8f\xe0\xa8\xa2\xa5\xe2", 0, msdos, "Åα¿óÑΓ"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(OsPosixSetOemCodePage(c.codePage)) << c.codePage;
        EXPECT_EQ(c.expected, Decode(c.raw, c.flags, "", 0, c.versionMadeBy)) << c.codePage << " " << c.expected;
    }
    // Code pages that would turn ASCII bytes into other characters, and
    // names iconv does not know, are refused; the code page stays.
    ASSERT_TRUE(OsPosixSetOemCodePage("CP866"));
    for (const char* refused : {"UTF-16", "SHIFT_JIS", "EBCDIC-US", "no-such-code-page"})
        EXPECT_FALSE(OsPosixSetOemCodePage(refused)) << refused;
    EXPECT_EQ("Привет", Decode("\x8f\xe0\xa8\xa2\xa5\xe2", 0, "", 0, msdos));
    OsPosixSetOemCodePage(nullptr);
}

TEST(PasswordForms, AnsiFirstThenUtf8) {
    struct Case {
        std::string typed;
        std::vector<std::string> forms;
    } cases[] = {
        {"open sesame", {"open sesame"}},
        {"pässwörd", {"p\xe4ssw\xf6rd", "pässwörd"}},
        {"日本", {"日本", "日本"}},                   // not in code page 1252: UTF-8 only
        {"p\xe4ss", {"p\xe4ss"}},                   // bytes that are not UTF-8 stay as they are
        {std::string(20, 'x') + "ü" + std::string(30, 'y'),
         {std::string(20, 'x') + "\xfc" + std::string(19, 'y'), std::string(20, 'x') + "ü" + std::string(18, 'y')}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> forms;
        char out[kEntryPasswordChars + 1];
        for (int32_t f = 0; PasswordForm(c.typed.c_str(), f, out, sizeof out); f++) forms.push_back(out);
        EXPECT_EQ(c.forms, forms) << c.typed;
    }
}

}  // namespace
