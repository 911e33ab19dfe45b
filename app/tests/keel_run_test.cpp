/*
 * Runs the keel executable as a child process and judges it from outside, by its exit code, the
 * text on its stdout and stderr, and the files it leaves. Each test makes its own TempDir, names a
 * package in it or the demo's, and goes through RunKeel, which waits for the process to end and
 * then hands back everything it wrote. The expected codes are 0 for a finished run or help, the
 * application's own when it quits, 1 for a package without scenes and 2 for refused arguments or
 * settings. The checks match fragments of messages, so rewording a message can fail them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/testing/ChildProcess.h"
#include "engine/testing/CountOf.h"
#include "engine/testing/TempDir.h"

namespace {

using keel::testing::CountOf;

struct Result {
  // None of the tests expects -1, so a Result that was never filled in cannot pass for a finished
  // run.
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the keel executable with `args`, its stdout and stderr going to files in `dir`.
Result RunKeel(const keel::testing::TempDir& dir, const std::vector<std::string>& args) {
  // The program comes first, then the caller's arguments in their order. Empty `args` run keel
  // bare, as the last of the bad command lines does.
  std::vector<std::string> all = {KEEL_EXECUTABLE};
  all.insert(all.end(), args.begin(), args.end());
  // The names are fixed, so runs in one `dir` share these files. A test that runs keel twice has
  // to compare the returned Results, not the files.
  const std::string outPath = dir / "stdout.txt";
  const std::string errPath = dir / "stderr.txt";
  Result r;
  // The files are read only after Wait() returns, when the process can add nothing more to them.
  r.exitCode =
      keel::testing::ChildProcess(all, {.stdoutFile = outPath, .stderrFile = errPath}).Wait();
  r.out = dir.Read(outPath);
  r.err = dir.Read(errPath);
  return r;
}

const std::string kDemo = std::string(KEEL_SOURCE_DIR) + "/demo/app";

// The ticker scene of the demo package as the first scene of a package of its own (the demo
// package's own first scene runs the whole start road, which needs a content server).
std::string TickerPackage(const keel::testing::TempDir& dir) {
  // The name in scenes.txt and the name of the .json file have to agree: the list is what leads
  // the player to the scene.
  dir.Write("pkg/scenes/scenes.txt", "Demo\n");
  dir.Write("pkg/scenes/Demo.json", dir.Read(kDemo + "/scenes/Demo.json"));
  return dir / "pkg";
}

TEST(KeelRun, RunsTheDemoSceneForTheGivenFrames) {
  keel::testing::TempDir dir("keel-run");
  const Result r = RunKeel(dir, {"run", TickerPackage(dir), dir / "persistent", "--frames", "5"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (const char* part : {"Clock: awake, 30 frames per second", "HalfTicker: start at frame",
                           "Timer: quitting in 2.5 s", "keel: 5 frames in"}) {
    EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
  }
  EXPECT_EQ(r.err.find("Sleeper"), std::string::npos) << "an inactive object woke: " << r.err;
  // At 30 frames per second, five frames last about 0.17 s, far short of the Timer's 2.5 s, so the
  // frame limit has to be what ended this run.
  EXPECT_EQ(r.err.find("the application quit"), std::string::npos) << r.err;
  // The test itself writes nothing there, so the folder has to come from the run.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "persistent"));
}

TEST(KeelRun, WritesTheFrameBufferOfTheAskedFrameAsPng) {
  keel::testing::TempDir dir("keel-shot");
  const std::string png = dir / "frame3.png";
  // Frame 3 lies within the limit of 4 frames, so the run reaches it before it ends. Width and
  // height differ so that a swap of the two would show.
  const Result r =
      RunKeel(dir, {"run", TickerPackage(dir), dir / "persistent", "--frames", "4", "--set",
                    "screen.width=64", "--set", "screen.height=32", "--screenshot-at", "3", png});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(std::filesystem::exists(png)) << r.err;
  const std::string bytes = dir.Read(png);
  // A PNG starts with an 8-byte signature, then the IHDR chunk's length and type at 4 bytes each,
  // then width and height. The height fills bytes 20 to 23, so 24 bytes are the least that be32
  // can read here.
  ASSERT_GE(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  // The IHDR chunk carries the screen size, big-endian.
  auto be32 = [&](size_t at) {
    // Each char goes through uint8_t first: where char is signed, a byte of 0x80 or more would
    // otherwise spread its sign over the higher bits. The bytes 0, 0, 0, 0x40 give 64.
    return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
           (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
  };
  EXPECT_EQ(be32(16), 64u);
  EXPECT_EQ(be32(20), 32u);
}

TEST(KeelRun, AnApplicationThatQuitsEndsTheRunWithItsExitCode) {
  keel::testing::TempDir dir("keel-quit");
  // The package has no Demo.json, so the run works only if the comment line is skipped and Quick
  // is taken.
  dir.Write("pkg/scenes/scenes.txt", "# first line that names a scene wins\nQuick\nDemo\n");
  dir.Write("pkg/scenes/Quick.json", R"({"objects": [
      {"name": "Fast", "components": [{"type": "DemoTicker",
                                       "fields": {"period": 0.1, "targetFrameRate": 60}}]},
      {"name": "Stop", "components": [{"type": "DemoQuitter",
                                       "fields": {"after": 0.5, "exitCode": 3}}]}]})");
  // The time limit is far away: the run must end because the application quit. The game
  // clock runs unpaced, so the ticks before the quit do not depend on how busy the machine is.
  const Result r =
      RunKeel(dir, {"run", dir / "pkg", dir / "persistent", "--seconds", "60", "--unpaced"});
  // The 3 is the scene's `exitCode`, and differs from the 0, 1 and 2 that keel gives in the other
  // tests.
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_NE(r.err.find("Stop: time is up at frame"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the application quit"), std::string::npos) << r.err;
  // A period of 0.1 s fits about five times into the 0.5 s before the quit; asking for three
  // leaves room for ticks that fall between frames.
  EXPECT_GE(CountOf(r.err, "Fast: tick "), 3u) << r.err;
  EXPECT_NE(r.err.find("Fast: quit after"), std::string::npos) << r.err;
}

TEST(KeelRun, APackageWithoutScenesFails) {
  keel::testing::TempDir dir("keel-empty");
  // The file makes the package folder exist, so the failure is about its scenes. A folder that is
  // not there is refused with 2 instead.
  dir.Write("pkg/assets/readme.txt", "nothing to run");
  const Result r = RunKeel(dir, {"run", dir / "pkg", dir / "persistent", "--frames", "1"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("lists no scene"), std::string::npos) << r.err;
}

TEST(KeelRun, HelpListsEverySettingWithItsCurrentValue) {
  keel::testing::TempDir dir("keel-help");
  const Result plain = RunKeel(dir, {"run", "--help"});
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  for (const char* part : {"--frames", "--seconds", "--set", "config.oss_path = \"http://",
                           "config.sub_channel.publisher_android = \"",
                           "app.platform = \"Android\"", "content server base address"}) {
    EXPECT_NE(plain.out.find(part), std::string::npos) << part << "\n" << plain.out;
  }
  // The assignment stands before --help, and the help has to show the value it made, not the
  // "Android" of the plain run.
  const Result set = RunKeel(dir, {"run", "--set", "app.platform=LinuxPlayer", "--help"});
  EXPECT_EQ(set.exitCode, 0) << set.err;
  EXPECT_NE(set.out.find("app.platform = \"LinuxPlayer\""), std::string::npos) << set.out;
}

TEST(KeelRun, BadCommandLinesAndSettingsExitWithTwo) {
  keel::testing::TempDir dir("keel-bad");
  const std::string persistent = dir / "persistent";
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"run", kDemo, persistent, "--set", "nosuch=1"}, "unknown setting: nosuch"},
      {{"run", kDemo, persistent, "--set", "web.default_timeout_s=soon"},
       "setting web.default_timeout_s expects"},
      {{"run", kDemo, persistent, "--set", "noequals"}, "expected key=value"},
      {{"run", kDemo, persistent, "--set", "config.oss_path=http://127.0.0.1:1"},
       "config.oss_path must end in /"},
      {{"run", kDemo, persistent, "--set", "app.platform=Amiga"}, "app.platform"},
      {{"run", kDemo, persistent, "--set", "net.receive_buffer_size=0"},
       "setting net.receive_buffer_size must be positive"},
      {{"run", kDemo, persistent, "--frames", "0"}, "expected a whole number of frames above 0"},
      {{"run", kDemo, persistent, "--frames", "1.5"}, "expected a whole number of frames"},
      {{"run", kDemo, persistent, "--seconds", "nan"}, "expected a number of seconds above 0"},
      {{"run", kDemo, persistent, "--frames", "2", "--seconds", "1"}, "excludes"},
      {{"run", kDemo, persistent, "--screenshot-at", "0", dir / "s.png"},
       "--screenshot-at expects a frame number"},
      {{"run", kDemo, persistent, "--screenshot-at", "two", dir / "s.png"},
       "--screenshot-at expects"},
      {{"run", kDemo, persistent, "--set", "screen.width=0"}, "screen"},
      {{"run", kDemo}, "PERSISTENT"},
      {{"run", dir / "no-such-package", persistent, "--frames", "1"}, "no-such-package"},
      {{}, "subcommand"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Result r = RunKeel(dir, c.args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Clock:"), std::string::npos) << "the player started: " << r.err;
  }
}

}  // namespace
