// `keel pack` and `keel run` as processes, against `keel serve` and nginx on loopback: a
// release that the signed record does not vouch for, a release that goes back in version, and
// new content whose scripts fail at their start, as a player would meet them; and what the
// updates leave in the analytics file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/tests/KeelProcess.h"
#include "engine/io/WebRequest.h"
#include "engine/testing/ChildProcess.h"
#include "engine/testing/CountOf.h"
#include "engine/testing/NginxServer.h"
#include "engine/testing/TempDir.h"

namespace keel_release_test {
namespace {

namespace fs = std::filesystem;
using keel::apptests::Keel;
using keel::apptests::kProcessLimit;
using keel::apptests::ServeUrl;
using keel::testing::CountOf;
using keel::testing::TempDir;

// KEEL_SOURCE_DIR is a macro the build has to define. The content folder is copied into each
// test's own directory before anything changes it, while the app and hotfix folders are handed to
// keel pack where they lie.
const std::string kDemoSource = std::string(KEEL_SOURCE_DIR) + "/demo/content";
const std::string kDemoApp = std::string(KEEL_SOURCE_DIR) + "/demo/app";
const std::string kDemoHotfix = std::string(KEEL_SOURCE_DIR) + "/demo/hotfix";
// Relative to a test's TempDir. The part after out/server is also the path in the URL, so the file
// read here as AssetBundles/LuaManifest.txt is asked for as
// /pubandroid/pubandroid/AssetBundles/LuaManifest.txt.
const std::string kDemoContent = "out/server/pubandroid/pubandroid";
const std::string kGreeter = "src/Lua/Demo/Greeter.lua";

// Finding this line in a run's log shows which scripts really started. The number is the Greeter's
// own version, 1 or 2, and not the release number such as 10002.
std::string Hello(int version) {
  return "demo: hello from the demo scripts, version " + std::to_string(version);
}

// A signing key made as the README says: openssl genpkey.
std::string MakeKey(const TempDir& dir) {
  const std::string key = dir / "sign.pem";
  keel::testing::ChildProcess openssl(
      {"/usr/bin/openssl", "genpkey", "-algorithm", "ed25519", "-out", key},
      {.stdoutFile = dir / "openssl.out", .stderrFile = dir / "openssl.err"});
  // EXPECT and not ASSERT, because gtest's fatal checks work only in functions that return void.
  EXPECT_EQ(openssl.Wait(), 0) << dir.Read(dir / "openssl.err");
  return key;
}

// Packs the demo content (copied on first use, so that a test may change it) into dir/out;
// returns keel pack's standard output.
std::string Pack(const TempDir& dir, const std::vector<std::string>& extra = {}) {
  std::error_code ec;
  // A src folder that exists is taken as it is, so edits made between two Pack calls reach the
  // second release. For the same reason a test must call Pack once before its first edit, or the
  // demo content would never be copied in.
  if (!fs::exists(dir / "src", ec)) fs::copy(kDemoSource, dir / "src", fs::copy_options::recursive);
  // Each call packs into the same dir/out. That is how a later pack meets the release before it,
  // and how a server already running on out/server comes to serve the new one.
  std::vector<std::string> args = {"pack",     dir / "src", dir / "out", "--app", kDemoApp,
                                   "--hotfix", kDemoHotfix, "--ship",    "none"};
  args.insert(args.end(), extra.begin(), extra.end());
  Keel pack(dir, "pack", args);
  EXPECT_EQ(pack.Wait(), 0) << pack.Err();
  // Both streams are joined, so a caller can look for a warning or a release line without knowing
  // which stream carried it.
  return pack.Out() + pack.Err();
}

// The public key keel pack printed.
std::string PublicKey(const std::string& packOutput) {
  const std::string marker = "public key ";
  const size_t at = packOutput.find(marker);
  // An ed25519 public key is 32 bytes, hence 64 hex digits. Without the marker the result is
  // empty, and RunArgsOf then leaves the key setting out of the run.
  return at == std::string::npos ? "" : packOutput.substr(at + marker.size(), 64);
}

// The demo's Greeter as version `v`; from version 2 on it needs the module Demo.Extra.
void WriteGreeter(const TempDir& dir, int v) {
  std::string text = "local Greeter = {}\nGreeter.version = " + std::to_string(v) + "\n";
  // The require goes in front of the text, so it runs while Greeter is being loaded: version 2
  // cannot load without its new module.
  if (v >= 2) text = "local Extra = require 'Demo.Extra'\n" + text;
  text +=
      "function Greeter.Hello()\n  return \"hello from the demo scripts, version \" .. "
      "Greeter.version\nend\nreturn Greeter\n";
  dir.Write(kGreeter, text);
  // Writing version 1 again later leaves Extra.lua in place, which does no harm, as that Greeter
  // no longer requires it.
  if (v >= 2) dir.Write("src/Lua/Demo/Extra.lua", "return {}\n");
}

std::vector<std::string> RunArgsOf(const TempDir& dir, const std::string& url,
                                   const std::string& key = "") {
  // The persistent folder is the same for each run of a test, so a run starts from whatever the
  // run before it installed, refused or rolled back.
  std::vector<std::string> args = {"run",      dir / "out/app",          dir / "persistent",
                                   "--set",    "config.oss_path=" + url, "--yes",
                                   "--unpaced"};
  if (!key.empty()) args.insert(args.end(), {"--set", "hotfix.package_list_public_key=" + key});
  return args;
}

// The update events of the analytics file, as (event, properties), in order.
std::vector<std::pair<std::string, nlohmann::json>> Events(const TempDir& dir) {
  std::vector<std::pair<std::string, nlohmann::json>> out;
  std::error_code ec;
  // A run that has not written analytics yet gives an empty list, not an error.
  if (!fs::exists(dir / "persistent/analytics.jsonl", ec)) return out;
  std::istringstream lines(dir.Read("persistent/analytics.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json call = nlohmann::json::parse(line);
    if (call["call"] != "onEvent") continue;
    const std::string event = call["args"][0];
    // rfind with position 0 can match only at the start, so this tests for the prefix. The file
    // lives in the persistent folder and grows from run to run, so the result covers the runs so
    // far and not just the last one.
    if (event.rfind("hotfix_", 0) == 0) out.emplace_back(event, call["args"][1]);
  }
  return out;
}

// This process's own request worker is shut down before serve gets its signal. Exit code 0 then
// shows that serve handled SIGTERM and ended by itself; a process that dies of a signal is
// reported as 128 plus the signal's number.
void StopServe(Keel& serve) {
  engine::WebRequest::ShutdownWorker();
  serve.Kill(SIGTERM);
  EXPECT_EQ(serve.Wait(), 0) << serve.Err();
}

// The steps build on each other in one OUT: 10001 unsigned, 10003 signed, four refusals, then a
// rollback to 10002. Changing the order changes which versions count as lower.
TEST(KeelPack, SaysWhenTheReleaseIsUnsignedAndKeepsVersionsGoingForward) {
  TempDir dir("keel-pack-release");
  const std::string unsigned_ = Pack(dir);
  EXPECT_NE(unsigned_.find("keel pack: warning: the content is unsigned (no --sign-key)"),
            std::string::npos)
      << unsigned_;
  EXPECT_NE(unsigned_.find("keel pack: release 10001\n"), std::string::npos) << unsigned_;
  EXPECT_TRUE(fs::exists(dir / (kDemoContent + "/Release.json")));
  EXPECT_FALSE(fs::exists(dir / (kDemoContent + "/Release.json.sig")));

  const std::string key = MakeKey(dir);
  // Skipping 10002 leaves a number that is below the current release yet was not used before. The
  // refused --res-version and the accepted rollback below both need it.
  const std::string signed_ = Pack(dir, {"--sign-key", key, "--res-version", "10003"});
  EXPECT_EQ(signed_.find("unsigned"), std::string::npos) << signed_;
  EXPECT_EQ(PublicKey(signed_).size(), 64u) << signed_;
  EXPECT_TRUE(fs::exists(dir / (kDemoContent + "/Release.json.sig")));
  EXPECT_TRUE(fs::exists(dir / (kDemoContent + "/PackageConfig.xml.sig")));

  // Each case must end with exit code 1 and leave OUT at 10003, because the rollback at the end
  // expects to withdraw exactly that release. A rollback has to go strictly below the current
  // version, so 10003 itself is refused.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--res-version", "10002"}, "the version 10002 is below 10003, the release in OUT"},
      {{"--res-version", "v4"}, "must be numbers separated by dots"},
      {{"--rollback-to", "10003"}, "--rollback-to 10003: not below 10003"},
      {{"--rollback-to", "10001", "--res-version", "10002"}, "name two versions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The arguments are built by hand, since Pack expects success.
    std::vector<std::string> args = {"pack", dir / "src", dir / "out", "--ship", "none"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Keel k(dir, "bad", args);
    EXPECT_EQ(k.Wait(), 1) << k.Err();
    EXPECT_NE(k.Err().find(c.message), std::string::npos) << k.Err();
  }
  // The same option fails in an OUT that was never packed to, as there is no release to withdraw.
  Keel fresh(dir, "fresh", {"pack", dir / "src", dir / "elsewhere", "--rollback-to", "10001"});
  EXPECT_EQ(fresh.Wait(), 1);
  EXPECT_NE(fresh.Err().find("OUT holds no earlier release to roll back from"), std::string::npos)
      << fresh.Err();

  // No release 10002 was ever packed here: the target of a rollback only has to be below the
  // current version, and the content comes from src as it is now.
  const std::string back = Pack(dir, {"--sign-key", key, "--rollback-to", "10002"});
  EXPECT_NE(back.find("keel pack: release 10002, a rollback withdrawing 10003"), std::string::npos)
      << back;
}

// Version 1 is installed first, so the refused update has something to fall back on. The signed
// list is then fresh while one file beside it is old, and the last run repeats the update against
// a server without the lag.
TEST(KeelRun, AStaleModuleListBesideAFreshSignedListIsRefusedAndTheOldContentRuns) {
  TempDir dir("keel-stale");
  const std::string key = MakeKey(dir);
  const std::string hex = PublicKey(Pack(dir, {"--sign-key", key}));
  {
    // Port 0 lets the system pick a free port, and ServeUrl finds out which one it was.
    Keel serve(dir, "serve1", {"serve", dir / "out/server", "--port", "0"});
    const std::string url = ServeUrl(serve);
    ASSERT_FALSE(url.empty()) << serve.Err();
    Keel first(dir, "first", RunArgsOf(dir, url, hex));
    EXPECT_EQ(first.Wait(), 0) << first.Err();
    EXPECT_NE(first.Err().find(Hello(1)), std::string::npos) << first.Err();
    StopServe(serve);
  }
  // Saved before the next Pack, which writes version 2's module list over this one.
  const std::string oldModules =
      dir.Write("old/LuaManifest.txt", dir.Read(kDemoContent + "/AssetBundles/LuaManifest.txt"));
  WriteGreeter(dir, 2);
  Pack(dir, {"--sign-key", key, "--res-version", "10002"});

  // An edge that still serves the module list of version 1.
  Keel serve(dir, "serve2",
             {"serve", dir / "out/server", "--port", "0", "--lag",
              "/pubandroid/pubandroid/AssetBundles/LuaManifest.txt=" + oldModules});
  const std::string url = ServeUrl(serve);
  ASSERT_FALSE(url.empty()) << serve.Err();
  Keel stale(dir, "stale", RunArgsOf(dir, url, hex));
  EXPECT_EQ(stale.Wait(), 0) << stale.Err();
  // The file named in the refusal is the lagging one, so the run failed on the mismatch and not on
  // something else.
  EXPECT_NE(stale.Err().find("refused the release 10002 of the content server: "
                             "AssetBundles/LuaManifest.txt has"),
            std::string::npos)
      << stale.Err();
  EXPECT_NE(stale.Err().find(Hello(1)), std::string::npos) << stale.Err();
  // Version 2's Greeter requires Demo.Extra, which version 1 does not have. No "not found" in the
  // log means that the new scripts were not started with the old module list.
  EXPECT_EQ(stale.Err().find("not found"), std::string::npos) << stale.Err();
  // This serve was started after version 1 had been installed, so its log holds just the stale
  // run: the refusal came before any script bundle was downloaded.
  EXPECT_EQ(CountOf(serve.Err(), ".lua.bytes.ab 200"), 0u) << "no bundle fetched";
  StopServe(serve);

  Keel fresh(dir, "serve3", {"serve", dir / "out/server", "--port", "0"});
  const std::string freshUrl = ServeUrl(fresh);
  // Same persistent folder, same release 10002. It now installs, so a refusal over a mismatched
  // file does not bar that version for good.
  Keel updated(dir, "updated", RunArgsOf(dir, freshUrl, hex));
  EXPECT_EQ(updated.Wait(), 0) << updated.Err();
  EXPECT_NE(updated.Err().find(Hello(2)), std::string::npos) << updated.Err();
  StopServe(fresh);
}

TEST(KeelRun, AnOldSignedReleaseIsRefusedAndASignedRollbackIsApplied) {
  TempDir dir("keel-rollback");
  const std::string key = MakeKey(dir);
  const std::string hex = PublicKey(Pack(dir, {"--sign-key", key}));
  // Copied before the second Pack overwrites out/server. The copy keeps its valid signature, which
  // is what makes it a useful replay.
  fs::copy(dir / "out/server", dir / "release1", fs::copy_options::recursive);
  WriteGreeter(dir, 2);
  Pack(dir, {"--sign-key", key, "--res-version", "10002"});
  // The newest release at the root, version 1 as it was at /v1/ (an edge that lags).
  Keel serve(
      dir, "serve",
      {"serve", dir / "out/server", "--port", "0", "--version-root", "v1=" + dir / "release1"});
  const std::string url = ServeUrl(serve);
  ASSERT_FALSE(url.empty()) << serve.Err();

  // Nothing is installed yet, so this run goes straight to 10002 and sets the version that the
  // replay is measured against.
  Keel second(dir, "second", RunArgsOf(dir, url, hex));
  EXPECT_EQ(second.Wait(), 0) << second.Err();
  EXPECT_NE(second.Err().find(Hello(2)), std::string::npos) << second.Err();
  EXPECT_NE(second.Err().find("demo: platform Android, channel"), std::string::npos);
  EXPECT_NE(second.Err().find("resources 10002"), std::string::npos) << second.Err();

  // The old release is signed with the right key, so the signature cannot be the reason to refuse
  // it. The run has to compare 10001 with the installed 10002, and then start what it already has.
  Keel replay(dir, "replay", RunArgsOf(dir, url + "v1/", hex));
  EXPECT_EQ(replay.Wait(), 0) << replay.Err();
  EXPECT_NE(replay.Err().find("refused the release 10001"), std::string::npos) << replay.Err();
  EXPECT_NE(replay.Err().find("older than 10002"), std::string::npos) << replay.Err();
  EXPECT_NE(replay.Err().find(Hello(2)), std::string::npos) << replay.Err();

  WriteGreeter(dir, 1);
  // Again 10001, as in the replay, but published as a rollback in the signed record. The running
  // serve hands it out at the same address, and this time the lower version is installed.
  Pack(dir, {"--sign-key", key, "--rollback-to", "10001"});
  Keel back(dir, "back", RunArgsOf(dir, url, hex));
  EXPECT_EQ(back.Wait(), 0) << back.Err();
  EXPECT_NE(back.Err().find(Hello(1)), std::string::npos) << back.Err();
  EXPECT_NE(back.Err().find("content version 10001 installed (was 10002)"), std::string::npos)
      << back.Err();
  EXPECT_NE(back.Err().find("resources 10001"), std::string::npos) << back.Err();
  StopServe(serve);
}

TEST(KeelRun, NewContentWhoseStartRaisesIsRolledBackTheOldStartsAndTheFileSaysSo) {
  if (!keel::testing::NginxServer::Available()) GTEST_SKIP() << "no nginx";
  TempDir dir("keel-broken");
  Pack(dir);
  keel::testing::NginxServer nginx(dir / "out/server");
  Keel first(dir, "first", RunArgsOf(dir, nginx.Url("/")));
  EXPECT_EQ(first.Wait(), 0) << first.Err();
  EXPECT_NE(first.Err().find(Hello(1)), std::string::npos) << first.Err();

  // Version 2's scripts raise before their start returns.
  dir.Write("src/Lua/Init.lua", "function Start() error('version 2 is broken') end\n");
  // Published into the folder that nginx is already serving, so the next run finds 10002 at the
  // same address.
  Pack(dir, {"--res-version", "10002"});
  Keel broken(dir, "broken", RunArgsOf(dir, nginx.Url("/")));
  // The failure, the restore and the start of version 1 all happen within this one process, which
  // still ends with 0.
  EXPECT_EQ(broken.Wait(), 0) << broken.Err();
  EXPECT_NE(broken.Err().find("version 2 is broken"), std::string::npos) << broken.Err();
  EXPECT_NE(broken.Err().find("restoring the last good content, version 10001"), std::string::npos)
      << broken.Err();
  EXPECT_NE(broken.Err().find(Hello(1)), std::string::npos) << broken.Err();
  // The kept copy of the old content has to be gone once the restore is complete; if left behind,
  // it would look like a restore that was cut short.
  EXPECT_FALSE(fs::exists(dir / "persistent/HotFixKept"));

  // Bundles, not the progress screen's picture bundle (fetched at every start).
  auto bundles = [&] {
    // The log is read anew at each call, so a count taken before a run and one taken after it show
    // what that run downloaded.
    return CountOf(nginx.AccessLog(), ".ab HTTP/1.1\" 200") -
           CountOf(nginx.AccessLog(), "hotfixtexture.ab");
  };
  const size_t fetched = bundles();
  // The server still offers 10002. The earlier rollback must be remembered across processes, or
  // each start would download and start the broken version again.
  Keel again(dir, "again", RunArgsOf(dir, nginx.Url("/")));
  EXPECT_EQ(again.Wait(), 0) << again.Err();
  EXPECT_NE(again.Err().find("refused the release 10002"), std::string::npos) << again.Err();
  EXPECT_NE(again.Err().find(Hello(1)), std::string::npos) << again.Err();
  EXPECT_EQ(bundles(), fetched) << "not fetched again";

  std::vector<std::string> names;
  for (const auto& [event, props] : Events(dir)) names.push_back(event);
  // Three runs in order: the first installs (start, end), the second installs and rolls back
  // (start, end, rollback), the third refuses (start, failed).
  EXPECT_EQ(names,
            (std::vector<std::string>{"hotfix_update_start", "hotfix_update_end",
                                      "hotfix_update_start", "hotfix_update_end", "hotfix_rollback",
                                      "hotfix_update_start", "hotfix_update_failed"}));
  const auto events = Events(dir);
  // Fatal on purpose, as the checks below index up to events[6].
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(events[3].second["version"], "10002");
  EXPECT_EQ(events[4].second["version"], "10001");
  EXPECT_EQ(events[4].second["from"], "10002");
  EXPECT_EQ(events[6].second["cause"], "refused_version");
  // No address, such as that of the content server, may end up in the analytics file.
  EXPECT_EQ(dir.Read("persistent/analytics.jsonl").find("http"), std::string::npos);
}

// Every file below `root` and its bytes, by path below it.
std::map<std::string, std::string> TreeOf(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  // The error_code forms do not throw: a missing root gives an empty map, and an error on the way
  // ends the walk. Paths are kept relative to root so that trees in two different folders can be
  // compared.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec))
      files[fs::relative(it->path(), root).string()] = keel::testing::ReadFile(it->path());
  }
  return files;
}

TEST(KeelRun, ARestoreKilledAtAnyOfItsStepsEndsInTheOldVersionAtTheNextStart) {
  TempDir dir("keel-restore-kill");
  Pack(dir);
  {
    Keel serve(dir, "serve1", {"serve", dir / "out/server", "--port", "0"});
    const std::string url = ServeUrl(serve);
    ASSERT_FALSE(url.empty()) << serve.Err();
    Keel first(dir, "first", RunArgsOf(dir, url));
    EXPECT_EQ(first.Wait(), 0) << first.Err();
    ASSERT_NE(first.Err().find(Hello(1)), std::string::npos) << first.Err();
    StopServe(serve);
  }
  // Version 1 installed and started well: each kill below begins from this folder.
  fs::copy(dir / "persistent", dir / "good", fs::copy_options::recursive);
  // Taken before version 2 exists, this is the byte for byte measure of a complete restore.
  const auto goodStore = TreeOf(dir / "good/AssetBundles");
  const std::string goodList = dir.Read("good/PackageConfig.xml");

  // Version 2 replaces two script bundles and the module list, adds a bundle, and raises in
  // its Start: the restore puts back two bundles and deletes one.
  WriteGreeter(dir, 2);
  dir.Write("src/Lua/Init.lua", "function Start() error('version 2 is broken') end\n");
  Pack(dir, {"--res-version", "10002"});
  Keel serve(dir, "serve2", {"serve", dir / "out/server", "--port", "0"});
  const std::string url = ServeUrl(serve);
  ASSERT_FALSE(url.empty()) << serve.Err();

  for (const std::string point :
       {"restore-1", "restore-bundle", "restore-2", "restore-3", "restore-4"}) {
    SCOPED_TRACE(point);
    // Each point starts from version 1 again. Otherwise the refusal of 10002 remembered from the
    // point before would stop the update, and the kill point would not be reached.
    fs::remove_all(dir / "persistent");
    fs::copy(dir / "good", dir / "persistent", fs::copy_options::recursive);
    // env sets the variable for this one process and then becomes keel itself, so the exit status
    // below is keel's own: 128 + 9 = 137 for SIGKILL.
    std::vector<std::string> args = {"/usr/bin/env", "KEEL_KILL_AT=" + point, KEEL_EXECUTABLE};
    const auto run = RunArgsOf(dir, url);
    args.insert(args.end(), run.begin(), run.end());
    {
      keel::testing::ChildProcess killed(
          args, {.stdoutFile = dir / "killed.out", .stderrFile = dir / "killed.err"});
      EXPECT_EQ(killed.Wait(), 128 + SIGKILL) << dir.Read("killed.err");
    }
    const std::string err = dir.Read("killed.err");
    EXPECT_NE(err.find("version 2 is broken"), std::string::npos) << err;
    EXPECT_NE(err.find("hot update: killed at " + point), std::string::npos) << err;
    EXPECT_EQ(err.find(Hello(1)), std::string::npos) << "killed before anything started";
    // Up to restore-3 the kept content must still be there for the next start to finish with. At
    // restore-4 the restore is already committed, so the folder may be there or not.
    ASSERT_TRUE(fs::exists(dir / "persistent/HotFixKept") || point == "restore-4");

    Keel next(dir, "next-" + point, RunArgsOf(dir, url));
    // Scripts that went wrong may never quit: the wait has a limit.
    ASSERT_TRUE(keel::testing::Eventually([&] { return next.Exited(); }, kProcessLimit))
        << next.Err();
    EXPECT_EQ(next.Wait(), 0) << next.Err();
    EXPECT_NE(next.Err().find(Hello(1)), std::string::npos) << next.Err();
    EXPECT_EQ(next.Err().find("version 2 is broken"), std::string::npos)
        << "version 2 is not started again\n"
        << next.Err();
    // Compares two yes-or-no values: the message must appear for the first four points and must be
    // absent for restore-4, where nothing is left to complete.
    EXPECT_EQ(
        next.Err().find("completing the restore of content version 10001") != std::string::npos,
        point != "restore-4")
        << next.Err();
    EXPECT_NE(next.Err().find("refused the release 10002"), std::string::npos) << next.Err();
    EXPECT_FALSE(fs::exists(dir / "persistent/HotFixKept"));
    EXPECT_EQ(dir.Read("persistent/PackageConfig.xml"), goodList);
    EXPECT_EQ(TreeOf(dir / "persistent/AssetBundles"), goodStore) << "version 1's store, whole";

    // The rollback is reported by the start that completes it; a process killed after the
    // restore's commit and before its report takes the report with it.
    std::vector<std::string> expected = {"hotfix_update_start", "hotfix_update_end",
                                         "hotfix_rollback", "hotfix_update_start",
                                         "hotfix_update_failed"};
    // Index 2 is hotfix_rollback, so four events remain for restore-4.
    if (point == "restore-4") expected.erase(expected.begin() + 2);
    std::vector<std::string> names;
    for (const auto& [event, props] : Events(dir)) names.push_back(event);
    ASSERT_GE(names.size(), expected.size());
    // Only the tail is compared, because the copied folder already holds the first run's start and
    // end events. The size check above keeps the subtraction within the vector.
    EXPECT_EQ(std::vector<std::string>(names.end() - expected.size(), names.end()), expected);
  }
  StopServe(serve);
}

TEST(KeelRun, UnsignedContentFromAServerOffThisMachineIsNamedOnceAtStart) {
  if (!keel::testing::NginxServer::Available()) GTEST_SKIP() << "no nginx";
  TempDir dir("keel-unsigned");
  Pack(dir);
  keel::testing::NginxServer nginx(dir / "out/server");
  // A content server named off this machine; the requests reach the loopback nginx through a
  // proxy, as a device behind one would send them, so nothing leaves the machine.
  std::vector<std::string> args = {"/usr/bin/env", "http_proxy=" + nginx.Url("/"), KEEL_EXECUTABLE};
  // Names under .example are reserved and belong to no real host, so a run that succeeds must have
  // gone through the proxy.
  const auto run = RunArgsOf(dir, "http://content.example/");
  args.insert(args.end(), run.begin(), run.end());
  keel::testing::ChildProcess remote(
      args, {.stdoutFile = dir / "remote.out", .stderrFile = dir / "remote.err"});
  EXPECT_EQ(remote.Wait(), 0) << dir.Read("remote.err");
  const std::string err = dir.Read("remote.err");
  // Exactly one: the notice must not be repeated for each file or request.
  EXPECT_EQ(CountOf(err, "hot update: the content is unsigned"), 1u) << err;
  EXPECT_NE(err.find(Hello(1)), std::string::npos) << err;
  EXPECT_NE(nginx.AccessLog().find("/pubandroid/pubandroid/Release.json"), std::string::npos);

  // The same unsigned content, now from a loopback address, must bring no notice. What decides is
  // where the server is, not just the missing signature.
  Keel local(dir, "local", RunArgsOf(dir, nginx.Url("/")));
  EXPECT_EQ(local.Wait(), 0) << local.Err();
  EXPECT_EQ(local.Err().find("the content is unsigned"), std::string::npos) << local.Err();
}

}  // namespace
}  // namespace keel_release_test
