/*
 * Tests that an install cut short is finished from its journal at the next start. The fixture lays
 * out an old installation with the new files staged beside it; a test writes the journal, carries
 * out some of the steps, calls NextStart and lets a new UpdateJournal recover. ExpectInstalled
 * describes the one end state, whatever step was reached. The other tests cover a start without a
 * journal, journals that must be dropped without moving a file, and the journal's text form.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/io/Application.h"
#include "engine/testing/TempDir.h"
#include "hotfix/BundleDownload.h"
#include "hotfix/JournalText.h"
#include "hotfix/LoadXmlTools.h"
#include "hotfix/UpdateJournal.h"

namespace {

namespace fs = std::filesystem;
using hotfix::UpdateJournal;

// Knows only "ui/a", so an install has to change one entry and add another, "b".
constexpr char kOldList[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<PackageConfig>\n"
    "<PackageInfo ResourceType=\"Android\" ResourceName=\"ui/a\" ResourceMD5=\"old-a\" "
    "ResourceSize=\"5\"/>\n"
    "</PackageConfig>\n";
// Digests as the server's list gives them (the journal records them, it does not check them).
constexpr char kMd5A[] = "0123456789abcdef0123456789abcdef";
constexpr char kMd5B[] = "fedcba9876543210fedcba9876543210";

class UpdateJournalTest : public ::testing::Test {
 protected:
  // Also called by a test between its rounds, so it must write every file that a finished install
  // moves or changes.
  void SetUp() override {
    dir_.Write("pkg/assets/.keep", "");
    engine::Application::Configure(dir_ / "pkg", dir_ / "p");
    dir_.Write("p/PackageConfig.xml", kOldList);
    dir_.Write("p/AssetBundles/Android/ui/a.ab", "old-a");
    dir_.Write("p/AssetBundles/LuaManifest.txt", "Old\n");
    keel::testing::WriteFile(Staged("ui/a", kMd5A), "new-a");
    keel::testing::WriteFile(Staged("b", kMd5B), "new-b");
    dir_.Write("p/HotFixStaging/LuaManifest.txt", "Init\nNew\n");
  }
  // The process that died is gone; the next start is a new game on the same folders.
  void NextStart() {
    // Destroys the old game first; a plain assignment would build the new one while the old one
    // still exists.
    next_.reset();
    next_ = std::make_unique<engine::GameContext>();
    engine::Application::Configure(dir_ / "pkg", dir_ / "p");
  }

  // Asks BundleDownload for the path, so the fixture's files lie where the installer itself would
  // stage them.
  std::string Staged(const std::string& name, const std::string& md5) const {
    return hotfix::BundleDownload::StagedPath(dir_ / "p/HotFixStaging/", {name, md5, 0, ""});
  }
  // What the install records: each bundle's digest and size.
  static std::vector<LoadXmlTools::Record> Records() {
    // Digest and size are joined by a comma. The digests repeat kMd5A and kMd5B and must change
    // together with them, or ExpectInstalled fails.
    return {{"ui/a", "ResourceMD5", "0123456789abcdef0123456789abcdef,5"},
            {"b", "ResourceMD5", "fedcba9876543210fedcba9876543210,5"}};
  }
  // A new object for each call, so what it knows about an earlier install comes from the disk.
  UpdateJournal Journal() const {
    return UpdateJournal(dir_ / "p/HotFixStaging/", dir_ / "p/AssetBundles/Android/");
  }
  void WriteJournal(UpdateJournal& j) const {
    // The size "5" is the length of "new-a" and "new-b". The module list is no bundle and is given
    // as a pair of staged path and target.
    j.Write({{"ui/a", kMd5A, "5"}, {"b", kMd5B, "5"}},
            {{dir_ / "p/HotFixStaging/LuaManifest.txt", dir_ / "p/AssetBundles/LuaManifest.txt"}});
  }
  // The state every path must end in: new bundles, new list entries, new module list.
  void ExpectInstalled() const {
    EXPECT_EQ(dir_.Read("p/AssetBundles/Android/ui/a.ab"), "new-a");
    EXPECT_EQ(dir_.Read("p/AssetBundles/Android/b.ab"), "new-b");
    EXPECT_TRUE(fs::is_directory(dir_ / "p/AssetBundles/Android/b")) << "the name's folder part";
    EXPECT_EQ(dir_.Read("p/AssetBundles/LuaManifest.txt"), "Init\nNew\n");
    const XmlDictionary list = LoadXmlTools::GetXmlInfo(dir_ / "p/PackageConfig.xml");
    // Two entries mean that "ui/a" was replaced and not added a second time. An assertion, because
    // the lines below dereference what Find returns.
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_EQ(*list.Find("ui/a"), XmlClass(kMd5A, "5"));
    EXPECT_EQ(*list.Find("b"), XmlClass(kMd5B, "5"));
    EXPECT_FALSE(fs::exists(dir_ / "p/HotFixStaging")) << "staging is emptied at the end";
  }

  // Declared before next_, so it is destroyed after it and the folders outlast the game that uses
  // them.
  keel::testing::TempDir dir_{"journal"};
  std::unique_ptr<engine::GameContext> next_;
};

TEST_F(UpdateJournalTest, AnInstallInterruptedAtAnyStepIsCompletedAtTheNextStart) {
  // How far the install got before the process died.
  enum Step { JournalWritten, SomeBundlesMoved, AllBundlesMoved, ListRecorded };
  // The steps are in install order, which the >= tests below rely on: ListRecorded also moves the
  // bundles.
  for (Step step : {JournalWritten, SomeBundlesMoved, AllBundlesMoved, ListRecorded}) {
    SCOPED_TRACE(step);
    next_.reset();
    // The test framework calls SetUp once for the whole test, but the previous round has installed
    // the files and emptied staging.
    SetUp();
    {
      UpdateJournal j = Journal();
      WriteJournal(j);
      // Moves one of the two bundles by hand. Recovery then finds "ui/a" gone from staging and
      // must take it as already moved, while "b" still has to go.
      if (step == SomeBundlesMoved) {
        fs::rename(Staged("ui/a", kMd5A), dir_ / "p/AssetBundles/Android/ui/a.ab");
      }
      if (step >= AllBundlesMoved) j.MoveBundles();
      if (step >= ListRecorded) {
        LoadXmlTools::SetLocalXmlAttributeValues(Records());
      }
    }
    NextStart();
    UpdateJournal next = Journal();
    ASSERT_TRUE(next.Recover());
    ExpectInstalled();
    // The completed install has removed its journal, so a further start finds no work.
    EXPECT_FALSE(Journal().Recover()) << "nothing left to complete";
  }
}

TEST_F(UpdateJournalTest, WithoutAJournalNothingMovesAndStagedFilesStayForReuse) {
  // Staged files alone do not say that a download was complete; only a journal lets them be moved.
  EXPECT_FALSE(Journal().Recover());
  EXPECT_EQ(dir_.Read("p/AssetBundles/Android/ui/a.ab"), "old-a");
  EXPECT_TRUE(fs::exists(Staged("ui/a", kMd5A)));
  EXPECT_EQ(LoadXmlTools::GetXmlInfo(dir_ / "p/PackageConfig.xml").Find("ui/a")->md5, "old-a");
}

TEST_F(UpdateJournalTest, AJournalThatCannotBeReadIsDroppedAndMovesNothing) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"torn", "{\"bundles\": [{\"name\": \"ui/a\""},
      {"escaping name",
       "{\"bundles\": [{\"name\": \"../../x\", \"md5\": \"m\", \"size\": \"1\"}], "
       "\"files\": []}"},
      {"foreign file",
       "{\"bundles\": [], \"files\": [{\"staged\": \"/etc/hosts\", "
       "\"target\": \"/tmp/x\"}]}"},
  };
  // These cases need the test's real folders and cannot be constants. Each has one good path and
  // one bad one. Those climbing out begin with an allowed folder, so comparing the start of the
  // path is not enough: "p/AssetBundles/../../elsewhere.txt" ends up beside "p".
  std::vector<std::pair<std::string, std::string>> more = {
      {"staged file climbing out", "{\"bundles\": [], \"files\": [{\"staged\": \"" +
                                       dir_ / "p/HotFixStaging/../../x" + "\", \"target\": \"" +
                                       dir_ / "p/AssetBundles/LuaManifest.txt" + "\"}]}"},
      {"foreign target", "{\"bundles\": [], \"files\": [{\"staged\": \"" +
                             dir_ / "p/HotFixStaging/LuaManifest.txt" + "\", \"target\": \"" +
                             dir_ / "elsewhere.txt" + "\"}]}"},
      {"target climbing out", "{\"bundles\": [], \"files\": [{\"staged\": \"" +
                                  dir_ / "p/HotFixStaging/LuaManifest.txt" + "\", \"target\": \"" +
                                  dir_ / "p/AssetBundles/../../elsewhere.txt" + "\"}]}"},
  };
  for (const auto& c : cases) more.emplace_back(c.name, c.text);
  for (const auto& [name, text] : more) {
    SCOPED_TRACE(name);
    // Created anew for each case, so an earlier case's message cannot satisfy the check.
    engine::LogCapture log;
    // The fixture is not rebuilt between cases; a dropped journal leaves the other files as they
    // were, and the checks below confirm it.
    dir_.Write("p/HotFixStaging/journal.json", text);
    EXPECT_FALSE(Journal().Recover());
    EXPECT_TRUE(log.Contains(engine::LogType::Error, "dropped the unreadable install journal"));
    EXPECT_FALSE(fs::exists(dir_ / "p/HotFixStaging/journal.json"));
    EXPECT_EQ(dir_.Read("p/AssetBundles/Android/ui/a.ab"), "old-a");
    EXPECT_EQ(dir_.Read("p/AssetBundles/LuaManifest.txt"), "Old\n");
    EXPECT_TRUE(fs::exists(dir_ / "p/HotFixStaging/LuaManifest.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere.txt"));
  }
}

TEST_F(UpdateJournalTest, ItsTextReadsBackAsWritten) {
  const std::string staging = dir_ / "p/HotFixStaging/";
  // Two dots inside a file name are not a step to the parent folder, and the spaces around the
  // size must survive unchanged.
  hotfix::JournalEntries entries{
      {{"ui/a", kMd5A, "5"}, {"data/v1..2.txt", kMd5B, " 7 "}},
      {{staging + "LuaManifest.txt", dir_ / "p/AssetBundles/LuaManifest.txt"}},
      {},
      {},
      std::nullopt};
  EXPECT_EQ(hotfix::JournalFromText(hotfix::JournalToText(entries), staging), entries);
  // Now fills the parts that were empty, with both values of the flag in the kept lists.
  entries.removed = {"ui/old", "gone"};
  entries.version = "10003";
  entries.kept = hotfix::KeptPlan{"10002",
                                  "10003",
                                  std::string(64, 'e'),
                                  false,
                                  {{"ui/a", true}, {"gone", false}},
                                  {{"AssetBundles/LuaManifest.txt", true}}};
  EXPECT_EQ(hotfix::JournalFromText(hotfix::JournalToText(entries), staging), entries);
  // Names to remove are checked like names to install. The writer puts the name down as it is, and
  // the reader refuses it.
  entries.removed = {"../../etc/passwd"};
  EXPECT_THROW(hotfix::JournalFromText(hotfix::JournalToText(entries), staging), engine::IoError);
  EXPECT_EQ(hotfix::JournalFromText(hotfix::JournalToText({}), staging), hotfix::JournalEntries{});
}

}  // namespace
