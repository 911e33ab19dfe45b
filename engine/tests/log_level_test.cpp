/*
 * Checks which log lines pass the current level, that the level belongs to the current
 * GameContext, and how level names are parsed. Lines are observed on two paths, a LogCapture that
 * listens and a handler function, and both must receive the same types in the same order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/GameContext.h"
#include "engine/core/Log.h"

namespace engine {
namespace {

TEST(LogLevel, ANewGameKeepsEveryLine) {
  GameContext game;
  LogCapture log;
  EXPECT_EQ(Log::Level(), LogLevel::Debug);
  Log::Debug("quiet");
  Log::Info("said");
  EXPECT_TRUE(log.Contains(LogType::Debug, "quiet"));
  EXPECT_TRUE(log.Contains(LogType::Log, "said"));
}

TEST(LogLevel, LinesBelowTheLevelReachNeitherListenersNorTheHandler) {
  const struct {
    LogLevel level;
    std::vector<LogType> kept;
  } cases[] = {
      {LogLevel::Debug,
       {LogType::Debug, LogType::Log, LogType::Warning, LogType::Error, LogType::Assert,
        LogType::Exception}},
      {LogLevel::Info,
       {LogType::Log, LogType::Warning, LogType::Error, LogType::Assert, LogType::Exception}},
      {LogLevel::Warning, {LogType::Warning, LogType::Error, LogType::Assert, LogType::Exception}},
      {LogLevel::Error, {LogType::Error, LogType::Assert, LogType::Exception}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.level));
    GameContext game;
    Log::SetLevel(c.level);
    LogCapture log;
    std::vector<LogType> handled;
    Log::SetHandler(
        [&](const std::string&, const std::string&, LogType t) { handled.push_back(t); });
    for (LogType t : {LogType::Debug, LogType::Log, LogType::Warning, LogType::Error,
                      LogType::Assert, LogType::Exception}) {
      Log::Write(t, "a line");
    }
    // A traced line passes the same level check, so it adds a second Debug entry only at level
    // Debug.
    Log::WriteWithTrace(LogType::Debug, "traced", "stack");
    std::vector<LogType> expected = c.kept;
    if (c.level == LogLevel::Debug) expected.push_back(LogType::Debug);  // the traced line
    std::vector<LogType> listened;
    for (const auto& line : log.Lines()) listened.push_back(line.type);
    EXPECT_EQ(listened, expected);
    EXPECT_EQ(handled, expected);
    // The handler refers to this pass's local vector, so it is removed before the vector goes out
    // of scope.
    Log::SetHandler(nullptr);
  }
}

TEST(LogLevel, TheLevelIsTheGamesOwn) {
  GameContext outer;
  Log::SetLevel(LogLevel::Error);
  {
    // The inner game starts at Debug despite the outer one's Error; when it ends, the outer level
    // is in force again.
    GameContext inner;
    EXPECT_EQ(Log::Level(), LogLevel::Debug);
  }
  EXPECT_EQ(Log::Level(), LogLevel::Error);
}

TEST(LogLevel, NamesAreReadWhateverTheirCase) {
  EXPECT_EQ(ParseLogLevel("debug"), LogLevel::Debug);
  EXPECT_EQ(ParseLogLevel("Info"), LogLevel::Info);
  EXPECT_EQ(ParseLogLevel("WARNING"), LogLevel::Warning);
  EXPECT_EQ(ParseLogLevel("error"), LogLevel::Error);
  // Case is ignored, but nothing is trimmed or abbreviated: the trailing space in "info " is
  // enough to give no result.
  for (const char* bad : {"", "warn", "verbose", "info "}) {
    EXPECT_EQ(ParseLogLevel(bad), std::nullopt) << bad;
  }
  // These types have no level of their own and rank as errors, so level Error keeps them.
  EXPECT_EQ(LevelOf(LogType::Assert), LogLevel::Error);
  EXPECT_EQ(LevelOf(LogType::Exception), LogLevel::Error);
}

}  // namespace
}  // namespace engine
