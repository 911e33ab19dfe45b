// The start road with releases that must not be installed as they are served: lists that the
// signed release record does not vouch for, releases that go back in version, and content
// whose scripts fail at their start; and what the updates report to the analytics sink.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/platform/Analytics.h"
#include "host/tests/RoadFixture.h"
#include "hotfix/LastGoodContent.h"
#include "hotfix/ReleaseState.h"

namespace road {
namespace {

// Byte for byte what MainOf("v1") returns; the rollback test writes it back to publish version 1's
// module again.
const char kMainV1[] = "local M = {}\nfunction M.Name() return 'v1' end\nreturn M\n";
// Start makes a UIRoot before it raises, so the failed start leaves a scene object behind that the
// restart of the old scripts has to clear away.
const char kInitBroken[] = R"(
function Start()
  Engine.SceneObject.New("UIRoot")
  error("the new scripts cannot start")
end
function Update() Engine.Log.Info("road: broken update") end
)";

// A Main module whose Name() gives `name`. The tests look for that name in the "road: start" line,
// so each version needs a name of its own to show which content ran.
std::string MainOf(const std::string& name) {
  return "local M = {}\nfunction M.Name() return '" + name + "' end\nreturn M\n";
}

// Options for a pack of version `v`.
std::function<void(packager::ReleaseOptions&)> Version(const std::string& v) {
  // `v` is captured by copy, so the returned function does not depend on the caller's string,
  // which is often a temporary.
  return [v](packager::ReleaseOptions& o) { o.resVersion = v; };
}

// Adds to the fixture what the release tests share: keeping a served tree for later, and comparing
// the persistent folder with a packed release. A typical test packs, serves, starts and waits for
// Started(), then changes the sources or the served files and starts again over the same
// persistent folder.
class ReleaseRoadTest : public RoadTest {
 protected:
  // A copy of the served tree as it is now, to serve again later (a lagging edge).
  std::string Snapshot(const std::string& name) {
    // Take the copy before the next Pack(), which writes into the same out/server tree. The old
    // target goes first because fs::copy without an overwrite option fails on files that already
    // exist.
    const std::string to = dir_ / name;
    fs::remove_all(to);
    fs::copy(dir_ / "out/server", to, fs::copy_options::recursive);
    return to;
  }
  std::string Installed() const { return hotfix::ReleaseState::PathIn(Persistent()); }
  // A substring match: "v1" would also match "v10", so keep the names in one test from being
  // prefixes of each other.
  bool StartedWith(const std::string& name) const { return log_->Contains("road: start " + name); }
  // Each installed bundle of `packed` is in the store with its digest, and nothing else is
  // recorded.
  void ExpectInstalled(const packager::ReleaseResult& packed) const {
    // The equal count together with the lookup of every entry rules out extra names: a bundle left
    // over from another version would make the count too high.
    const XmlDictionary local = LocalList();
    EXPECT_EQ(local.Count(), packed.entries.size());
    for (const auto& e : packed.entries) {
      SCOPED_TRACE(e.name);
      ASSERT_TRUE(local.Find(e.name));
      EXPECT_EQ(local.Find(e.name)->md5, e.md5);
      // The digest is taken from the stored file too, since a correct record in the local list
      // does not prove that the bytes on the disk belong to it.
      EXPECT_EQ(Utils::GetMd5(Persistent("AssetBundles/Android/" + e.name + ".ab")), e.md5);
    }
    EXPECT_EQ(dir_.Read(Persistent("AssetBundles/LuaManifest.txt")), Lines(packed.modules));
  }
};

// Version 1 is installed and version 2 served. Each case spoils one served file, expects the start
// to refuse the release and run version 1, then puts the files back. The last start, with nothing
// spoiled, installs version 2, which shows that the refusals came from the spoiled files and left
// nothing behind that blocks a good release.
TEST_F(ReleaseRoadTest, ListsThatTheSignedRecordDoesNotVouchForAreRefusedAndTheOldContentRuns) {
  const std::string key = MakeSigningKey(dir_ / "sign.pem");
  // Packed without Version(); the checks below rely on this default being 10001.
  const packager::ReleaseResult v1 = Pack(packager::Ship::None, key);
  const std::vector<std::string> sets = {"hotfix.package_list_public_key=" + v1.publicKeyHex};
  Serve();
  Start(sets);
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  ASSERT_TRUE(StartedWith("v1"));
  // Read now, because packing version 2 replaces both files in the served tree.
  const std::string oldModules = dir_.Read(Content() + "/AssetBundles/LuaManifest.txt");
  const std::string oldManifest = dir_.Read(Content() + "/AssetBundles/Android/Android");

  // Version 2 needs a module that version 1 did not have.
  WriteSource("Lua/Mods/M20.lua", "return { name = 'v2' }\n");
  // The name comes from M20, so version 2 cannot run with version 1's module list. It also makes
  // the two lists differ, without which the lagging-list case would spoil nothing.
  WriteSource("Lua/Game/Main.lua",
              "local M20 = require 'Mods.M20'\nlocal M = {}\nfunction M.Name() return M20.name "
              "end\nreturn M\n");
  const packager::ReleaseResult v2 = Pack(packager::Ship::None, key, Version("10002"));
  const std::string list = dir_.Read(Content() + "/PackageConfig.xml");
  const std::string record = dir_.Read(Content() + "/Release.json");
  const std::string sig = dir_.Read(Content() + "/Release.json.sig");
  const std::string modules = dir_.Read(Content() + "/AssetBundles/LuaManifest.txt");
  const std::string manifest = dir_.Read(Content() + "/AssetBundles/Android/Android");
  auto put = [&](const std::string& rel, const std::string& bytes) {
    keel::testing::WriteFile(Content() + "/" + rel, bytes);
  };
  // This key makes well-formed signatures, but the host is given only the public half of the first
  // key.
  const std::string other = MakeSigningKey(dir_ / "other.pem");

  // `tamper` runs inside the loop, not while the table is built. `why` is a piece of the expected
  // log line, so that a case cannot pass by being refused for another reason. The space added to
  // the package list leaves it valid XML with the same entries, so only a check over its bytes can
  // notice the change.
  const struct {
    const char* name;
    std::function<void()> tamper;
    const char* why;
  } cases[] = {
      {"a lagging module list", [&] { put("AssetBundles/LuaManifest.txt", oldModules); },
       "AssetBundles/LuaManifest.txt has"},
      {"a lagging bundle manifest", [&] { put("AssetBundles/Android/Android", oldManifest); },
       "AssetBundles/Android/Android has"},
      {"a list changed after signing", [&] { put("PackageConfig.xml", list + " "); },
       "PackageConfig.xml has"},
      {"no signature", [&] { fs::remove(Content() + "/Release.json.sig"); }, "is not signed"},
      {"no record", [&] { fs::remove(Content() + "/Release.json"); }, "has no release record"},
      {"signed by another key",
       [&] { put("Release.json.sig", packager::Signer(other).Sign(record)); },
       "does not match the release record"},
      {"a torn signature", [&] { put("Release.json.sig", sig.substr(0, 30)); }, "not 64 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.tamper();
    // One server runs through all the cases and its request count keeps growing, so the count is
    // compared with its value before this start, not with 0.
    const size_t before = BundleRequests();
    Start(sets);
    ASSERT_TRUE(RunUntil([&] { return Started(); }));
    EXPECT_TRUE(StartedWith("v1")) << "the installed content runs";
    EXPECT_TRUE(log_->Contains(engine::LogType::Error, "refused the release"));
    EXPECT_TRUE(log_->Contains(engine::LogType::Error, c.why));
    EXPECT_TRUE(log_->Contains("nothing is installed, and the installed content (version 10001)"));
    EXPECT_EQ(BundleRequests(), before) << "nothing fetched";
    ExpectInstalled(v1);
    EXPECT_FALSE(fs::exists(Persistent("PackageConfigNew.xml")));
    // All five files are written back whichever one was spoiled or removed, so the next case
    // differs from the good release by its own change alone.
    put("PackageConfig.xml", list);
    put("Release.json", record);
    put("Release.json.sig", sig);
    put("AssetBundles/LuaManifest.txt", modules);
    put("AssetBundles/Android/Android", manifest);
  }
  Start(sets);
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  EXPECT_TRUE(StartedWith("v2"));
  ExpectInstalled(v2);
  EXPECT_EQ(LoadXmlTools::LocalVersion(), "10002");
  EXPECT_TRUE(log_->Contains("hot update: content version 10002 installed (was 10001)"));
}

// Follows one persistent folder through 10002 installed, 10001 replayed and refused, a signed
// rollback to 10001 applied, 10002 replayed and refused, and 10003 installed. Both replays carry
// good signatures, so the signature alone cannot decide; the version and the stored release state
// must.
TEST_F(ReleaseRoadTest, AnOldSignedReleaseIsRefusedAndASignedRollbackIsApplied) {
  const std::string key = MakeSigningKey(dir_ / "sign.pem");
  const packager::ReleaseResult v1 = Pack(packager::Ship::None, key);
  const std::vector<std::string> sets = {"hotfix.package_list_public_key=" + v1.publicKeyHex};
  // Each snapshot is taken before the next Pack() changes out/server, and is served later as the
  // replay.
  const std::string release1 = Snapshot("release1");
  WriteSource("Lua/Game/Main.lua", MainOf("v2"));
  const packager::ReleaseResult v2 = Pack(packager::Ship::None, key, Version("10002"));
  const std::string release2 = Snapshot("release2");
  Serve();
  Start(sets);
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  EXPECT_TRUE(StartedWith("v2"));
  EXPECT_EQ(Main::GameResVersion(), "10002") << "the scripts read the installed version";

  // A lagging edge, or a replay: the validly signed version 1 again.
  Serve({}, release1);
  Start(sets);
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  EXPECT_TRUE(StartedWith("v2"));
  EXPECT_TRUE(log_->Contains(engine::LogType::Error, "refused the release 10001"));
  EXPECT_TRUE(log_->Contains(engine::LogType::Error, "older than 10002"));
  // Zero, though the first start fetched bundles: the count covers the server started by the
  // latest Serve().
  EXPECT_EQ(BundleRequests(), 0u);
  ExpectInstalled(v2);

  // The publisher takes version 2 back.
  WriteSource("Lua/Game/Main.lua", kMainV1);
  // The content is version 1's again, but this record states that it is a rollback, which the
  // replayed 10001 did not. That is why the same lower number is accepted here.
  const packager::ReleaseResult back =
      Pack(packager::Ship::None, key, [](packager::ReleaseOptions& o) { o.rollbackTo = "10001"; });
  EXPECT_EQ(back.rollbackOf, "10002");
  Serve();
  Start(sets);
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  EXPECT_TRUE(StartedWith("v1"));
  ExpectInstalled(back);
  EXPECT_EQ(LoadXmlTools::LocalVersion(), "10001");
  EXPECT_EQ(Main::GameResVersion(), "10001");
  // The withdrawn version has to be remembered on the disk: with 10001 installed, a replayed 10002
  // would otherwise look like an ordinary step forward.
  EXPECT_EQ(hotfix::ReleaseState::Load(Installed()).withdrawn, "10002");

  // What it withdrew stays withdrawn, however validly signed.
  Serve({}, release2);
  Start(sets);
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  EXPECT_TRUE(StartedWith("v1"));
  EXPECT_TRUE(log_->Contains(engine::LogType::Error, "which a rollback withdrew"));
  EXPECT_EQ(BundleRequests(), 0u);

  // And the next release goes forward again.
  WriteSource("Lua/Game/Main.lua", MainOf("v3"));
  // 10003 is above both the installed 10001 and the withdrawn 10002, so neither rule holds it
  // back.
  const packager::ReleaseResult v3 = Pack(packager::Ship::None, key, Version("10003"));
  Serve();
  Start(sets);
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  EXPECT_TRUE(StartedWith("v3"));
  ExpectInstalled(v3);
}

// Covers the whole way of a release that installs well but cannot start: it is installed, its
// Start raises, the old files and lists are restored and the old scripts start, all in one run.
// Later starts must refuse that version but still take a newer one.
TEST_F(ReleaseRoadTest, NewContentWhoseStartRaisesIsRolledBackAndTheOldVersionStarts) {
  WriteSource("Data/Gone.txt", "only in version 1");
  const packager::ReleaseResult v1 = Pack();
  Serve();
  Start();
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  // Kept because kInitBroken overwrites this source, and version 3 needs an Init that works.
  const std::string goodInit = dir_.Read("src/Lua/Init.lua");

  // Version 2 raises in its Start, no longer has Data/Gone.txt, and has Data/New.txt.
  WriteSource("Lua/Init.lua", kInitBroken);
  // One file dropped and one added make the restore work both ways: it must bring back a bundle
  // that the update no longer lists and remove one that version 1 never had.
  fs::remove(dir_ / "src/Data/Gone.txt");
  WriteSource("Data/New.txt", "new in version 2");
  Pack(packager::Ship::None, "", Version("10002"));
  Start();
  // This single wait spans the failed start, the restore and the start of version 1; the test
  // makes no second Start() in between.
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  EXPECT_TRUE(StartedWith("v1"));
  EXPECT_TRUE(log_->Contains(engine::LogType::Error, "the new scripts cannot start"));
  EXPECT_TRUE(log_->Contains(engine::LogType::Error,
                             "the scripts of content version 10002 failed before their start "
                             "returned"));
  EXPECT_TRUE(log_->Contains("restoring the last good content, version 10001"));
  // The UIRoot of the failed scripts is renamed before it is destroyed, so the search is for the
  // new name.
  EXPECT_EQ(engine::SceneObject::Find("uirootDestroyed"), nullptr) << "gone by now";
  ExpectInstalled(v1);
  // Bundle names are the lower-case source names, so Data/New.txt is stored as data/new.txt.ab. A
  // misspelt name here would let the check pass without testing anything.
  EXPECT_FALSE(fs::exists(Persistent("AssetBundles/Android/data/new.txt.ab")));
  EXPECT_FALSE(fs::exists(Persistent("HotFixKept")));
  EXPECT_EQ(LoadXmlTools::LocalVersion(), "10001");
  EXPECT_EQ(Main::GameResVersion(), "10001");
  // The version that failed is not tried again while the server offers it.
  const size_t fetched = BundleRequests();
  Start();
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  EXPECT_TRUE(StartedWith("v1"));
  EXPECT_TRUE(log_->Contains(engine::LogType::Error, "refused the release 10002"));
  EXPECT_EQ(BundleRequests(), fetched);

  // A newer release is taken; once it has started, nothing of version 1 is kept, and the
  // bundle it no longer lists is gone.
  WriteSource("Lua/Init.lua", goodInit);
  WriteSource("Lua/Game/Main.lua", MainOf("v3"));
  const packager::ReleaseResult v3 = Pack(packager::Ship::None, "", Version("10003"));
  Start();
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  EXPECT_TRUE(StartedWith("v3"));
  ExpectInstalled(v3);
  EXPECT_FALSE(fs::exists(Persistent("AssetBundles/Android/data/gone.txt.ab")));
  // Gone from the local list as well as from the disk; an entry without its file would describe
  // content that is not there.
  EXPECT_FALSE(LocalList().Find("data/gone.txt"));
  EXPECT_FALSE(fs::exists(Persistent("HotFixKept")));
  EXPECT_TRUE(log_->Contains("content version 10003 started; what it replaced is no longer kept"));
}

// Ends the process after each of the four restore steps in turn. Whatever the step, the next start
// must reach the same state from the disk alone: version 1 complete, nothing of version 2, and no
// kept copies.
TEST_F(ReleaseRoadTest, ARestoreCutShortAfterAnyOfItsStepsEndsInTheOldVersionAtTheNextStart) {
  WriteSource("Data/Gone.txt", "only in version 1");
  const packager::ReleaseResult v1 = Pack();
  const std::string release1 = dir_ / "out/server";
  // Version 2 goes to a tree of its own: the application package stays version 1's, as each
  // first start here begins from it.
  WriteSource("Lua/Init.lua", kInitBroken);
  fs::remove(dir_ / "src/Data/Gone.txt");
  WriteSource("Data/New.txt", "new in version 2");
  Pack(packager::Ship::None, "", [&](packager::ReleaseOptions& o) {
    o.resVersion = "10002";
    o.output = dir_ / "out2";
  });
  const std::string release2 = dir_ / "out2/server";
  for (int step = 1; step <= 4; ++step) {
    SCOPED_TRACE(step);
    // Each round begins with an empty persistent folder, so that no state of the previous round,
    // such as the record of a failed version, affects it.
    fs::remove_all(Persistent());
    Serve({}, release1);
    Start();
    ASSERT_TRUE(RunUntil([&] { return Started(); }));
    Serve({}, release2);
    Start();
    // For step 2 this waits for "hot update: restore step 2 of 4 done". The check after it makes
    // sure that step 3 had not finished too, as the process would then end at a later point than
    // the round claims.
    const std::string done = "hot update: restore step " + std::to_string(step) + " of 4 done";
    ASSERT_TRUE(RunUntil([&] { return log_->Contains(done); }));
    EXPECT_FALSE(log_->Contains("restore step " + std::to_string(step + 1)));
    EndProcess();  // killed: nothing more runs, only what is on the disk stays

    Start();
    ASSERT_TRUE(RunUntil([&] { return Started(); }));
    EXPECT_TRUE(StartedWith("v1"));
    // After steps 1 to 3 the next start finds a restore to complete. After step 4 there is nothing
    // left to do, so the line must be absent.
    EXPECT_EQ(log_->Contains("completing the restore of content version 10001"), step < 4);
    EXPECT_FALSE(log_->Contains(engine::LogType::Error, "the new scripts cannot start"))
        << "version 2 is not started again";
    ExpectInstalled(v1);
    EXPECT_FALSE(fs::exists(Persistent("AssetBundles/Android/data/new.txt.ab")));
    EXPECT_FALSE(fs::exists(Persistent("HotFixKept")));
  }
}

// The analytics calls of the update, as (event, properties).
std::vector<std::pair<std::string, nlohmann::json>> UpdateEvents(
    const engine::analytics::RecordingSink& sink) {
  // Each recorded line is one JSON call, with the event name in args[0] and its properties in
  // args[1]. Calls other than onEvent and events without the hotfix_ prefix are skipped, so other
  // analytics traffic does not disturb the comparisons.
  std::vector<std::pair<std::string, nlohmann::json>> out;
  for (const std::string& line : sink.Lines()) {
    const nlohmann::json call = nlohmann::json::parse(line);
    if (call["call"] != "onEvent") continue;
    const std::string event = call["args"][0];
    if (event.rfind("hotfix_", 0) == 0) out.emplace_back(event, call["args"][1]);
  }
  return out;
}

// Keeps order and duplicates, so one comparison checks which events came, how often and in what
// order. The tests assert it before they index into the events.
std::vector<std::string> Names(const std::vector<std::pair<std::string, nlohmann::json>>& e) {
  std::vector<std::string> names;
  for (const auto& [name, props] : e) names.push_back(name);
  return names;
}

// Four starts over one persistent folder: a good update, a failed download, an update that is
// rolled back, and a refusal of the version that failed. Each expects numbers that depend on the
// starts before it, so the order matters.
TEST_F(ReleaseRoadTest, EveryUpdateTellsTheAnalyticsSinkHowItWent) {
  const packager::ReleaseResult v1 = Pack();
  Serve();
  std::vector<std::string> all;  // every line, to look for what must never be there
  auto sink = std::make_shared<engine::analytics::RecordingSink>();
  // The shared sink is cleared and installed after Start(), before any frame is run to `until`, so
  // the returned events belong to this start.
  auto run = [&](auto until) {
    Start();
    sink->Clear();
    engine::analytics::Install(sink);  // the started game's sink
    EXPECT_TRUE(RunUntil(until));
    all.insert(all.end(), sink->Lines().begin(), sink->Lines().end());
    return UpdateEvents(*sink);
  };

  // A good update: every bundle fetched.
  auto events = run([&] { return Started(); });
  ASSERT_EQ(Names(events), (std::vector<std::string>{"hotfix_update_start", "hotfix_update_end"}));
  uint64_t bytes = 0;
  for (const auto& e : v1.entries) bytes += e.size;
  const nlohmann::json& end = events[1].second;
  EXPECT_EQ(end["version"], "10001");
  // Even the first update starts from 10001: the application package already has version 1's
  // number, while its bundles still have to be fetched.
  EXPECT_EQ(end["from"], "10001");
  EXPECT_EQ(end["files"], v1.entries.size());
  EXPECT_EQ(end["bytes"], bytes);
  EXPECT_EQ(end["retries"], 0);
  EXPECT_GE(end["duration_ms"].get<int64_t>(), 0);

  // A failed one: the server lost the changed bundle.
  WriteSource("Lua/Game/Main.lua", MainOf("v2"));
  Pack(packager::Ship::None, "", Version("10002"));
  const std::string bundle = BundleOnServer("lua/game/main.lua.bytes");
  const std::string bytesOfBundle = dir_.Read(bundle);
  // The package list still names the bundle, so the host asks for it and gets a 404.
  fs::remove(bundle);
  // A download that fails ends in a question to the player, not in a start of the old scripts,
  // hence Asking().
  events = run([&] { return Asking(); });
  ASSERT_EQ(Names(events),
            (std::vector<std::string>{"hotfix_update_start", "hotfix_update_failed"}));
  const nlohmann::json& failed = events[1].second;
  EXPECT_EQ(failed["cause"], "status");
  EXPECT_EQ(failed["status"], 404);
  EXPECT_EQ(failed["retries"], 3) << "hotfix.download_retries";
  // `version` stays at what is installed; the release that could not be fetched appears as
  // `offered`.
  EXPECT_EQ(failed["version"], "10001");
  EXPECT_EQ(failed["offered"], "10002");
  EXPECT_EQ(failed["files"], 0);

  // A rolled-back one: installed, then its scripts fail at their start.
  keel::testing::WriteFile(bundle, bytesOfBundle);
  WriteSource("Lua/Init.lua", kInitBroken);
  Pack(packager::Ship::None, "", Version("10003"));
  events = run([&] { return Started(); });
  // The update counts as ended once it is installed, so its end event comes before the rollback
  // that the failed start causes.
  ASSERT_EQ(Names(events), (std::vector<std::string>{"hotfix_update_start", "hotfix_update_end",
                                                     "hotfix_rollback"}));
  EXPECT_EQ(events[1].second["version"], "10003");
  // 10002 was never installed, so the comparison is with version 1: Main still has the change made
  // for 10002, and Init was broken for 10003.
  EXPECT_EQ(events[1].second["files"], 2) << "Init and Game.Main";
  // As in the update's events, `version` is what runs afterwards and `from` is what it replaced.
  // The two files are the two bundles put back.
  const nlohmann::json& rollback = events[2].second;
  EXPECT_EQ(rollback["version"], "10001");
  EXPECT_EQ(rollback["from"], "10003");
  EXPECT_EQ(rollback["files"], 2);

  // The next start refuses the release that failed, and says why.
  events = run([&] { return Started(); });
  ASSERT_EQ(Names(events),
            (std::vector<std::string>{"hotfix_update_start", "hotfix_update_failed"}));
  EXPECT_EQ(events[1].second["cause"], "refused_version");

  // Events may carry causes, versions and counts, but no server address, URL or script path. The
  // runs above include a failed request and a Lua error, whose texts could bring these in.
  for (const std::string& line : all) {
    EXPECT_EQ(line.find("127.0.0.1"), std::string::npos) << line;
    EXPECT_EQ(line.find("http"), std::string::npos) << line;
    EXPECT_EQ(line.find("Init.lua"), std::string::npos) << line;
  }
}

// Version 1 stays installed while version 2 is offered in six spoiled ways. Problems with the
// signed record or the lists are found before any bundle is fetched and lead to version 1
// starting; problems while fetching or storing bundles lead to the question. Both report one
// failed event with its cause.
TEST_F(ReleaseRoadTest, AFailedUpdateNamesItsCauseToTheAnalyticsSink) {
  const std::string key = MakeSigningKey(dir_ / "sign.pem");
  const packager::ReleaseResult v1 = Pack(packager::Ship::None, key);
  const std::string withKey = "hotfix.package_list_public_key=" + v1.publicKeyHex;
  Serve();
  Start({withKey});
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  const std::string oldModules = dir_.Read(Content() + "/AssetBundles/LuaManifest.txt");
  WriteSource("Lua/Mods/M20.lua", "return { name = 'v2' }\n");
  WriteSource("Lua/Game/Main.lua",
              "local M20 = require 'Mods.M20'\nlocal M = {}\nfunction M.Name() return M20.name "
              "end\nreturn M\n");
  Pack(packager::Ship::None, key, Version("10002"));
  const std::string bundle = BundleOnServer("lua/game/main.lua.bytes");
  const std::string goodBundle = dir_.Read(bundle);
  const std::string modules = dir_.Read(Content() + "/AssetBundles/LuaManifest.txt");
  const std::string sig = dir_.Read(Content() + "/Release.json.sig");
  // Declared outside the table because the held server must live on after tamper() returns: it
  // answers while the host runs.
  std::unique_ptr<keel::testing::HeldReplyServer> held;

  // Cases that leave `setting` out get the default, which repeats a setting already passed to
  // Start(). Only the disk case replaces it.
  const struct {
    const char* name;
    std::function<void()> tamper;
    bool refused;  // the release is refused (the old content starts) rather than failing
    const char* cause;
    std::string setting = "hotfix.download_retries=0";
  } cases[] = {
      {"no signature", [&] { fs::remove(Content() + "/Release.json.sig"); }, true, "signature"},
      {"a lagging module list",
       [&] { keel::testing::WriteFile(Content() + "/AssetBundles/LuaManifest.txt", oldModules); },
       true, "digest"},
      {"a bundle of the listed size with other bytes",
       [&] {
         std::string other = goodBundle;
         // One flipped bit keeps the listed size, so a size check passes and only the digest can
         // tell.
         other[other.size() / 2] ^= 0x20;
         keel::testing::WriteFile(bundle, other);
       },
       false, "digest"},
      {"a bundle longer than listed", [&] { keel::testing::WriteFile(bundle, goodBundle + "x"); },
       false, "digest"},
      {"a bundle whose reply stops",
       [&] {
         // nginx serves everything else and hands just this bundle's path to the held server, so
         // the lists arrive normally and the one download hangs.
         held = std::make_unique<keel::testing::HeldReplyServer>(goodBundle, 0);
         keel::testing::NginxServer::Options options;
         options.serverDirectives = held->Location(BundlePath("lua/game/main.lua.bytes"));
         Serve(options);
       },
       false, "stall"},
      {"a disk without room for the update", [] {}, false, "no_space",
       "hotfix.free_space_margin_mb=1099511627776"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.tamper();
    // No retries and a one-second stall limit keep the failing cases short. The disk case asks for
    // a margin of 2^40 megabytes, far more than a disk has free, so the check fails without
    // filling anything.
    Start({withKey, "hotfix.download_retries=0", "hotfix.download_stall_s=1", c.setting});
    auto sink = std::make_shared<engine::analytics::RecordingSink>();
    engine::analytics::Install(sink);  // the started game's sink
    ASSERT_TRUE(RunUntil([&] { return c.refused ? Started() : Asking(); }));
    const auto events = UpdateEvents(*sink);
    ASSERT_EQ(Names(events),
              (std::vector<std::string>{"hotfix_update_start", "hotfix_update_failed"}));
    const nlohmann::json& failed = events[1].second;
    EXPECT_EQ(failed["cause"], c.cause) << failed.dump();
    EXPECT_EQ(failed["version"], "10001");
    EXPECT_EQ(failed["offered"], "10002");
    // Checked for refusals only: Main and M20 are both new to the player, so a download case may
    // have fetched one before the other failed.
    if (c.refused) {
      EXPECT_EQ(failed["files"], 0) << "nothing fetched";
    }
    // `status` belongs to failures caused by an HTTP status, such as the 404 in the test above;
    // none of these cases is one.
    EXPECT_FALSE(failed.contains("status")) << failed.dump();
    // Reads as "if refused, then v1 started". In the other cases the host is still waiting at its
    // question.
    EXPECT_TRUE(StartedWith("v1") || !c.refused);
    EXPECT_EQ(LoadXmlTools::LocalVersion(), "10001") << "nothing installed";

    // The order matters: the host ends first, then the held reply is let go, then Serve() starts
    // nginx without the special location, and only then is the server behind that location
    // destroyed.
    EndProcess();
    if (held) held->Release();
    Serve();
    held.reset();
    keel::testing::WriteFile(bundle, goodBundle);
    keel::testing::WriteFile(Content() + "/AssetBundles/LuaManifest.txt", modules);
    keel::testing::WriteFile(Content() + "/Release.json.sig", sig);
  }
  // None of the failures above counts against 10002, unlike a version whose scripts failed at
  // their start: once the served files are whole again it installs.
  Start({withKey});
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  EXPECT_TRUE(StartedWith("v2"));
}

// With the app id set to 0 the update still runs through to the scripts' start, and the check
// covers every analytics call, not just the hotfix_ events.
TEST_F(ReleaseRoadTest, WithAnalyticsOffTheUpdateSendsNothing) {
  Pack();
  Serve();
  Start({"config.tapdb_app_id=0"});
  auto sink = std::make_shared<engine::analytics::RecordingSink>();
  engine::analytics::Install(sink);
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  EXPECT_TRUE(sink->Lines().empty());
}

}  // namespace
}  // namespace road
