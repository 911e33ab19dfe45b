#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "engine/core/Log.h"
#include "engine/io/Application.h"
#include "engine/io/Prefs.h"
#include "engine/testing/TempDir.h"

namespace engine {
namespace {

using keel::testing::ReadFile;
using keel::testing::TempDir;
namespace fs = std::filesystem;

class IoPrefs : public ::testing::Test {
 protected:
  void SetUp() override { Prefs::SetPath(path_); }
  void TearDown() override { Prefs::SetPath(""); }

  // Files in the folder other than prefs.json: leftovers of a write.
  std::vector<std::string> Strays() const {
    std::vector<std::string> out = keel::testing::NamesIn(dir_.Path());
    std::erase(out, "prefs.json");
    return out;
  }

  TempDir dir_{"keel-prefs"};
  std::string path_ = dir_ / "prefs.json";
};

TEST_F(IoPrefs, ValuesSurviveSaveAndReload) {
  EXPECT_EQ(Prefs::GetInt("ingametime"), 0);
  EXPECT_EQ(Prefs::GetInt("ingametime", 7), 7);
  Prefs::SetInt("ingametime", 1);
  Prefs::SetInt("min", -2147483647 - 1);
  Prefs::SetFloat("volume", 0.1f);
  Prefs::SetString("name", "玩家");
  ASSERT_TRUE(Prefs::Save());
  EXPECT_TRUE(Strays().empty());

  Prefs::Reload();
  EXPECT_EQ(Prefs::GetInt("ingametime"), 1);
  EXPECT_EQ(Prefs::GetInt("min"), -2147483647 - 1);
  EXPECT_EQ(Prefs::GetFloat("volume"), 0.1f);
  EXPECT_EQ(Prefs::GetString("name"), "玩家");

  // A readable file: plain JSON with the shortest float text.
  const auto doc = nlohmann::json::parse(ReadFile(path_));
  EXPECT_EQ(doc["ingametime"], 1);
  EXPECT_EQ(doc["name"], "玩家");
  EXPECT_NE(ReadFile(path_).find("0.1\n"), std::string::npos) << ReadFile(path_);
}

TEST_F(IoPrefs, ReadsAreTypedAndDefaultsApply) {
  Prefs::SetInt("i", 3);
  Prefs::SetFloat("f", 2.5f);
  Prefs::SetString("s", "text");
  EXPECT_EQ(Prefs::GetFloat("i"), 3.0f);       // any number reads as a float
  EXPECT_EQ(Prefs::GetInt("f", -1), -1);       // a float is not truncated into an int
  EXPECT_EQ(Prefs::GetString("i", "d"), "d");  // nor is a number a string
  EXPECT_EQ(Prefs::GetInt("s", -1), -1);
  EXPECT_EQ(Prefs::GetString("missing", "d"), "d");
  Prefs::SetString("i", "now a string");  // a set replaces the kind too
  EXPECT_EQ(Prefs::GetString("i"), "now a string");
  EXPECT_EQ(Prefs::GetInt("i", -1), -1);

  // Hand-edited values of other kinds, and integers beyond 32 bits, read as absent but stay.
  keel::testing::WriteFile(path_, R"({"big": 4294967296, "list": [1, 2], "flag": true, "n": 5})");
  Prefs::Reload();
  EXPECT_EQ(Prefs::GetInt("big", -1), -1);
  EXPECT_EQ(Prefs::GetInt("list", -1), -1);
  EXPECT_TRUE(Prefs::HasKey("flag"));
  EXPECT_EQ(Prefs::GetInt("n"), 5);
  ASSERT_TRUE(Prefs::Save());
  EXPECT_EQ(nlohmann::json::parse(ReadFile(path_))["list"], nlohmann::json::array({1, 2}));
}

TEST_F(IoPrefs, DeleteKeyAndDeleteAll) {
  Prefs::SetInt("a", 1);
  Prefs::SetInt("b", 2);
  EXPECT_TRUE(Prefs::HasKey("a"));
  Prefs::DeleteKey("a");
  Prefs::DeleteKey("never-there");
  EXPECT_FALSE(Prefs::HasKey("a"));
  ASSERT_TRUE(Prefs::Save());
  Prefs::Reload();
  EXPECT_FALSE(Prefs::HasKey("a"));
  EXPECT_EQ(Prefs::GetInt("b"), 2);
  Prefs::DeleteAll();
  ASSERT_TRUE(Prefs::Save());
  Prefs::Reload();
  EXPECT_FALSE(Prefs::HasKey("b"));
  EXPECT_EQ(ReadFile(path_), "{}\n");
}

TEST_F(IoPrefs, TornOrCorruptFileReadsAsEmptyAndIsReplacedByTheNextSave) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"half a document", R"({"ingametime": 1, "name": "pla)"},
      {"garbage",
       "\x7f"
       "ELF\x01\x02 not json at all"},
      {"zero bytes", std::string(64, '\0')},
      {"empty", ""},
      {"an array", "[1, 2, 3]"},
      {"a bare number", "42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keel::testing::WriteFile(path_, c.text);
    Prefs::Reload();
    LogCapture log;
    EXPECT_FALSE(Prefs::HasKey("ingametime"));
    EXPECT_EQ(Prefs::GetInt("ingametime", 9), 9);
    EXPECT_TRUE(log.Contains(LogType::Error, "stored preferences file " + path_ + " is damaged"));
    EXPECT_EQ(log.Count(LogType::Error), 1u);  // reported once, not at every read

    Prefs::SetInt("ingametime", 1);
    ASSERT_TRUE(Prefs::Save());
    Prefs::Reload();
    EXPECT_EQ(Prefs::GetInt("ingametime"), 1);
    EXPECT_EQ(log.Count(LogType::Error), 1u);
    EXPECT_TRUE(Strays().empty());
  }
}

TEST_F(IoPrefs, FailedSaveReportsAndLeavesNoTempFile) {
  // A folder where the file should be: the rename cannot replace it.
  fs::create_directories(path_);
  Prefs::Reload();
  LogCapture log;
  Prefs::SetInt("a", 1);
  EXPECT_FALSE(Prefs::Save());
  EXPECT_TRUE(log.Contains(LogType::Error, "cannot save stored preferences to " + path_));
  EXPECT_TRUE(Strays().empty());
  EXPECT_TRUE(fs::is_directory(path_));

  // A plain file where the folder should be.
  const std::string blocked = dir_.Write("blocker", "x") + "/prefs.json";
  Prefs::SetPath(blocked);
  Prefs::SetInt("a", 1);
  EXPECT_FALSE(Prefs::Save());
  EXPECT_TRUE(log.Contains(LogType::Error, "cannot save stored preferences to " + blocked));
  EXPECT_EQ(Prefs::GetInt("a"), 1);  // the value is kept in memory for a later save
}

TEST_F(IoPrefs, DefaultFileLivesInThePersistentFolder) {
  dir_.Write("pkg/assets/x", "x");
  Application::Configure(dir_ / "pkg", dir_ / "persist");
  Prefs::SetPath("");
  EXPECT_EQ(Prefs::Path(), dir_ / "persist/prefs.json");
  Prefs::SetString("k", "v");
  ASSERT_TRUE(Prefs::Save());
  EXPECT_TRUE(fs::exists(dir_ / "persist/prefs.json"));

  // Another persistent folder: the values of the first stay in its file.
  Application::Configure(dir_ / "pkg", dir_ / "persist2");
  EXPECT_FALSE(Prefs::HasKey("k"));
  Application::Configure(dir_ / "pkg", dir_ / "persist");
  EXPECT_EQ(Prefs::GetString("k"), "v");
}

TEST_F(IoPrefs, TextThatIsNotUtf8StillSaves) {
  Prefs::SetString("bytes", std::string("ok\xff\xfe", 4));
  ASSERT_TRUE(Prefs::Save());
  Prefs::Reload();
  EXPECT_EQ(Prefs::GetString("bytes"), "ok\xEF\xBF\xBD\xEF\xBF\xBD");  // U+FFFD for each bad byte
}

}  // namespace
}  // namespace engine
