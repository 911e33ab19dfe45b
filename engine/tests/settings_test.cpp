/*
 * Checks named settings that are defined with a default text and then overridden and read as typed
 * values. Define returns a lasting handle, and reading through it looks up the value of the
 * current game.
 */
#include <gtest/gtest.h>

#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/core/Settings.h"

namespace engine {
namespace {

TEST(Settings, DefineOverrideAndTypedReads) {
  const Setting& n = Settings::Define("test.count", "10", "a count");
  const Setting& b = Settings::Define("test.flag", "off", "a flag");
  const Setting& t = Settings::Define("test.text", "abc", "a text");
  EXPECT_EQ(&n, &Settings::Define("test.count", "99", "again"));  // first definition wins
  EXPECT_EQ(n.Int(), 10);
  Settings::SetFromAssignment("test.count=25");
  Settings::Set("test.flag", "on");
  // Set takes the value as it is, so an equals sign inside it is kept.
  Settings::Set("test.text", "x=y");
  EXPECT_EQ(n.Int(), 25);
  EXPECT_TRUE(b.Bool());
  EXPECT_EQ(t.Str(), "x=y");
}

TEST(Settings, ValuesBelongToTheirGameAndANewGameStartsFromTheDefaults) {
  const Setting& n = Settings::Define("test.games", "10", "a count");
  Settings::Set("test.games", "25");
  {
    // Constructing a context makes it current, and leaving the block brings the previous game
    // back. The same handle n therefore reads 10, then 7, then 25 again.
    GameContext other;
    EXPECT_EQ(n.Int(), 10);
    Settings::Set("test.games", "7");
    EXPECT_EQ(n.Int(), 7);
  }
  EXPECT_EQ(n.Int(), 25);
}

TEST(Settings, RefusesUnknownKeysAndValuesOfTheWrongKind) {
  // The default also fixes the kind of value: "1.5" makes this a number, so "fast" is refused.
  Settings::Define("test.limit", "1.5", "seconds");
  struct Case {
    const char* assignment;
    const char* message;
  } cases[] = {
      {"nosuch.key=1", "unknown setting: nosuch.key"},
      {"test.limit=fast", "setting test.limit expects a value like \"1.5\", got \"fast\""},
      {"no-equals-sign", "expected key=value, got \"no-equals-sign\""},
      {"=3", "expected key=value, got \"=3\""},
  };
  for (const auto& c : cases) {
    try {
      Settings::SetFromAssignment(c.assignment);
      ADD_FAILURE() << c.assignment << " was accepted";
    } catch (const ArgumentError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // A refused assignment leaves the value as it was.
  EXPECT_DOUBLE_EQ(Settings::Get("test.limit").Double(), 1.5);
}

}  // namespace
}  // namespace engine
