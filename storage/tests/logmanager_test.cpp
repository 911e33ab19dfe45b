/*
 * Drives LogManager through the engine's scene and log calls and compares the log file it writes
 * with the expected text. The log handler is global state: the fixture installs a recorder first,
 * so the component added later displaces the recorder and has to pass messages back to it.
 * Enabling, disabling and destroying the component then show when the file grows, who holds the
 * handler and what reaches the recorder.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "engine/core/Log.h"
#include "engine/io/Application.h"
#include "engine/player/Player.h"
#include "engine/scene/SceneObject.h"
#include "engine/testing/TempDir.h"
#include "storage/ILog.h"
#include "storage/LogManager.h"

namespace storage {
namespace {

namespace fs = std::filesystem;
using keel::testing::ReadFile;

const std::string kHeader =
    "===================================start game=============================\n";

// Everything the handler chain passes on, to see what the terminal would get.
struct Recording {
  std::vector<std::string> lines;
  engine::Log::Handler previous;
  // SetHandler returns the handler it displaces, which is kept for the destructor to put back. The
  // lambda holds this, so the recorder must stay where it is while its handler is installed.
  Recording() {
    previous = engine::Log::SetHandler(
        [this](const std::string& m, const std::string&, engine::LogType) { lines.push_back(m); });
  }
  ~Recording() { engine::Log::SetHandler(std::move(previous)); }
};

class LogManagerTest : public ::testing::Test {
 protected:
  LogManagerTest() {
    dir.Write("package/assets/readme.txt", "");
    engine::Application::Configure(dir / "package", dir / "persistent");
  }
  std::string LogFolder() const { return engine::Application::PersistentDataPath() + "/Log/"; }

  // Members are built in this order and destroyed in reverse, so the folder exists before the
  // player starts and is released after the player has gone.
  keel::testing::TempDir dir{"logmanager"};
  Recording terminal;  // before the player, so that it outlives every handler the test makes
  engine::Player player;
};

TEST(LogManagerName, TheFileNameIsTheLocalStartMinute) {
  std::tm t{};
  // tm_mon counts from 0, so 2 is March and appears as 03. The name pads each part to two digits
  // and drops the 5 seconds.
  t.tm_year = 2024 - 1900, t.tm_mon = 2, t.tm_mday = 9, t.tm_hour = 21, t.tm_min = 7, t.tm_sec = 5;
  // With -1, mktime works out daylight saving itself, so the hour stays 21 in whatever time zone
  // the test runs.
  t.tm_isdst = -1;
  EXPECT_EQ(LogManager::FileNameFor(std::mktime(&t)), "debug_log[2024-03-09_21-07].txt");
  EXPECT_EQ(std::string(LogManager::kHeader), kHeader) << "35 '=', start game, 29 '='";
}

TEST_F(LogManagerTest, TheFileHoldsTheHeaderMessagesAndErrorTracesExactly) {
  // The minute can turn while the component starts, so the clock is read on both sides and the
  // name may match either reading.
  const std::time_t before = std::time(nullptr);
  auto manager = engine::SceneObject::Create("LogRoot")->AddComponent<LogManager>();
  const std::time_t after = std::time(nullptr);
  ASSERT_TRUE(manager->IsOpen());
  const std::string name = fs::path(manager->FilePath()).filename().string();
  EXPECT_TRUE(name == LogManager::FileNameFor(before) || name == LogManager::FileNameFor(after))
      << name;
  EXPECT_EQ(fs::path(manager->FilePath()).parent_path().string() + "/", LogFolder());

  engine::Log::Warning("careful: 注意");
  engine::Log::WriteWithTrace(engine::LogType::Error, "it broke", "stack line 1\nstack line 2");
  engine::Log::Info("plain");
  engine::Log::WriteWithTrace(engine::LogType::Exception, "thrown", "at f()");
  engine::Log::WriteWithTrace(engine::LogType::Warning, "warned", "a warning's trace is not kept");
  ILog::Error("through ILog");
  // The file is read while the manager still has it open, so messages must already have left the
  // stream's buffer. Traces follow only Error and Exception messages, each ending in a newline;
  // the blank line at the end fits an error whose trace is empty.
  EXPECT_EQ(ReadFile(manager->FilePath()), kHeader +
                                               "careful: 注意\n"
                                               "it broke\nstack line 1\nstack line 2\n"
                                               "plain\n"
                                               "thrown\nat f()\n"
                                               "warned\n"
                                               "through ILog\n\n");
  // The replaced handler still gets every line: the terminal is not silenced by the copy.
  EXPECT_EQ(terminal.lines, (std::vector<std::string>{"careful: 注意", "it broke", "plain",
                                                      "thrown", "warned", "through ILog"}));
}

TEST_F(LogManagerTest, DisablingStopsTheCopyAndDestroyingClosesTheFile) {
  auto manager = engine::SceneObject::Create("LogRoot")->AddComponent<LogManager>();
  const std::string path = manager->FilePath();
  engine::Log::Info("one");
  manager->SetEnabled(false);
  engine::Log::Info("while disabled");
  EXPECT_EQ(ReadFile(path), kHeader + "one\n");
  EXPECT_TRUE(manager->IsOpen()) << "the file stays open until destruction";
  EXPECT_EQ(terminal.lines.back(), "while disabled") << "the previous handler is back";

  manager->GetSceneObject().Destroy();
  // The check waits for one more frame, so that a destruction put off to the frame loop has been
  // carried out.
  player.RunFrames(1);
  EXPECT_FALSE(manager->IsOpen());
  engine::Log::Info("after close");
  EXPECT_EQ(ReadFile(path), kHeader + "one\n");
}

// A second start in the same minute finds the file and adds to it.
TEST_F(LogManagerTest, ASecondEnableInTheSameMinuteAppends) {
  auto manager = engine::SceneObject::Create("LogRoot")->AddComponent<LogManager>();
  const std::string first = manager->FilePath();
  engine::Log::Info("first run");
  manager->SetEnabled(false);
  manager->SetEnabled(true);
  engine::Log::Info("second run");
  // The name is worked out again at the second enable, so a turn of the minute gives a second file
  // and the appended text could not be checked in the first.
  if (manager->FilePath() != first) GTEST_SKIP() << "the minute changed between the two enables";
  EXPECT_EQ(ReadFile(first), kHeader + "first run\n" + kHeader + "second run\n");
}

TEST_F(LogManagerTest, ALaterHandlerReplacesTheCopy) {
  auto manager = engine::SceneObject::Create("LogRoot")->AddComponent<LogManager>();
  std::vector<std::string> other;
  auto mine = engine::Log::SetHandler(
      [&](const std::string& m, const std::string&, engine::LogType) { other.push_back(m); });
  engine::Log::Info("to the other handler");
  manager->SetEnabled(false);  // leaves a handler that is not its own in place
  engine::Log::Info("still the other");
  EXPECT_EQ(other, (std::vector<std::string>{"to the other handler", "still the other"}));
  EXPECT_EQ(ReadFile(manager->FilePath()), kHeader);
  // The lambda refers to the local vector, so it must be replaced before the test returns.
  engine::Log::SetHandler(std::move(mine));
}

TEST_F(LogManagerTest, TwoManagersDoNotBothWrite) {
  auto a = engine::SceneObject::Create("A")->AddComponent<LogManager>();
  a->SetEnabled(false);
  auto b = engine::SceneObject::Create("B")->AddComponent<LogManager>();
  a->SetEnabled(true);  // takes over; b's handler is replaced, not chained
  engine::Log::Info("once");
  const std::string text = ReadFile(a->FilePath());
  size_t count = 0;
  // Managers enabled in the same minute share one file name, so if both wrote, the line would show
  // up twice in this one text.
  for (size_t at = text.find("once\n"); at != std::string::npos; at = text.find("once\n", at + 1))
    ++count;
  EXPECT_EQ(count, 1u) << text;
  EXPECT_EQ(terminal.lines.back(), "once");
}

TEST_F(LogManagerTest, AnUnwritableFolderFailsTheEnableAndRegistersNothing) {
  // A plain file takes the name the log folder needs, so the folder cannot be made and the enable
  // fails.
  keel::testing::WriteFile(engine::Application::PersistentDataPath() + "/Log", "a file in the way");
  auto manager = engine::SceneObject::Create("LogRoot")->AddComponent<LogManager>();
  EXPECT_FALSE(manager->IsOpen());
  ASSERT_FALSE(terminal.lines.empty()) << "the failure is logged";
  EXPECT_NE(terminal.lines.back().find("/Log/"), std::string::npos) << terminal.lines.back();
  engine::Log::Info("after");
  EXPECT_EQ(terminal.lines.back(), "after") << "the handler in place is untouched";
}

}  // namespace
}  // namespace storage
