/*
 * Runs content updates on a real temporary folder and checks that the content in use before them
 * can be brought back. Prepare stages new bundles and builds journal entries that carry a plan of
 * what to keep; the journal is then written, moves the bundles, records the list and finishes, in
 * that order. Afterwards LastGoodContent either confirms the new content or restores the old. A
 * crash is imitated by dropping the objects between two steps, after which NextStart sets up a new
 * game and Recover has to complete the work from what lies on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/io/Application.h"
#include "engine/testing/TempDir.h"
#include "hotfix/BundleDownload.h"
#include "hotfix/JournalText.h"
#include "hotfix/LastGoodContent.h"
#include "hotfix/LoadXmlTools.h"
#include "hotfix/ReleaseState.h"
#include "hotfix/UpdateJournal.h"

namespace {

namespace fs = std::filesystem;
using hotfix::LastGoodContent;
using hotfix::UpdateJournal;

// Prepare gives this one digest to bundles with different bytes, so the tests do not depend on it
// being the hash of the contents. What was installed is told by the bytes themselves.
constexpr char kMd5New[] = "0123456789abcdef0123456789abcdef";
constexpr char kMd5C[] = "fedcba9876543210fedcba9876543210";
constexpr char kModulesPath[] = "AssetBundles/LuaManifest.txt";

// The version travels as an entry named ResVersion whose ResourceMD5 holds the version text. The
// other entries follow in the map's order, sorted by name.
std::string ListOf(const std::map<std::string, std::string>& entries, const std::string& version) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<PackageConfig>\n";
  xml += "<PackageInfo ResourceType=\"Android\" ResourceName=\"ResVersion\" ResourceMD5=\"" +
         version + "\" ResourceSize=\"0\"/>\n";
  for (const auto& [name, md5] : entries) {
    xml += "<PackageInfo ResourceType=\"Android\" ResourceName=\"" + name + "\" ResourceMD5=\"" +
           md5 + "\" ResourceSize=\"5\"/>\n";
  }
  return xml + "</PackageConfig>\n";
}

// The good content: version 10001 with ui/a and gone in the store, packaged only in the
// application package, and its module list.
class LastGoodContentTest : public ::testing::Test {
 protected:
  // Tests with a loop call this again for each round, so the persistent folder is wiped first;
  // otherwise kept copies or a journal from the round before would decide the result.
  void SetUp() override {
    fs::remove_all(dir_ / "p");
    dir_.Write("pkg/assets/.keep", "");
    engine::Application::Configure(dir_ / "pkg", dir_ / "p");
    // The entry packaged is listed but gets no file in the store, which lets ExpectGood notice a
    // restore that invents one.
    goodList_ = ListOf({{"ui/a", "old-a"}, {"gone", "old-gone"}, {"packaged", "in-app"}}, "10001");
    dir_.Write("p/PackageConfig.xml", goodList_);
    dir_.Write("p/AssetBundles/Android/ui/a.ab", "old-a");
    dir_.Write("p/AssetBundles/Android/gone.ab", "old-gone");
    dir_.Write("p/AssetBundles/LuaManifest.txt", "Old\n");
  }
  // The process that died is gone; the next start is a new game on the same folders.
  void NextStart() {
    // Assigning the new context directly would construct it while the old one is still alive, so
    // the old one is destroyed first.
    next_.reset();
    next_ = std::make_unique<engine::GameContext>();
    engine::Application::Configure(dir_ / "pkg", dir_ / "p");
  }

  std::string Staging() const { return dir_ / "p/HotFixStaging/"; }
  // The trailing slash is needed because InStore appends the name directly: ui/a becomes
  // p/AssetBundles/Android/ui/a.ab.
  std::string Store() const { return dir_ / "p/AssetBundles/Android/"; }
  LastGoodContent Kept() const { return LastGoodContent(dir_ / "p", Store()); }
  UpdateJournal Journal() const { return UpdateJournal(Staging(), Store()); }
  std::string State() const { return hotfix::ReleaseState::PathIn(dir_ / "p"); }
  // Name and digest both go into the path, so a test that asks for a staged file must pass the
  // same digest it gave to Prepare.
  std::string Staged(const std::string& name, const std::string& md5) const {
    return hotfix::BundleDownload::StagedPath(Staging(), {name, md5, 0, ""});
  }
  bool InStore(const std::string& name) const { return fs::exists(Store() + name + ".ab"); }

  // Stages `bundles` (name -> bytes, all with one digest) and a module list, and writes the
  // journal of their install, which removes `removed`.
  hotfix::JournalEntries Prepare(const std::map<std::string, std::string>& bundles,
                                 const std::vector<std::string>& removed,
                                 const std::string& modules, const std::string& version,
                                 const char* md5 = kMd5New) {
    hotfix::JournalEntries e;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : bundles) {
      keel::testing::WriteFile(Staged(name, md5), bytes);
      // The size is "5" for every bundle, even for c-a with its three bytes; like the digest it is
      // a label here, not a measurement.
      e.bundles.push_back({name, md5, "5"});
      names.push_back(name);
    }
    dir_.Write("p/HotFixStaging/LuaManifest.txt", modules);
    e.files.push_back({Staging() + "LuaManifest.txt", dir_ / "p/AssetBundles/LuaManifest.txt"});
    e.removed = removed;
    e.version = version;
    // The good version is read from the local list, so the plan has to be made before RecordList
    // writes the new version there. The last argument, for example list-10002, comes back as
    // refusedList after a restore.
    e.kept = Kept().PlanInstall(names, removed, {kModulesPath}, LoadXmlTools::LocalVersion(),
                                version, "list-" + version);
    return e;
  }
  // The journal is written before anything moves, so that an install stopped at a later step can
  // still be recovered, and the list is recorded only once the bundles are in place.
  void InstallWhole(const hotfix::JournalEntries& e) {
    UpdateJournal j = Journal();
    j.Write(e);
    j.MoveBundles();
    j.RecordList();
    j.Finish();
  }
  // Version 10002: ui/a replaced, b new, gone removed, a new module list.
  hotfix::JournalEntries PrepareB() {
    return Prepare({{"ui/a", "new-a"}, {"b", "new-b"}}, {"gone"}, "Init\nNew\n", "10002");
  }
  // Checks the installed content only and says nothing about kept copies, so it holds both while
  // the update is pending and after Confirm.
  void ExpectB() const {
    EXPECT_EQ(dir_.Read("p/AssetBundles/Android/ui/a.ab"), "new-a");
    EXPECT_EQ(dir_.Read("p/AssetBundles/Android/b.ab"), "new-b");
    EXPECT_FALSE(InStore("gone"));
    EXPECT_EQ(dir_.Read("p/AssetBundles/LuaManifest.txt"), "Init\nNew\n");
    const XmlDictionary list = LoadXmlTools::GetXmlInfo(dir_ / "p/PackageConfig.xml");
    EXPECT_EQ(list.Find("ui/a")->md5, kMd5New);
    EXPECT_EQ(list.Find("b")->md5, kMd5New);
    EXPECT_FALSE(list.Find("gone")) << "no longer listed, no longer recorded";
    // The update neither installs nor removes packaged, so its entry has to survive the rewriting
    // of the list.
    EXPECT_TRUE(list.Find("packaged"));
    EXPECT_EQ(LoadXmlTools::LocalVersion(), "10002");
    EXPECT_FALSE(fs::exists(Staging()));
  }
  // Exactly the good content, and nothing kept.
  void ExpectGood() const {
    EXPECT_EQ(dir_.Read("p/AssetBundles/Android/ui/a.ab"), "old-a");
    EXPECT_EQ(dir_.Read("p/AssetBundles/Android/gone.ab"), "old-gone");
    // Neither b nor c was part of the good content, so a restore must delete what the updates
    // added, not just put old files back.
    EXPECT_FALSE(InStore("b"));
    EXPECT_FALSE(InStore("c"));
    EXPECT_FALSE(InStore("packaged")) << "it lives in the application package";
    EXPECT_EQ(dir_.Read("p/AssetBundles/LuaManifest.txt"), "Old\n");
    // The whole text is compared, so editing the entries back one by one with another order or
    // spacing would not be enough.
    EXPECT_EQ(dir_.Read("p/PackageConfig.xml"), goodList_);
    EXPECT_FALSE(fs::exists(Kept().Root()));
  }

  keel::testing::TempDir dir_{"kept"};
  std::unique_ptr<engine::GameContext> next_;
  std::string goodList_;
};

TEST_F(LastGoodContentTest, AnInstallKeepsWhatItReplacesOrRemovesWhereverItWasInterrupted) {
  // The order of the enumerators matters because the steps are chosen with >=: ListRecorded runs
  // MoveBundles and RecordList, Done also runs Finish. OneBundleMoved is matched with == since it
  // stands for a state inside MoveBundles.
  enum Step { JournalWritten, OneBundleMoved, AllBundlesMoved, ListRecorded, Done };
  for (Step step : {JournalWritten, OneBundleMoved, AllBundlesMoved, ListRecorded, Done}) {
    SCOPED_TRACE(step);
    next_.reset();
    SetUp();
    {
      const hotfix::JournalEntries e = PrepareB();
      UpdateJournal j = Journal();
      j.Write(e);
      if (step == OneBundleMoved) {
        // Killed between keeping the good ui/a and moving the new one in.
        Kept().KeepBundle(*e.kept, "ui/a", Staged("ui/a", kMd5New));
      }
      if (step >= AllBundlesMoved) j.MoveBundles();
      if (step >= ListRecorded) j.RecordList();
      if (step >= Done) j.Finish();
    }
    NextStart();
    // Only a finished install leaves nothing to recover; after the other four steps Recover must
    // report that it completed one.
    EXPECT_EQ(Journal().Recover(), step != Done);
    ExpectB();
    // The plan and the copies must outlast the finished install, because the new version has not
    // yet been confirmed by a good start.
    const std::optional<hotfix::KeptPlan> plan = Kept().Load();
    ASSERT_TRUE(plan);
    EXPECT_FALSE(plan->restoring);
    EXPECT_EQ(plan->goodVersion, "10001");
    EXPECT_EQ(plan->pendingVersion, "10002");
    EXPECT_EQ(dir_.Read(Kept().KeptBundle("ui/a")), "old-a");
    EXPECT_EQ(dir_.Read(Kept().KeptBundle("gone")), "old-gone");
    EXPECT_FALSE(fs::exists(Kept().KeptBundle("b"))) << "the good content had none";
    EXPECT_EQ(dir_.Read(Kept().KeptFile(kModulesPath)), "Old\n");
    EXPECT_EQ(dir_.Read(Kept().KeptList()), goodList_);
  }
}

TEST_F(LastGoodContentTest, ARestoreInterruptedAtAnyStepEndsInTheGoodContentAndRefusesTheFailed) {
  // The number is how many restore steps ran before the crash: 1 is BeginRestore alone, 4 is
  // everything except EndRestore. Recover therefore has work left in every round.
  for (int done = 1; done <= 4; ++done) {
    SCOPED_TRACE(done);
    next_.reset();
    SetUp();
    InstallWhole(PrepareB());
    {
      LastGoodContent kept = Kept();
      hotfix::KeptPlan plan = *kept.Load();
      kept.BeginRestore(plan);
      if (done >= 2) kept.RestoreBundles(plan);
      if (done >= 3) kept.RestoreFiles(plan);
      if (done >= 4) kept.RestoreList();
    }
    NextStart();
    const auto completed = Kept().Recover(State());
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->plan.pendingVersion, "10002") << "the version taken back, to report";
    EXPECT_EQ(completed->plan.goodVersion, "10001");
    ExpectGood();
    EXPECT_EQ(LoadXmlTools::LocalVersion(), "10001");
    const hotfix::ReleaseState state = hotfix::ReleaseState::Load(State());
    // The version taken back is recorded as refused, together with the list identifier that
    // Prepare handed to PlanInstall.
    EXPECT_EQ(state.refusedList, "list-10002");
    EXPECT_EQ(state.refusedVersion, "10002");
    EXPECT_FALSE(Kept().Recover(State())) << "nothing left to complete";
  }
}

TEST_F(LastGoodContentTest, ASecondUpdateBeforeAGoodStartStillRestoresTheFirstContent) {
  InstallWhole(PrepareB());
  // Version 10003 over the pending 10002: ui/a and b again, c new; the module list again.
  InstallWhole(
      Prepare({{"ui/a", "c-a"}, {"b", "c-b"}, {"c", "c-c"}}, {}, "Init\nC\n", "10003", kMd5C));
  EXPECT_EQ(dir_.Read("p/AssetBundles/Android/ui/a.ab"), "c-a");
  const hotfix::KeptPlan plan = *Kept().Load();
  EXPECT_EQ(plan.goodVersion, "10001") << "the last content that started well";
  EXPECT_EQ(plan.pendingVersion, "10003");
  // The second install replaced new-a, yet the kept copy must still be old-a: a pending version
  // never takes the place of the good one.
  EXPECT_EQ(dir_.Read(Kept().KeptBundle("ui/a")), "old-a");

  hotfix::KeptPlan restore = plan;
  LastGoodContent kept = Kept();
  kept.BeginRestore(restore);
  kept.RestoreBundles(restore);
  kept.RestoreFiles(restore);
  kept.RestoreList();
  kept.EndRestore(restore, State());
  // This has to undo both updates: b from the first and c from the second go away, and gone,
  // removed by the first, returns.
  ExpectGood();
  EXPECT_EQ(hotfix::ReleaseState::Load(State()).refusedVersion, "10003");
}

TEST_F(LastGoodContentTest, AfterAGoodStartNothingIsKeptAndRemovedBundlesAreGone) {
  InstallWhole(PrepareB());
  EXPECT_TRUE(Kept().Pending());
  // Confirm ends the pending state by deleting the kept copies; the installed content stays
  // untouched, as ExpectB shows at the end.
  Kept().Confirm();
  EXPECT_FALSE(Kept().Pending());
  EXPECT_FALSE(fs::exists(Kept().Root()));
  EXPECT_FALSE(fs::exists(dir_ / "p/AssetBundles/Android/gone.ab"));
  EXPECT_FALSE(fs::exists(dir_ / "p/HotFixKept/bundles/gone.ab"));
  ExpectB();
}

TEST_F(LastGoodContentTest, LeftoversWithoutARecordAreRemovedAndAnUnreadableRecordIsDropped) {
  // An install that died after copying the list in, before its journal.
  dir_.Write("p/HotFixKept/PackageConfig.xml", "stale");
  dir_.Write("p/HotFixKept/bundles/ui/a.ab", "stale");
  // Files without a record are not taken for a pending update, so there is nothing to restore and
  // they are simply deleted.
  EXPECT_FALSE(Kept().Recover(State()));
  EXPECT_FALSE(fs::exists(Kept().Root()));
  // A stale copy never passes for the good content's.
  dir_.Write("p/HotFixKept/bundles/ui/a.ab", "stale");
  InstallWhole(PrepareB());
  EXPECT_EQ(dir_.Read(Kept().KeptBundle("ui/a")), "old-a");

  engine::LogCapture log;
  // The JSON is cut off on purpose. Without a readable record no restore is tried, and the new
  // content stays installed.
  dir_.Write("p/HotFixKept/kept.json", "{\"good\": ");
  EXPECT_FALSE(Kept().Recover(State()));
  EXPECT_TRUE(log.Contains(engine::LogType::Error, "dropped the unreadable record"));
  EXPECT_FALSE(Kept().Pending());
  ExpectB();
}

}  // namespace
