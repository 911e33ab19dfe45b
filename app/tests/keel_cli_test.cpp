// The command line's conventions as a person at a terminal or a script meets them: names in
// errors, --version, the shell's exit codes for signals, colours only for a terminal, the log
// level, repeated screenshots, the clock the closing line counts, and unattended runs that end
// when the scripts fail to start.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/tests/KeelProcess.h"
#include "app/tests/Terminal.h"
#include "engine/testing/CountOf.h"
#include "engine/testing/TempDir.h"
#include "engine/testing/Wait.h"

namespace {

namespace fs = std::filesystem;
using keel::apptests::kApp;
using keel::apptests::Keel;
using keel::apptests::kProcessLimit;
using keel::apptests::kSource;
using keel::apptests::Process;
using keel::apptests::ProcessOptions;
using keel::apptests::RunOnTerminal;
using keel::apptests::ServeUrl;
using keel::testing::CountOf;
using keel::testing::Eventually;
using keel::testing::TempDir;

// The ticker scene of the demo package as the first scene of a package of its own: frames
// and log lines with no scripts and no server.
std::string TickerPackage(const TempDir& dir) {
  // The scene list names only Demo, which makes the copied scene the first one to load.
  dir.Write("pkg/scenes/scenes.txt", "Demo\n");
  dir.Write("pkg/scenes/Demo.json", dir.Read(std::string(kApp) + "/scenes/Demo.json"));
  return dir / "pkg";
}

// Content whose Start logs at every level and quits.
std::string LoggingSource(const TempDir& dir) {
  // Quitting with 0 lets a run end by itself and succeed, without a frame limit. There is no debug
  // line here: the debug case of the log level test looks for one that the engine writes.
  dir.Write("logging/Lua/Init.lua", R"(function Start()
  Engine.Log.Info("fixture: info")
  Engine.Log.Warning("fixture: warning")
  Engine.Log.Error("fixture: error")
  Application.Quit(0)
end
)");
  return dir / "logging";
}

TEST(KeelCli, NamesWhatItCannotPlaceAndPrintsItsVersion) {
  TempDir dir("keel-cli-names");
  const std::string persistent = dir / "persistent";
  // An empty `out` or `err` checks nothing, because find("") succeeds at position 0 in any string.
  // The texts are fragments, so the rest of a message may change freely.
  const struct {
    std::vector<std::string> args;
    int code;
    const char* out;
    const char* err;
  } cases[] = {
      {{"--version"}, 0, "keel 0.1.0 (game version ", ""},
      {{"frobnicate"}, 2, "", "keel: unknown subcommand \"frobnicate\" (subcommands: run, dev,"},
      {{"--frobnicate"}, 2, "", "keel: unknown option \"--frobnicate\""},
      {{}, 2, "", "keel: a subcommand is required (subcommands: run, dev, pack, serve"},
      {{"run", kApp, persistent, "--frobnicate"}, 2, "", "--frobnicate"},
      {{"dev", kSource, "--frobnicate"}, 2, "", "--frobnicate"},
      {{"pack", kSource, dir / "out", "--frobnicate"}, 2, "", "--frobnicate"},
      {{"dev"}, 2, "", "SRC"},
      {{"run", kApp, persistent, "--set", "log.level=loud"},
       2,
       "",
       "setting log.level expects debug, info, warning or error, got \"loud\""},
      {{"run", kApp, persistent, "--screenshot-at", "3"}, 2, "", "--screenshot-at"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Keel k(dir, "names", c.args);
    EXPECT_EQ(k.WaitWithin(kProcessLimit), c.code) << k.Err();
    EXPECT_NE(k.Out().find(c.out), std::string::npos) << k.Out();
    EXPECT_NE(k.Err().find(c.err), std::string::npos) << k.Err();
    // A refused command line must be refused before the game is brought up, and --version must not
    // bring it up either.
    EXPECT_EQ(k.Err().find("Clock:"), std::string::npos) << "the player started";
  }
}

// The server is a program of its own, so it runs through Process with its path as the first
// argument, where Keel takes only the arguments after the program. Port 70000 is refused because a
// port number ends at 65535.
TEST(KeelCli, TheDemoServerFollowsTheSameConventions) {
  TempDir dir("keel-cli-server");
  const struct {
    std::vector<std::string> args;
    int code;
    const char* out;
    const char* err;
  } cases[] = {
      {{"--help"}, 0, "--port", ""},
      {{"--bogus"}, 2, "", "unknown argument \"--bogus\""},
      {{}, 2, "", "--port is required"},
      {{"--port", "70000"}, 2, "", "--port"},
  };
  for (const auto& c : cases) {
    // Both columns are plain character pointers, so one has to become a std::string before they
    // can be joined. For each row one of them is empty, and the trace shows the other.
    SCOPED_TRACE(c.out + std::string(c.err));
    std::vector<std::string> argv = {KEEL_DEMO_SERVER};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Process server(dir, "server", argv);
    EXPECT_EQ(server.WaitWithin(kProcessLimit), c.code) << server.Err();
    EXPECT_NE(server.Out().find(c.out), std::string::npos) << server.Out();
    EXPECT_NE(server.Err().find(c.err), std::string::npos) << server.Err();
  }
}

TEST(KeelCli, SignalsEndTheRunWithTheShellsExitCodes) {
  TempDir dir("keel-cli-signals");
  const std::string package = TickerPackage(dir);
  // A shell reports death by a signal as 128 plus its number: SIGTERM is 15 and gives 143, SIGINT
  // is 2 and gives 130.
  const struct {
    int signal;
    int code;
    const char* ending;
  } cases[] = {{SIGTERM, 143, "terminated (SIGTERM)"}, {SIGINT, 130, "interrupted (SIGINT)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    Keel run(dir, "signal", {"run", package, dir / "persistent"});
    // The signal is sent only once the scene's own line has appeared; sent sooner, it could arrive
    // during startup and test something other than a running game.
    ASSERT_TRUE(Eventually([&] { return run.Err().find("HalfTicker: start") != std::string::npos; },
                           kProcessLimit))
        << run.Err();
    run.Kill(c.signal);
    EXPECT_EQ(run.WaitWithin(kProcessLimit), c.code) << run.Err();
    EXPECT_NE(run.Err().find(c.ending), std::string::npos) << run.Err();
  }
}

TEST(KeelCli, ScreenshotsMayRepeatAndAFrameNeverReachedIsAWarning) {
  TempDir dir("keel-cli-shots");
  // The run ends at frame 4, so the three requests cover a frame in the middle, the last frame
  // itself, which must still be written, and frame 9, which never comes. The small screen keeps
  // the images small.
  Keel run(dir, "shots",
           {"run", TickerPackage(dir), dir / "persistent", "--frames", "4", "--set",
            "screen.width=32", "--set", "screen.height=16", "--screenshot-at", "2", dir / "two.png",
            "--screenshot-at", "4", dir / "four.png", "--screenshot-at", "9", dir / "nine.png"});
  // A screenshot that could not be taken is only a warning; the exit code stays 0.
  EXPECT_EQ(run.WaitWithin(kProcessLimit), 0) << run.Err();
  EXPECT_TRUE(fs::exists(dir / "two.png")) << run.Err();
  EXPECT_TRUE(fs::exists(dir / "four.png")) << run.Err();
  EXPECT_FALSE(fs::exists(dir / "nine.png"));
  EXPECT_NE(run.Err().find("keel: warning: --screenshot-at 9: the run ended at frame 4, " +
                           dir / "nine.png" + " was not written"),
            std::string::npos)
      << run.Err();
  // The option's name may appear once in the whole error stream, so the two screenshots that were
  // written must cause no warning.
  EXPECT_EQ(CountOf(run.Err(), "--screenshot-at"), 1u) << "only the frame never reached\n"
                                                       << run.Err();
}

TEST(KeelCli, TheClosingLineSaysWhichClockItCounted) {
  TempDir dir("keel-cli-clock");
  const std::string package = TickerPackage(dir);
  // The ticker runs at 30 frames per second: one second of the game clock is 30 frames,
  // however long they take.
  Keel unpaced(dir, "unpaced", {"run", package, dir / "p", "--seconds", "1", "--unpaced"});
  EXPECT_EQ(unpaced.WaitWithin(kProcessLimit), 0) << unpaced.Err();
  EXPECT_NE(unpaced.Err().find("keel: 30 frames in 1.00 s of game time (unpaced; "),
            std::string::npos)
      << unpaced.Err();
  // An unpaced run reports both clocks, since game time and real time drift apart when frames do
  // not wait for each other.
  EXPECT_NE(unpaced.Err().find(" s of real time)\n"), std::string::npos) << unpaced.Err();
  Keel paced(dir, "paced", {"run", package, dir / "p", "--frames", "3"});
  EXPECT_EQ(paced.WaitWithin(kProcessLimit), 0) << paced.Err();
  EXPECT_NE(paced.Err().find("keel: 3 frames in "), std::string::npos) << paced.Err();
  // A paced run has to leave the words "game time" out of everything it writes to standard error.
  EXPECT_EQ(paced.Err().find("game time"), std::string::npos) << paced.Err();
}

TEST(KeelCli, TheLogLevelFiltersTheEngineLog) {
  TempDir dir("keel-cli-level");
  const std::string source = LoggingSource(dir);
  // With no Start there is nothing to call Application.Quit, so this run depends on the frame
  // limit below to end.
  dir.Write("nostart/Lua/Init.lua", "-- defines no Start\n");
  // Each row lists text that must appear and text that must not. The absent entries do the
  // filtering check: at "warning" no "[Log]" line may remain, and at "error" no "[Warning]" line
  // either.
  const struct {
    std::string source;
    const char* level;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {source,
       "",
       {"[Log] fixture: info", "[Warning] fixture: warning", "[Error] fixture: error"},
       {"does not exist"}},
      {source,
       "debug",
       {"[Debug] Lua function '_G.FixedUpdate' does not exist", "[Log] fixture: info"},
       {"Lua function '_G.Start' does not exist"}},
      {source, "warning", {"[Warning] fixture: warning", "[Error] fixture: error"}, {"[Log]"}},
      {source, "error", {"[Error] fixture: error"}, {"[Log]", "[Warning]"}},
      // A game without its entry is told so at the default level.
      {dir / "nostart",
       "",
       {"[Warning] Lua function '_G.Start' does not exist"},
       {"'_G.Update' does not exist"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + " " + c.level);
    std::vector<std::string> args = {"dev", c.source, "--cache", dir / "cache", "--frames", "60"};
    // An empty level adds no setting at all, so those rows test the default rather than an
    // explicit value.
    if (*c.level) args.insert(args.end(), {"--set", std::string("log.level=") + c.level});
    Keel dev(dir, "level", args);
    EXPECT_EQ(dev.WaitWithin(kProcessLimit), 0) << dev.Err();
    for (const auto& p : c.present) EXPECT_NE(dev.Err().find(p), std::string::npos) << p;
    for (const auto& a : c.absent) EXPECT_EQ(dev.Err().find(a), std::string::npos) << a;
  }
}

TEST(KeelCli, ColoursAreForATerminalWithoutNoColorAndTheLastLineStandsAlone) {
  TempDir dir("keel-cli-colour");
  // The program's path comes first because RunOnTerminal starts argv[0] itself; the run into a
  // file further down drops it again.
  const std::vector<std::string> dev = {KEEL_EXECUTABLE, "dev", LoggingSource(dir), "--cache",
                                        dir / "cache"};
  // Goes up two levels from the executable: /b/app/keel would give /b.
  const std::string build = fs::path(KEEL_EXECUTABLE).parent_path().parent_path().string();
  // The script is sourced for its `say` function, with `build` set beforehand. The && chain stops
  // at the first step that fails, so a failed cd or source shows up in the exit code. The single
  // quotes keep a path with spaces in one piece.
  const std::vector<std::string> say = {"/bin/bash", "-c",
                                        "cd '" + std::string(KEEL_SOURCE_DIR) + "' && build='" +
                                            build +
                                            "' && source tools/demo-common.sh && say hello"};
  const struct {
    const char* what;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    bool coloured;
  } cases[] = {
      {"keel on a terminal", dev, {}, true},
      {"keel with an empty NO_COLOR", dev, {"NO_COLOR="}, true},
      {"keel with NO_COLOR", dev, {"NO_COLOR=1"}, false},
      {"the demo script on a terminal", say, {}, true},
      {"the demo script with NO_COLOR", say, {"NO_COLOR=1"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // NO_COLOR is first removed from the inherited environment and the row's own value is added
    // afterwards, so a setting on the developer's machine cannot change the result, while
    // "NO_COLOR=" and "NO_COLOR=1" still get through. The empty value must act as if the variable
    // were not set.
    const auto run = RunOnTerminal(c.argv, c.env, {"NO_COLOR"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // Looks for the start of a foreground colour code (ESC[3...) or for bold (ESC[1m). A bare
    // search for ESC would also hit ESC[2K, which erases a line to redraw the progress bar and is
    // not a colour.
    EXPECT_EQ(run.output.find("\x1b[3") != std::string::npos ||
                  run.output.find("\x1b[1m") != std::string::npos,
              c.coloured)
        << run.output;
  }
  // On a terminal the progress bar is redrawn in place; the closing line starts a line of its
  // own after it.
  const auto run = RunOnTerminal(dev, {}, {"NO_COLOR"});
  // Carriage return, erase the line, then the bracket that opens the bar: the sequence of a redraw
  // in place.
  EXPECT_NE(run.output.find("\r\x1b[2K["), std::string::npos) << run.output;
  const size_t closing = run.output.find("keel: ");
  ASSERT_NE(closing, std::string::npos) << run.output;
  // Guards the index closing - 1 below, which would wrap around if the text stood at the very
  // start.
  ASSERT_GT(closing, 0u);
  // A terminal may turn a newline into "\r\n", but the character just before the closing line is
  // '\n' either way.
  EXPECT_EQ(run.output[closing - 1], '\n') << run.output;

  // Into a file or a pipe nothing is coloured.
  Keel file(dir, "file", {dev.begin() + 1, dev.end()}, ProcessOptions{"", {}, {"NO_COLOR"}});
  EXPECT_EQ(file.WaitWithin(kProcessLimit), 0) << file.Err();
  EXPECT_NE(file.Err().find("[Warning] fixture: warning"), std::string::npos) << file.Err();
  // Stricter than the terminal check: no escape of any kind, so the redrawn progress bar must be
  // gone too. The line before proves that the log text itself did arrive.
  EXPECT_EQ(file.Err().find('\x1b'), std::string::npos) << file.Err();
  Process script(dir, "say", say, ProcessOptions{"", {}, {"NO_COLOR"}});
  EXPECT_EQ(script.WaitWithin(kProcessLimit), 0) << script.Err();
  EXPECT_NE(script.Out().find("demo: hello"), std::string::npos) << script.Out();
  EXPECT_EQ(script.Out().find('\x1b'), std::string::npos) << script.Out();
}

// Content that fails where `where` says: in "_G.Start", or while Init.lua loads.
void WriteFailing(const TempDir& dir, const std::string& name, bool inStart) {
  dir.Write(name + "/Lua/Init.lua",
            inStart ? "function Start()\n  Engine.Log.Info('fixture: starting')\n"
                      "  error('the start went wrong')\nend\n"
                    : "Engine.Log.Info('fixture: loading')\nerror('the load went wrong')\n"
                      "function Start() end\n");
}

TEST(KeelCli, AnUnattendedRunWhoseScriptsFailToStartEndsWithTheError) {
  TempDir dir("keel-cli-fail");
  WriteFailing(dir, "start", true);
  WriteFailing(dir, "load", false);
  for (const char* name : {"start", "load"}) {
    // Both scripts compile and fail only when run, so packing must succeed. Each pack leaves an
    // app folder, which is run, and a server folder, which is served.
    Keel pack(
        dir, "pack",
        {"pack", dir / name, dir / ("out-" + std::string(name)), "--app", kApp, "--ship", "none"});
    ASSERT_EQ(pack.WaitWithin(kProcessLimit), 0) << pack.Err();
  }
  // One server offers both contents: the "start" package at its root and the "load" package under
  // the version root "load". Port 0 lets the system pick a free port, so the address has to be
  // asked for afterwards. The object must live until the last case has run.
  Keel serve(dir, "serve",
             {"serve", dir / "out-start/server", "--port", "0", "--version-root",
              "load=" + dir / "out-load/server"});
  const std::string url = ServeUrl(serve);
  ASSERT_FALSE(url.empty()) << serve.Err();

  // Builds a command line that fetches its content from the server: "start" uses the URL as it is,
  // "load" appends "load/" to reach the other version root. Each name has a persistent folder of
  // its own, shared by the rows that use that name.
  auto run = [&](const std::string& name, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"run", dir / ("out-" + name + "/app"), dir / ("p-" + name),
                                     "--set",
                                     "config.oss_path=" + url + (name == "load" ? "load/" : "")};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // The --keep-running row is the counterpart: the same script error is logged, but the game goes
  // on to frame 40 and exits with 0. The dev row shows that a run from source, with no server,
  // ends the same way.
  const struct {
    std::vector<std::string> args;
    int code;
    const char* error;
    bool ended;  // by the failure, rather than by the frame limit
  } cases[] = {
      {run("start", {"--yes"}), 1, "Init.lua:3: the start went wrong", true},
      {run("load", {"--yes"}), 1, "Init.lua:2: the load went wrong", true},
      // No terminal on standard input is unattended too.
      {run("start", {}), 1, "Init.lua:3: the start went wrong", true},
      {run("start", {"--yes", "--keep-running", "--frames", "40"}), 0,
       "Init.lua:3: the start went wrong", false},
      {{"dev", dir / "start", "--cache", dir / "cache", "--yes"},
       1,
       "Init.lua:3: the start went wrong",
       true},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Keel k(dir, "run", c.args);
    EXPECT_EQ(k.WaitWithin(kProcessLimit), c.code) << k.Err();
    const std::string err = k.Err();
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
    // The error and its traceback are required in each row, including the one that keeps running.
    EXPECT_NE(err.find("stack traceback:"), std::string::npos) << err;
    const std::string ending = std::string("keel: the scripts failed to start: ");
    // Both texts must be there exactly when the failure ended the run. They cannot be mistaken for
    // each other: the first goes on with a colon and the message, while the second follows a comma
    // and ends its line.
    EXPECT_EQ(err.find(ending) != std::string::npos, c.ended) << err;
    EXPECT_EQ(err.find(", the scripts failed to start\n") != std::string::npos, c.ended) << err;
  }
}

}  // namespace
