// `keel serve` as a process: a development content server, and the content delivery network
// of the tests: several releases side by side, and a file that lags, stalls or fails.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/tests/KeelProcess.h"
#include "engine/io/WebRequest.h"
#include "engine/testing/CountOf.h"
#include "engine/testing/TempDir.h"
#include "engine/testing/Wait.h"

namespace {

using keel::apptests::Keel;
using keel::apptests::kProcessLimit;
using keel::apptests::ServeUrl;
using keel::testing::CountOf;
using keel::testing::Eventually;
using keel::testing::TempDir;

// A GET of `url` (with a Range header when `range` is given), waited for with a deadline.
std::shared_ptr<engine::WebRequest> Fetched(const std::string& url, const std::string& range = "") {
  // The header has to be on the request before Send() starts it. An empty `range` sends no Range
  // header at all, which asks for the whole file.
  auto r = engine::WebRequest::Get(url);
  if (!range.empty()) r->SetRequestHeader("Range", range);
  r->Send();
  // A missed deadline is recorded but does not stop the test: the caller still gets the request,
  // perhaps unfinished, and its own checks then fail as well.
  EXPECT_TRUE(r->WaitBlocking(30)) << url;
  return r;
}

// Stops the server with SIGTERM, as a developer's ^C would, and expects it gone at once.
void StopServe(Keel& serve) {
  // The client of this process goes first, then the server. When several tests share the process,
  // the next one fetches again after this call, so the worker has to be able to start anew.
  engine::WebRequest::ShutdownWorker();
  serve.Kill(SIGTERM);
  // This deadline guards the Wait() below, which is given no limit. ASSERT leaves only this
  // helper; the calling test goes on.
  ASSERT_TRUE(Eventually([&] { return serve.Exited(); }, kProcessLimit)) << serve.Err();
  EXPECT_EQ(serve.Wait(), 0) << serve.Err();
  EXPECT_NE(serve.Err().find("keel serve: stopped"), std::string::npos) << serve.Err();
}

TEST(KeelServe, ServesATreeWithRangesLogsEachRequestAndStopsOnSigterm) {
  TempDir dir("keel-serve");
  dir.Write("tree/a/b.txt", "0123456789");
  // The file lies beside `tree`, one level above the served root, which is exactly where the
  // "../secret.txt" below points.
  dir.Write("secret.txt", "outside");
  // Port 0 lets the system choose a free port, so tests do not compete for a fixed one. ServeUrl
  // gives the address that came of it, ending in a slash so that paths can be appended.
  Keel serve(dir, "serve", {"serve", dir / "tree", "--port", "0"});
  const std::string url = ServeUrl(serve);
  // rfind with position 0 tests for a prefix. An empty address, from a server that did not come
  // up, ends the test here.
  ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << serve.Out() << serve.Err();

  EXPECT_EQ(Fetched(url + "a/b.txt")->Text(), "0123456789");
  // The range is open-ended: of the ten bytes, offsets 4 to 9 come back, which is "456789".
  auto range = Fetched(url + "a/b.txt", "bytes=4-");
  EXPECT_EQ(range->ResponseCode(), 206);
  EXPECT_EQ(range->Text(), "456789");
  // The dots come plain, behind a folder, and percent-encoded (%2e is a dot). The content is
  // checked and not the status, because an error and a path cut back to the root are both fine as
  // long as the outside file is not sent.
  for (const char* escape : {"../secret.txt", "a/../../secret.txt", "%2e%2e/secret.txt"}) {
    EXPECT_NE(Fetched(url + escape)->Text(), "outside") << escape;
  }
  EXPECT_EQ(Fetched(url + "nope")->ResponseCode(), 404);

  // The six are the whole file, the range, the three escapes and the missing file. The log may
  // trail the replies, so the count is awaited before single lines are looked for.
  ASSERT_TRUE(
      Eventually([&] { return CountOf(serve.Err(), "keel serve: GET ") >= 6; }, kProcessLimit));
  EXPECT_NE(serve.Err().find("keel serve: GET /a/b.txt 200"), std::string::npos) << serve.Err();
  EXPECT_NE(serve.Err().find("keel serve: GET /nope 404"), std::string::npos) << serve.Err();
  StopServe(serve);
}

// Every library the executable loads costs each start its loading and relocations. The server
// library is `keel serve`'s alone, and the HTTP client is opened at the first transfer: a
// player's start that fetches nothing loads neither.
TEST(KeelServe, OnlyServeLoadsTheServerLibraryAndOnlyATransferTheHttpClient) {
  TempDir dir("keel-serve-lean");
  dir.Write("pkg/scenes/scenes.txt", "Empty\n");
  // One object without components: nothing in this scene asks for a transfer.
  dir.Write("pkg/scenes/Empty.json", R"({"name": "Empty", "objects": [{"name": "Nothing"}]})");
  // The dynamic loader names every library it loads, dlopen'ed ones included.
  const keel::apptests::ProcessOptions loaderLog{"", {"LD_DEBUG=files"}, {}};
  Keel run(dir, "run", {"run", dir / "pkg", dir / "persistent", "--frames", "1"}, loaderLog);
  EXPECT_EQ(run.WaitWithin(kProcessLimit), 0) << run.Err();
  const std::string player = run.Err();
  // This check gives the absences below their weight: with no loader output at all, they would
  // hold for any player.
  EXPECT_NE(player.find("file="), std::string::npos) << "the loader reported nothing";
  EXPECT_NE(player.find("keel: 1 frames in"), std::string::npos) << player;
  EXPECT_EQ(player.find("httplib"), std::string::npos);
  EXPECT_EQ(player.find("libkeel_serve"), std::string::npos);
  EXPECT_EQ(player.find("libcurl"), std::string::npos);

  Keel serve(dir, "serve", {"serve", dir / "pkg", "--port", "0"}, loaderLog);
  const std::string url = ServeUrl(serve);
  ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << serve.Out() << serve.Err();
  EXPECT_EQ(Fetched(url + "scenes/scenes.txt")->Text(), "Empty\n");
  // Finding the names here also shows that the loader spells them as the searches in the player's
  // log expect.
  EXPECT_NE(serve.Err().find("libkeel_serve.so"), std::string::npos);
  EXPECT_NE(serve.Err().find("libcpp-httplib"), std::string::npos);
  StopServe(serve);
}

TEST(KeelServe, ServesSeveralReleasesSideBySide) {
  TempDir dir("keel-serve-versions");
  // The same path holds a different text in each release, so the answer tells which root it came
  // from. The file that only r1 has shows that a miss in one root does not fall through to
  // another.
  dir.Write("r1/sub/PackageConfig.xml", "list 1");
  dir.Write("r1/sub/only-in-1.txt", "one");
  dir.Write("r2/sub/PackageConfig.xml", "list 2");
  dir.Write("r3/sub/PackageConfig.xml", "list 3");
  // r3 is served at the bare address, while r1 and r2 hang below it under the names v1 and v2. The
  // `/` binds tighter than the `+`, so each path is complete before its name is put in front.
  Keel serve(dir, "serve",
             {"serve", dir / "r3", "--port", "0", "--version-root", "v1=" + dir / "r1",
              "--version-root", "v2=" + dir / "r2"});
  const std::string url = ServeUrl(serve);
  ASSERT_FALSE(url.empty()) << serve.Err();
  EXPECT_NE(serve.Out().find(dir / "r1" + " at " + url + "v1/"), std::string::npos) << serve.Out();

  // A null `text` leaves the body unchecked. In the last row the dots lead out of v1 to "r1",
  // which is a folder on disk but no name in the address, hence the 404.
  const struct {
    const char* path;
    long status;
    const char* text;
  } cases[] = {
      {"v1/sub/PackageConfig.xml", 200, "list 1"},  {"v2/sub/PackageConfig.xml", 200, "list 2"},
      {"sub/PackageConfig.xml", 200, "list 3"},     {"v1/sub/only-in-1.txt", 200, "one"},
      {"v2/sub/only-in-1.txt", 404, nullptr},       {"sub/only-in-1.txt", 404, nullptr},
      {"v1/../r1/sub/only-in-1.txt", 404, nullptr},
  };
  for (const auto& c : cases) {
    auto r = Fetched(url + c.path);
    EXPECT_EQ(r->ResponseCode(), c.status) << c.path;
    // Comparing a std::string with a null char pointer is undefined, so the rows without a text
    // have to skip this.
    if (c.text) {
      EXPECT_EQ(r->Text(), c.text) << c.path;
    }
  }
  StopServe(serve);
}

TEST(KeelServe, ALaggingFileIsAnsweredWithItsOlderCopy) {
  TempDir dir("keel-serve-lag");
  // Write returns the path of the file, which serves both as the value of the --lag rule and in
  // the log lines expected below. r2 is the served root and holds the newer list at the same path.
  const std::string old = dir.Write("r1/sub/AssetBundles/LuaManifest.txt", "Mods.M1\n");
  dir.Write("r2/sub/AssetBundles/LuaManifest.txt", "Mods.M1\nMods.M20\n");
  dir.Write("r2/sub/PackageConfig.xml", "fresh list");
  Keel serve(
      dir, "serve",
      {"serve", dir / "r2", "--port", "0", "--lag", "/sub/AssetBundles/LuaManifest.txt=" + old});
  const std::string url = ServeUrl(serve);
  ASSERT_FALSE(url.empty()) << serve.Err();
  EXPECT_NE(serve.Out().find("keel serve: lag /sub/AssetBundles/LuaManifest.txt from " + old),
            std::string::npos)
      << serve.Out();

  auto lagged = Fetched(url + "sub/AssetBundles/LuaManifest.txt");
  // The status is a plain 200, so a client can notice the lag only by the content.
  EXPECT_EQ(lagged->ResponseCode(), 200);
  EXPECT_EQ(lagged->Text(), "Mods.M1\n");
  EXPECT_EQ(Fetched(url + "sub/PackageConfig.xml")->Text(), "fresh list");
  // Ranges of the older copy, as of any file; and the copy is read at each request.
  auto range = Fetched(url + "sub/AssetBundles/LuaManifest.txt", "bytes=5-");
  // "Mods." takes offsets 0 to 4, so the range from 5 on is "M1" and the line end.
  EXPECT_EQ(range->ResponseCode(), 206);
  EXPECT_EQ(range->Text(), "M1\n");
  dir.Write("r1/sub/AssetBundles/LuaManifest.txt", "Mods.M0\n");
  EXPECT_EQ(Fetched(url + "sub/AssetBundles/LuaManifest.txt")->Text(), "Mods.M0\n");
  // Three requests met the rule: the whole file, the range and the fetch after the rewrite.
  // PackageConfig.xml has no rule and is not counted.
  EXPECT_EQ(CountOf(serve.Err(), "GET /sub/AssetBundles/LuaManifest.txt: the older copy " + old),
            3u)
      << serve.Err();
  StopServe(serve);
}

TEST(KeelServe, AStalledFileSendsItsHeadersThenNothingUntilTheClientGivesUp) {
  TempDir dir("keel-serve-stall");
  dir.Write("tree/big.bin", std::string(64 * 1024, 'b'));
  dir.Write("tree/quiet/q.bin", std::string(1000, 'q'));
  dir.Write("tree/ok.txt", "fine");
  // The rules come in two forms: "=100" lets 100 bytes out before the stall, and a rule without a
  // number lets out none. A trailing * covers what lies in the folder; ok.txt matches neither
  // rule.
  Keel serve(
      dir, "serve",
      {"serve", dir / "tree", "--port", "0", "--stall", "/big.bin=100", "--stall", "/quiet/*"});
  const std::string url = ServeUrl(serve);
  ASSERT_FALSE(url.empty()) << serve.Err();

  // More stalled replies at once than a pool of connection threads would hold: none of them
  // keeps the next client waiting.
  constexpr int kStalled = 24;
  std::vector<std::shared_ptr<engine::WebRequest>> stalled;
  for (int i = 0; i < kStalled; ++i) {
    // Odd turns ask for big.bin and even ones for q.bin, twelve of each. The checks further down
    // rely on the same parity to know which size to expect.
    auto r = engine::WebRequest::Get(url + (i % 2 ? "big.bin" : "quiet/q.bin"));
    // The limit has to be set before Send(). It is what makes the client give up, since the server
    // by itself would hold the reply.
    r->SetStallLimit(1);
    r->Send();
    stalled.push_back(r);
  }
  // All 24 requests have to have reached their stall before ok.txt is asked for, or its quick
  // answer would prove nothing about held replies.
  ASSERT_TRUE(Eventually([&] { return CountOf(serve.Err(), ": stalled after ") == kStalled; },
                         kProcessLimit))
      << serve.Err();
  auto ok = Fetched(url + "ok.txt");
  EXPECT_EQ(ok->ResponseCode(), 200);
  EXPECT_EQ(ok->Text(), "fine");

  for (int i = 0; i < kStalled; ++i) {
    SCOPED_TRACE(i);
    const auto& r = stalled[static_cast<size_t>(i)];
    ASSERT_TRUE(r->WaitBlocking(60));
    EXPECT_TRUE(r->IsNetworkError());
    EXPECT_NE(r->Error().find("stalled"), std::string::npos) << r->Error();
    // The headers did arrive, so the status is 200 and Content-Length gives the full size although
    // the transfer failed. Success has to be read from IsNetworkError(), not from the status.
    EXPECT_EQ(r->ResponseCode(), 200);
    EXPECT_EQ(r->ResponseHeader("Content-Length"), i % 2 ? "65536" : "1000");
    EXPECT_EQ(r->DownloadedBytes(), i % 2 ? 100u : 0u);
  }
  EXPECT_NE(serve.Err().find("GET /big.bin: stalled after 100 of 65536 bytes"), std::string::npos);
  EXPECT_NE(serve.Err().find("GET /quiet/q.bin: stalled after 0 of 1000 bytes"), std::string::npos);
  // Stopping lets the held replies go.
  StopServe(serve);
}

TEST(KeelServe, AFailingFileAnswersItsStatusAsOftenAsTold) {
  TempDir dir("keel-serve-fail");
  dir.Write("tree/a.txt", "a");
  dir.Write("tree/b.txt", "b, new");
  dir.Write("tree/gone/x.txt", "x");
  const std::string oldB = dir.Write("old-b.txt", "b, old");
  // "503:2" fails the first two requests and then lets the file through, while "404" without a
  // count goes on failing. /b.txt has two rules, to show which of them comes first.
  Keel serve(dir, "serve",
             {"serve", dir / "tree", "--port", "0", "--fail", "/a.txt=503:2", "--fail",
              "/gone/*=404", "--fail", "/b.txt=500:1", "--lag", "/b.txt=" + oldB});
  const std::string url = ServeUrl(serve);
  ASSERT_FALSE(url.empty()) << serve.Err();

  // The rows are one sequence and not separate cases: each request uses up part of a rule's count,
  // so changing their order changes the expected answers. The third a.txt succeeds because the
  // first two spent the count of 2.
  const struct {
    const char* path;
    long status;
    const char* text;
  } sequence[] = {
      {"a.txt", 503, nullptr}, {"a.txt", 503, nullptr},      {"a.txt", 200, "a"},
      {"a.txt", 200, "a"},     {"gone/x.txt", 404, nullptr}, {"gone/x.txt", 404, nullptr},
      {"b.txt", 500, nullptr}, {"b.txt", 200, "b, old"},  // the failure first, then the lag
  };
  for (const auto& s : sequence) {
    auto r = Fetched(url + s.path);
    EXPECT_EQ(r->ResponseCode(), s.status) << s.path;
    if (s.text) {
      EXPECT_EQ(r->Text(), s.text) << s.path;
    }
  }
  EXPECT_EQ(CountOf(serve.Err(), "GET /a.txt: failed with 503 as told"), 2u) << serve.Err();
  EXPECT_NE(serve.Out().find("keel serve: fail /a.txt with 503, 2 times"), std::string::npos);
  StopServe(serve);
}

TEST(KeelServe, BadFoldersPortsAndRulesAreRefusedWithTheReason) {
  TempDir dir("keel-serve-bad");
  dir.Write("tree/a.txt", "a");
  const std::string tree = dir / "tree";
  // `args` is what follows "serve" on the command line, and `message` a fragment of the reason on
  // stderr. 70000 is refused because port numbers end at 65535.
  const struct {
    std::vector<std::string> args;
    int code;
    const char* message;
  } cases[] = {
      {{dir / "nope"}, 2, "is not a folder"},
      {{tree, "--port", "70000"}, 2, "port"},
      {{tree, "--version-root", "v1"}, 2, "--version-root v1: expected NAME=DIR"},
      {{tree, "--version-root", "a/b=" + tree}, 2, "the name cannot be a folder of the address"},
      {{tree, "--version-root", "v1=" + dir / "nope"}, 2, "nope is not a folder"},
      {{tree, "--version-root", "v1=" + tree, "--version-root", "v1=" + tree}, 2, "told twice"},
      {{tree, "--lag", "/a.txt"}, 2, "--lag /a.txt: expected PATH=VALUE"},
      {{tree, "--lag", "/a.txt=" + dir / "none"}, 2, "none is not a file"},
      {{tree, "--stall", "/a.txt=many"}, 2, "the bytes before the stall are not a number"},
      {{tree, "--fail", "/a.txt=200"}, 2, "the status is not a number from 400 to 599"},
      {{tree, "--fail", "/a.txt=503:0"}, 2, "the count after ':' is not a number above 0"},
      {{tree, "--fail", "=503"}, 2, "--fail =503: no path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"serve"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The case that gives its own port keeps it. The others get port 0, so that their outcome does
    // not depend on some port being free.
    if (std::find(args.begin(), args.end(), "--port") == args.end()) {
      args.insert(args.end(), {"--port", "0"});
    }
    Keel k(dir, "bad", args);
    // Wait() is given no limit, so a case belongs in this table only if keel refuses it: a server
    // that came up would go on serving and the test would not return.
    EXPECT_EQ(k.Wait(), c.code) << k.Err();
    EXPECT_NE(k.Err().find(c.message), std::string::npos) << k.Err();
  }
}

}  // namespace
