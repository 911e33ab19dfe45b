// The shared test support itself: child processes and waits, which every folder's tests rely on
// to tell a fault from a slow machine.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "engine/player/Player.h"
#include "engine/player/Time.h"
#include "engine/testing/ChildProcess.h"
#include "engine/testing/CountOf.h"
#include "engine/testing/TempDir.h"
#include "engine/testing/Wait.h"

namespace keel::testing {
namespace {

// The script runs through `/bin/sh -c`, so the tests below can use `$$`, `$!`, background jobs and
// redirections in a single argument.
std::vector<std::string> Shell(const std::string& script) {
  return {"/bin/sh", "-c", script};
}

// Whether process `pid` has ended: gone, or a zombie its new parent has not collected yet.
bool Ended(pid_t pid) {
  // Linux drops the /proc entry once a process has been collected, so a stat file that cannot be
  // read counts as ended.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  // The command name stands in parentheses and may itself hold spaces or ')', so the search runs
  // from the back. In "123 (sleep) Z 1" the last ')' is at 10 and the state letter at 12.
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(TestingChildProcess, WaitGivesTheExitCodeOr128PlusTheSignal) {
  struct Case {
    std::string script;
    int code;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
  };
  // `$$` is the shell's own pid, so the last two scripts end the child by a signal: with SIGTERM
  // as 15 the code is 143, with SIGKILL as 9 it is 137.
  for (const Case& c : cases) {
    ChildProcess child(Shell(c.script));
    EXPECT_EQ(child.Wait(), c.code) << c.script;
    EXPECT_EQ(child.ExitCode(), c.code);
    EXPECT_EQ(child.Wait(), c.code) << "a second wait gives the same";
  }
  // A program that cannot be started is told by the constructor itself, not by an exit code from
  // Wait.
  EXPECT_THROW(ChildProcess({"/nonexistent/program"}), std::runtime_error);
}

TEST(TestingChildProcess, StreamsGoToFilesOrAPipe) {
  TempDir dir("child");
  const std::string in = dir.Write("in.txt", "from the test\n");
  ChildProcess copy(
      Shell("cat; echo to-stderr >&2"),
      {.stdinFile = in, .stdoutFile = dir / "out.txt", .stderrFile = dir / "err.txt"});
  EXPECT_EQ(copy.Wait(), 0);
  EXPECT_EQ(dir.Read("out.txt"), "from the test\n");
  EXPECT_EQ(dir.Read("err.txt"), "to-stderr\n");

  ChildProcess both(Shell("echo out; echo err >&2"),
                    {.stdoutFile = dir / "both.txt", .stderrToStdout = true});
  EXPECT_EQ(both.Wait(), 0);
  // Both lines must survive in the one file. Two separate file offsets would let "err\n" overwrite
  // "out\n", which leaves a single newline.
  EXPECT_EQ(CountOf(dir.Read("both.txt"), "\n"), 2u);

  ChildProcess lines(Shell("echo first; echo 'ready at 42'; echo last"), {.pipeStdout = true});
  // Lines before the match are skipped and the whole matching line comes back, not just the part
  // searched for.
  EXPECT_EQ(lines.ReadLineWith("ready", std::chrono::seconds(10)), "ready at 42");
  EXPECT_EQ(lines.Wait(), 0);
  EXPECT_EQ(lines.ReadLineWith("never", std::chrono::seconds(10)), "") << "the output ended";
}

// A stop ends the whole process group of a child that has its own: what it started goes too.
TEST(TestingChildProcess, StopEndsTheChildAndItsGroup) {
  // `$!` is the pid of the background sleep. The final `wait` keeps the shell alive, so Stop meets
  // a parent and a grandchild that both still run.
  ChildProcess parent(Shell("sleep 1000 & echo started $!; wait"),
                      {.pipeStdout = true, .ownGroup = true});
  const std::string line = parent.ReadLineWith("started ", std::chrono::seconds(10));
  ASSERT_FALSE(line.empty());
  // "started " is 8 characters long, so the pid begins at index 8.
  const pid_t grandchild = std::stoi(line.substr(8));
  parent.Stop();
  EXPECT_EQ(parent.ExitCode(), 128 + SIGTERM);
  // The exit code above speaks for the shell only. The sleep ends on its own time, so it is polled
  // for, and a zombie counts as ended.
  EXPECT_TRUE(Eventually([&] { return Ended(grandchild); })) << grandchild;
}

TEST(TestingWait, PumpUntilStepsBeforeEachLookAndGivesUpAtTheLimit) {
  int steps = 0;
  EXPECT_TRUE(PumpUntil([&] { ++steps; }, [&] { return steps == 3; }));
  EXPECT_EQ(steps, 3);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Eventually([] { return false; }, std::chrono::milliseconds(20)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  EXPECT_TRUE(Eventually([] { return true; }, std::chrono::milliseconds(0))) << "looks once";
}

TEST(TestingWait, RunFramesUntilLooksBeforeEachFrame) {
  engine::Player player;
  const int64_t start = engine::Time::frameCount();
  EXPECT_TRUE(RunFramesUntil(player, [&] { return true; }));
  EXPECT_EQ(engine::Time::frameCount(), start) << "done at once: no frame";
  int looks = 0;
  // The looks see 1, 2, 3 and then 4, the first above 3, so three frames run in between.
  EXPECT_TRUE(RunFramesUntil(player, [&] { return ++looks > 3; }));
  EXPECT_EQ(looks, 4);
  EXPECT_EQ(engine::Time::frameCount(), start + 3) << "a frame between two looks";
  EXPECT_FALSE(RunFramesUntil(
      player, [] { return false; }, std::chrono::milliseconds(20)));
}

}  // namespace
}  // namespace keel::testing
