// Names, texts and passwords beyond ASCII: the entry-name rules, the path
// limit in UTF-16 units, the password forms, and a whole extraction natively
// (where the OEM code page is 437 and the ANSI code page 1252).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/text.h"
#include "container/container.h"
#include "extract/extract.h"
#include "os/os.h"
#include "os/os_posix.h"
#include "support/ui_script.h"
#include "support/zipbuild.h"
#include "ui/ui.h"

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

std::string Decode(const std::string& raw, uint32_t flags, const std::string& extra, int32_t streaming) {
    char out[1024];
    if (!DecodeEntryName(raw.c_str(), (int32_t)raw.size(), flags, (const uint8_t*)extra.data(),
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

class NamesExtractTest : public ::testing::Test {
protected:
    ScratchDir scratch;
    std::string savedCwd;
    void SetUp() override {
        char buf[4096];
        savedCwd = getcwd(buf, sizeof buf);
        ResetContext();
        ResetUi();
        OsPosixSetDriveRoot(scratch.path.c_str());
        mkdir((scratch / "C").c_str(), 0755);
        ASSERT_EQ(0, chdir(scratch.path.c_str()));
    }
    void TearDown() override {
        OsPosixSetDriveRoot(nullptr);
        if (ctx.volHandle >= 0) OsClose(ctx.volHandle);
        EXPECT_EQ(0, OsPosixOpenFiles());
        ASSERT_EQ(0, chdir(savedCwd.c_str()));
    }
    void Extract(const FixtureConfig& cfg, const std::vector<FixtureEntry>& entries) {
        WriteFile(scratch / "C/sfx.exe", BuildSfx(cfg, entries));
        TextCopy(ctx.selfPath, "C:\\sfx.exe", kPathSize);
        ASSERT_EQ(1, LoadConfiguration());
        TextCopy(ctx.destDir, "C:\\out", kPathSize);
        CreateFolderTree(ctx.destDir);
        ExtractAll();
    }
};

// A name marked UTF-8: the fixture's flags are the attribute byte shifted up,
// so bit 3 of that byte is flag bit 11.
FixtureEntry Utf8(const std::string& name, const std::string& data) {
    FixtureEntry e = File(name, data);
    e.attributeByte |= 0x08;
    return e;
}

int FilesIn(const std::string& dir) {
    int n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) n += e.is_regular_file();
    return n;
}

// "C:\out\" takes 7 units: a name of 252 units fills the 259 of a path. (Its
// components stay below the 255 bytes a Linux name may have.)
TEST_F(NamesExtractTest, NamesComeOutAsWrittenWithinTheLimitInUtf16Units) {
    std::string part, pairs;
    for (int i = 0; i < 62; i++) part += "日";
    std::string fits = part + "/" + part + "/" + part + "/" + part.substr(0, 3 * 59) + ".txt";  // 252 units
    std::string tooLong = "x" + fits;
    for (int i = 0; i < 30; i++) pairs += "😻";        // 60 units: each character is a surrogate pair
    pairs = pairs + "/" + pairs + "/" + pairs + "/" + pairs + "12345";  // 248 units
    Ui().errorAnswers = {kAnswerNo, kAnswerNo};
    Extract(FixtureConfig(), {Utf8("日本.txt", "ja"), Utf8("中国.txt", "zh"), Utf8(fits, "fits"),
                              Utf8(tooLong, "long"), Utf8(pairs + ".txt", "pairs"), Utf8(pairs + "6.txt", "over"),
                              Utf8("a<b>:c|d?e*\"\x01.txt", "odd")});
    EXPECT_EQ("ja", ReadFile(scratch / "C/out/日本.txt"));
    EXPECT_EQ("zh", ReadFile(scratch / "C/out/中国.txt"));
    EXPECT_EQ("fits", ReadFile(scratch / ("C/out/" + fits)));
    EXPECT_EQ("pairs", ReadFile(scratch / ("C/out/" + pairs + ".txt")));
    EXPECT_EQ("odd", ReadFile(scratch / "C/out/a_b__c_d_e___.txt"));
    // The two longer paths are failed entries, never cut to another name.
    EXPECT_EQ(2, UiCount("error"));
    EXPECT_EQ(5, FilesIn(scratch / "C/out"));
}

// Texts of an older builder in ANSI bytes, and this builder's UTF-8, both
// read as written; the folder limit is counted in UTF-16 units.
TEST_F(NamesExtractTest, ConfigurationTextsUtf8OrAnsi) {
    FixtureConfig cfg;
    cfg.title = "Caf\xe9 M\xfcller";
    cfg.text = "Grüße, 日本";
    cfg.dir = "C:\\";
    for (int i = 0; i < 256; i++) cfg.dir += "日";  // 259 units
    Extract(cfg, {File("a.txt", "a")});
    EXPECT_STREQ("Café Müller", ctx.cfgTitle);
    EXPECT_STREQ("Grüße, 日本", ctx.cfgWelcomeText);
    EXPECT_EQ(cfg.dir, ctx.cfgDefaultDir);
    cfg.dir += "x";
    WriteFile(scratch / "C/sfx.exe", BuildSfx(cfg, {File("a.txt", "a")}));
    ResetContext();
    TextCopy(ctx.selfPath, "C:\\sfx.exe", kPathSize);
    EXPECT_EQ(0, LoadConfiguration());
}

// An entry password keyed with UTF-8 bytes (this builder) or with ANSI bytes
// (older ones) opens with the same typed text.
TEST_F(NamesExtractTest, EntryPasswordInEitherForm) {
    Ui().passwords = {"pässwörd", "pässwörd"};
    Extract(FixtureConfig(), {File("u.txt", "utf8", 0, "pässwörd"), File("l.txt", "latin", 0, "p\xe4ssw\xf6rd")});
    EXPECT_EQ("utf8", ReadFile(scratch / "C/out/u.txt"));
    EXPECT_EQ("latin", ReadFile(scratch / "C/out/l.txt"));
    EXPECT_EQ(1, UiCount("password"));
}

}  // namespace
