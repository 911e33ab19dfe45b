/*
 * Pins down the ASCII-only text helpers: lower-casing, comparisons that ignore case, ordering and
 * trimming. The tests share no state; each feeds literals to free functions and compares the
 * results. Much of the input sits at the edges: characters next to the letter ranges, bytes above
 * 0x7F, embedded NULs and empty strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/core/Text.h"

namespace engine::text {
namespace {

TEST(Text, OnlyAsciiLettersChangeCase) {
  EXPECT_EQ(ToLower("UI/Login.Prefab"), "ui/login.prefab");
  // '@' and '[' enclose A-Z, '`' and '{' enclose a-z, so a range check that is off by one shows
  // here.
  EXPECT_EQ(ToLower("0-9 @[`{ _"), "0-9 @[`{ _") << "the neighbours of the letters stay";
  // UTF-8 of other scripts passes unchanged, byte for byte.
  EXPECT_EQ(ToLower("ÄÖÜ Ωμέγα 界面 İ"), "ÄÖÜ Ωμέγα 界面 İ");
  // The explicit length keeps the bytes after the NUL; the last one is a lone UTF-8 lead byte and
  // must pass through too.
  EXPECT_EQ(ToLower(std::string("A\0B\xC3", 4)), std::string("a\0b\xC3", 4));
  EXPECT_EQ(ToLower(""), "");
}

TEST(Text, ComparisonsIgnoreAsciiCaseOnly) {
  struct Case {
    std::string_view a, b;
    bool equals, startsWith, endsWith, contains;
  } cases[] = {
      {"Content-Type", "content-type", true, true, true, true},
      {"HTTP://x", "http://", false, true, false, true},
      {"icon.PNG", ".png", false, false, true, true},
      {"an ERROR here", "error", false, false, false, true},
      {"err", "error", false, false, false, false},
      {"Ä", "ä", false, false, false, false},  // beyond ASCII: bytes as they are
      {"abc", "", false, true, true, true},
      {"", "", true, true, true, true},
  };
  // Each row is checked in the order a, b only: b is the prefix, suffix or part looked for in a.
  // An empty b is found in every string.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equals);
    EXPECT_EQ(StartsWithIgnoreCase(c.a, c.b), c.startsWith);
    EXPECT_EQ(EndsWithIgnoreCase(c.a, c.b), c.endsWith);
    EXPECT_EQ(ContainsIgnoreCase(c.a, c.b), c.contains);
  }
}

TEST(Text, LessIgnoreCaseOrdersAsTheLowerCaseForms) {
  EXPECT_TRUE(LessIgnoreCase("apple", "Banana"));
  EXPECT_FALSE(LessIgnoreCase("Banana", "apple"));
  EXPECT_TRUE(LessIgnoreCase("ui/a", "UI/A/b")) << "a prefix comes first";
  EXPECT_FALSE(LessIgnoreCase("UI/Main", "ui/main")) << "equal forms";
  EXPECT_FALSE(LessIgnoreCase("ui/main", "UI/Main"));
  // 0xC3 is above 'z' (0x7A) only when bytes compare as unsigned; as a signed char it would be
  // negative and come first.
  EXPECT_TRUE(LessIgnoreCase("z", "\xC3\xA4")) << "bytes beyond ASCII order after it";
  // '_' (0x5F) lies between 'Z' and 'a', so folding to upper case instead would reverse this
  // result.
  EXPECT_TRUE(LessIgnoreCase("_", "a")) << "'_' sorts before the lower-case letters";
}

TEST(Text, TrimCutsAsciiWhiteSpaceAtBothEnds) {
  EXPECT_EQ(Trim(" \t\n\v\f\r 12 | name \r\n"), "12 | name");
  EXPECT_EQ(Trim("inner  space"), "inner  space");
  EXPECT_EQ(Trim(" \t\r\n"), "");
  EXPECT_EQ(Trim(""), "");
  // Neither a no-break space nor a NUL is ASCII white space.
  EXPECT_EQ(Trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");
  EXPECT_EQ(Trim(std::string_view("\0x ", 3)), std::string_view("\0x", 2));
  // Fails the build, not the run, if Trim can no longer be evaluated at compile time.
  static_assert(Trim("  constexpr  ") == "constexpr");
}

}  // namespace
}  // namespace engine::text
