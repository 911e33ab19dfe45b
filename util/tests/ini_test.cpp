/*
 * Tests the INI reader mostly from real files: a test writes text or raw bytes, loads them with
 * IniFile::Load and looks values up by section and key. Load returns an optional that is empty for
 * a path it refuses, while an empty file loads as a file without sections. GetValue returns the
 * given fallback for a missing entry, so the tests pass "-" to tell a missing key from an empty
 * value. IniContent, which holds the pairs of one section, is also tested directly.
 */
#include <gtest/gtest.h>

#include "engine/testing/TempDir.h"
#include "util/fileextension/IniFile.h"

namespace FileExtension {
namespace {

class Ini : public ::testing::Test {
 protected:
  // Writes the text and loads it back. If loading fails, the failure is recorded and an empty file
  // is returned, so the caller goes on without reading an empty optional. Calls that leave the
  // name out reuse config.ini and replace its text.
  IniFile LoadText(const std::string& text, const std::string& name = "config.ini") {
    auto ini = IniFile::Load(dir.Write(name, text));
    EXPECT_TRUE(ini.has_value());
    return ini ? *ini : IniFile::Parse("");
  }
  keel::testing::TempDir dir{"ini"};
};

TEST_F(Ini, LinesSectionsPairsAndComments) {
  // White space around a line is dropped, but what stands between the brackets is kept, so the
  // first header gives the name " Server Main " with its spaces.
  const IniFile ini = LoadText(
      "  [ Server Main ]  \n"
      "host=127.0.0.1\n"
      "port = 8080\n"
      "name=value with spaces   ; and a comment\n"
      "; a whole-line comment\n"
      "   \n"
      "=starts with equals\n"
      "no equals sign\n"
      "url=http://x/?a=b;c\n"
      "empty=\n"
      "[Other]\n"
      "host=other\n"
      "[ Server Main ]\n"
      "host=again\n"
      "extra=1\n");
  // The key "" must fall back to "-", so the line "=starts with equals" stores nothing, whereas
  // "empty=" stores an empty string.
  struct Case {
    const char *section, *key, *want;
  } cases[] = {
      {" Server Main ", "host", "again"},  // reopened section, later value wins
      {" Server Main ", "extra", "1"},
      {" Server Main ", "port ", " 8080"},  // spaces next to "=" stay in key and value
      {" Server Main ", "port", "-"},
      {" Server Main ", "name", "value with spaces   "},
      {" Server Main ", "url", "http://x/?a=b"},  // ";" starts a comment even in a value
      {" Server Main ", "empty", ""},
      {" Server Main ", "", "-"},
      {" Server Main ", "no equals sign", "-"},
      {"Server Main", "host", "-"},  // names are exact
      {" server main ", "host", "-"},
      {"Other", "host", "other"},
      {"Other", "HOST", "-"},
      {"Missing", "host", "-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ini.GetValue(c.section, c.key, "-"), c.want) << c.section << "/" << c.key;
  }
  // Three headers give two sections: the repeated one continues the first, which keeps its place
  // in front.
  ASSERT_EQ(ini.Contents().size(), 2u);
  EXPECT_EQ(ini.Contents()[0].Section(), " Server Main ");
  EXPECT_EQ(ini.Contents()[1].Section(), "Other");
}

TEST_F(Ini, PairsBeforeTheFirstSectionAreIgnored) {
  const IniFile ini = LoadText("orphan=1\nalso=2\n[s]\nk=v\n");
  EXPECT_EQ(ini.GetValue("", "orphan", "-"), "-");
  EXPECT_EQ(ini.GetValue("s", "orphan", "-"), "-");
  EXPECT_EQ(ini.GetValue("s", "k", "-"), "v");
  // The early pairs must not open a nameless section either.
  ASSERT_EQ(ini.Contents().size(), 1u);
}

// The comment has to go before the line is tested for a closing bracket. If "[b] ; the second one"
// were not seen as a header, k=2 would land in section a and replace its 1.
TEST_F(Ini, HeaderFollowedByACommentStillOpensItsSection) {
  const IniFile ini = LoadText("[a]\nk=1\n[b] ; the second one\nk=2\n");
  EXPECT_EQ(ini.GetValue("a", "k", "-"), "1");
  EXPECT_EQ(ini.GetValue("b", "k", "-"), "2");
}

TEST_F(Ini, LineEndsEncodingsAndByteOrderMarks) {
  const std::string plain = "[s]\nk=v\n[t]\nx=中文\n";
  // Builds the bytes by hand so that the result does not depend on the host's byte order: a mark
  // first, then two bytes per unit. 中 is U+4E2D and becomes 4E 2D in big-endian and 2D 4E in
  // little-endian form.
  auto utf16 = [](const std::u16string& s, bool be) {
    std::string out = be ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : s) {
      const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
      out += be ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
  };
  auto utf32le = [](const std::u32string& s) {
    // The explicit length keeps the two NUL bytes of the mark. Its first two bytes equal the
    // UTF-16LE mark, so a reader has to try the four-byte mark before the two-byte one.
    std::string out("\xFF\xFE\0\0", 4);
    for (char32_t c : s) {
      // Writes the low byte first: k = 0 takes bits 0 to 7, k = 3 bits 24 to 31.
      for (int k = 0; k < 4; ++k) out += static_cast<char>((c >> (8 * k)) & 0xFF);
    }
    return out;
  };
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"LF", plain},
      {"CRLF", "[s]\r\nk=v\r\n[t]\r\nx=中文\r\n"},
      {"CR", "[s]\rk=v\r[t]\rx=中文"},
      {"UTF-8 BOM", "\xEF\xBB\xBF" + plain},
      {"UTF-8 BOM CRLF", "\xEF\xBB\xBF[s]\r\nk=v\r\n[t]\r\nx=中文"},
      {"UTF-16LE", utf16(u"[s]\r\nk=v\r\n[t]\r\nx=中文\r\n", false)},
      {"UTF-16BE", utf16(u"[s]\nk=v\n[t]\nx=中文\n", true)},
      {"UTF-32LE", utf32le(U"[s]\nk=v\n[t]\nx=中文\n")},
  };
  for (const auto& c : cases) {
    const IniFile ini = LoadText(c.bytes);
    // The first header follows the byte order mark directly, so a mark left in the text would hide
    // section s.
    EXPECT_EQ(ini.GetValue("s", "k", "-"), "v") << c.name;
    EXPECT_EQ(ini.GetValue("t", "x", "-"), "中文") << c.name;
    EXPECT_EQ(ini.Contents().size(), 2u) << c.name;
  }
}

TEST_F(Ini, VeryLongLinesAndUnicodeWhiteSpace) {
  // Long enough to expose a reader that cuts lines at a fixed buffer size.
  const std::string longValue(300000, 'v');
  // The second line starts and ends with U+3000, which is trimmed like a blank. The U+00A0 after
  // "=" is inside the line and stays in the value.
  const IniFile ini =
      LoadText("[s]\nlong=" + longValue + "\n\xE3\x80\x80wide=\xC2\xA0x\xE3\x80\x80\n\tTab=1\t\n");
  EXPECT_EQ(ini.GetValue("s", "long", ""), longValue);
  EXPECT_EQ(ini.GetValue("s", "wide", "-"), "\xC2\xA0x");  // inner white space kept
  EXPECT_EQ(ini.GetValue("s", "Tab", "-"), "1");
}

TEST_F(Ini, LoadRefusesMissingFilesAndOtherExtensions) {
  // The extension is matched with case, so ".INI" is refused although the content is valid.
  dir.Write("upper.INI", "[s]\nk=v\n");
  dir.Write("config.txt", "[s]\nk=v\n");
  // Contains ".ini" but does not end with it, so the match must look at the end of the name.
  dir.Write("config.ini.bak", "[s]\nk=v\n");
  // One write serves two cases: a folder whose name ends in ".ini", and an ordinary file inside
  // it.
  dir.Write("folder.ini/inner.ini", "[s]\nk=v\n");
  EXPECT_FALSE(IniFile::Load(dir / "upper.INI").has_value());
  EXPECT_FALSE(IniFile::Load(dir / "config.txt").has_value());
  EXPECT_FALSE(IniFile::Load(dir / "config.ini.bak").has_value());
  EXPECT_FALSE(IniFile::Load(dir / "missing.ini").has_value());
  EXPECT_FALSE(IniFile::Load(dir / "folder.ini").has_value());  // a directory is no file
  EXPECT_TRUE(IniFile::Load(dir / "folder.ini/inner.ini").has_value());
  const IniFile empty = LoadText("", "empty.ini");
  EXPECT_TRUE(empty.Contents().empty());
  EXPECT_EQ(empty.GetValue("s", "k", "dflt"), "dflt");
}

TEST(IniContent, AddReplacesAndGetFallsBack) {
  IniContent c("sec");
  EXPECT_EQ(c.Section(), "sec");
  c.AddProperty("k", "1");
  // A second add under the same key replaces the value; "K" below is a different key, since case
  // counts.
  c.AddProperty("k", "2");
  c.AddProperty("K", "3");
  EXPECT_EQ(c.GetProperty("k", "-"), "2");
  EXPECT_EQ(c.GetProperty("K", "-"), "3");
  EXPECT_EQ(c.GetProperty("x", "-"), "-");
}

}  // namespace
}  // namespace FileExtension
