/*
 * Exercises SaveChat, which keeps one chat text per role and one keys text as files, and loads an
 * emoji table from the application package. The file tests work on a temporary persistent folder
 * and check both what SaveChat returns and what is on disk. DecodeText is tested on raw bytes
 * alone. The emoji tests pack a zip as the package, start the load as a task on a component and
 * run player frames until it ends, because the text arrives only through those frames.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/io/Application.h"
#include "engine/player/Player.h"
#include "engine/scene/SceneObject.h"
#include "engine/testing/TempDir.h"
#include "engine/testing/Wait.h"
#include "engine/testing/Zip.h"
#include "storage/SaveChat.h"

namespace storage {
namespace {

namespace fs = std::filesystem;
using keel::testing::ReadFile;
using keel::testing::TempDir;

class SaveChatTest : public ::testing::Test {
 protected:
  // A SaveChat takes its default SavePath from the persistent path when it is constructed, so
  // Configure has to run before a test creates one.
  SaveChatTest() {
    dir.Write("package/assets/readme.txt", "");
    engine::Application::Configure(dir / "package", dir / "persistent");
  }
  std::string Persistent() const { return engine::Application::PersistentDataPath(); }

  TempDir dir{"savechat"};
};

TEST_F(SaveChatTest, PathsFollowTheFieldsAtEveryCall) {
  SaveChat chat;
  EXPECT_EQ(chat.SavePath, Persistent() + "/");
  EXPECT_EQ(chat.FileName, "Chat");
  EXPECT_EQ(chat.KeysName, "Keys");
  EXPECT_EQ(chat.FileType, ".txt");
  EXPECT_EQ(chat.emojiText, "");
  EXPECT_EQ(chat.GetOtherPath(), Persistent() + "/Chat.txt");
  EXPECT_EQ(chat.GetKeysPath(), Persistent() + "/Keys.txt");
  // The role number goes between FileName and FileType with no padding or separator, and a
  // negative role keeps its sign: "Chat" + "-7" + ".txt".
  EXPECT_EQ(chat.RolePath(12345), Persistent() + "/Chat12345.txt");
  EXPECT_EQ(chat.RolePath(-7), Persistent() + "/Chat-7.txt");

  chat.FileName = "History";
  chat.KeysName = "Secrets";
  chat.FileType = ".log";
  // SavePath is joined to the name as it stands, so the trailing slash is part of the value and
  // has to be given.
  chat.SavePath = dir / "elsewhere/";
  EXPECT_EQ(chat.GetOtherPath(), dir / "elsewhere/History.log");
  EXPECT_EQ(chat.GetKeysPath(), dir / "elsewhere/Secrets.log");
  EXPECT_EQ(chat.RolePath(3), dir / "elsewhere/History3.log");
}

// Each text comes back as written plus one "\n", and a later write replaces, never appends.
TEST_F(SaveChatTest, RoundTripsOfChatAndKeysTexts) {
  struct Case {
    const char* name;
    int32_t role;
    std::string text;
  };
  // Each case has its own role and so its own chat file, while the keys file is shared by all of
  // them. A keys write that appended would therefore fail at the second case, where "abc\n" must
  // give way to "\n". The "\r\n" case shows that line ends are not translated.
  const Case cases[] = {
      {"ascii", 7, "abc"},
      {"empty", 8, ""},
      {"chinese and emoji", 9, "你好，世界 😀👍🏽 end"},
      {"several lines", 10, "line 1\nline 2\r\nline 3"},
      {"negative role", -7, "negative"},
      {"largest role", 2147483647, "max"},
  };
  SaveChat chat;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chat.WriteTxt(c.role, c.text);
    EXPECT_EQ(ReadFile(chat.RolePath(c.role)), c.text + "\n") << "UTF-8 bytes, no BOM";
    EXPECT_EQ(chat.ReadTxt(c.role), c.text + "\n");
    chat.WriteKeysTxt(c.text);
    EXPECT_EQ(chat.ReadKeysTxt(), c.text + "\n");
  }
  EXPECT_TRUE(fs::exists(Persistent() + "/Chat-7.txt"));

  chat.WriteTxt(7, "x");
  EXPECT_EQ(chat.ReadTxt(7), "x\n");
  for (const std::string& name : keel::testing::NamesIn(Persistent())) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos)
        << "the temporary file is renamed away: " << name;
  }
}

TEST_F(SaveChatTest, MissingFilesReadEmpty) {
  SaveChat chat;
  // A missing file gives "", whereas a stored empty text reads back as "\n", so a caller can tell
  // the two apart.
  EXPECT_EQ(chat.ReadTxt(42), "");
  EXPECT_EQ(chat.ReadKeysTxt(), "");
  EXPECT_FALSE(fs::exists(chat.RolePath(42))) << "a read creates nothing";
}

TEST_F(SaveChatTest, RenamedFieldsMoveLaterReadsAndWrites) {
  SaveChat chat;
  chat.WriteTxt(1, "old place");
  chat.WriteKeysTxt("old keys");
  chat.FileName = "Other";
  chat.KeysName = "OtherKeys";
  chat.SavePath = dir / "saves/deep/";
  EXPECT_EQ(chat.ReadTxt(1), "") << "reads look in the new place";
  EXPECT_EQ(chat.ReadKeysTxt(), "");
  chat.WriteTxt(1, "new place");
  chat.WriteKeysTxt("new keys");
  EXPECT_EQ(ReadFile(dir / "saves/deep/Other1.txt"), "new place\n") << "the save folder is made";
  EXPECT_EQ(ReadFile(dir / "saves/deep/OtherKeys.txt"), "new keys\n");
  EXPECT_EQ(ReadFile(Persistent() + "/Chat1.txt"), "old place\n") << "old files stay";
  EXPECT_EQ(ReadFile(Persistent() + "/Keys.txt"), "old keys\n");
  chat.FileType = ".dat";
  chat.WriteTxt(1, "typed");
  EXPECT_EQ(ReadFile(dir / "saves/deep/Other1.dat"), "typed\n");
}

TEST_F(SaveChatTest, DeleteTxtRemovesTheFileAndLogsOnlyWhenThereWasOne) {
  SaveChat chat;
  {
    // This capture ends with its block, before the file is written. The second one starts after
    // WriteTxt, so the single line it counts comes from DeleteTxt alone.
    engine::LogCapture log;
    chat.DeleteTxt(5);
    EXPECT_TRUE(log.Lines().empty()) << "no file, no line";
  }
  chat.WriteTxt(5, "bye");
  engine::LogCapture log;
  chat.DeleteTxt(5);
  EXPECT_FALSE(fs::exists(chat.RolePath(5)));
  EXPECT_EQ(chat.ReadTxt(5), "");
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].type, engine::LogType::Log);
  EXPECT_EQ(log.Lines()[0].message, "删除本地聊天文件");
}

TEST_F(SaveChatTest, CreateFileMakesTheFolderAndLeavesAnExistingFileAlone) {
  SaveChat chat;
  chat.SavePath = dir / "made/here/";
  const std::string path = dir / "made/here/other.txt";
  chat.CreateFile(path);
  EXPECT_EQ(ReadFile(path), "");
  // The text is put there behind SaveChat's back, so a second CreateFile that truncated the file
  // would show as an empty read.
  keel::testing::WriteFile(path, "kept");
  chat.CreateFile(path);
  EXPECT_EQ(ReadFile(path), "kept");
}

// A failed write raises an error naming the file and leaves the previous history whole.
TEST_F(SaveChatTest, FailedWritesRaiseAndKeepThePreviousText) {
  SaveChat chat;
  // A name that fits, but leaves no room for a temporary file's suffix beside it.
  chat.FileName = std::string(240, 'c');
  // The name is 240 + 5 = 245 bytes long, which fits the usual limit of 255 bytes for a file name
  // but leaves only 10 for a suffix. The write thus fails on its temporary file, before anything
  // touches the old history.
  keel::testing::WriteFile(chat.RolePath(3), "history\n");
  try {
    chat.WriteTxt(3, "new");
    FAIL() << "no error";
  } catch (const engine::IoError& e) {
    EXPECT_NE(std::string(e.what()).find(chat.FileName + "3.txt"), std::string::npos) << e.what();
  }
  EXPECT_EQ(chat.ReadTxt(3), "history\n");
  // The short name comes back so that the failures below have their own causes and not the length
  // of the name.
  chat.FileName = "Chat";

  fs::create_directory(chat.RolePath(4));  // a folder where the file should be
  EXPECT_THROW(chat.WriteTxt(4, "x"), engine::IoError);
  // Only a missing file reads as empty. A path that exists but cannot be read as a file raises, so
  // a caller does not mistake it for a role without history.
  EXPECT_THROW(chat.ReadTxt(4), engine::IoError);

  keel::testing::WriteFile(dir / "blocker", "a file");
  chat.SavePath = dir / "blocker/sub/";  // the save folder cannot be made under a file
  EXPECT_THROW(chat.WriteKeysTxt("k"), engine::IoError);
}

TEST(SaveChatDecode, ByteOrderMarksSelectTheEncoding) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes, at which a plain literal would be cut off. The UTF-32 LE
  // mark begins with the UTF-16 LE mark FF FE, so the longer one has to be tried first. In the
  // UTF-16 BE case the pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. Each malformed
  // sequence becomes one U+FFFD: the stray FF, and the cut-off E4 BD as a whole. The split
  // literals stop the letter b from being read as part of the hex escape.
  const Case cases[] = {
      {"plain UTF-8", "héllo", "héllo"},
      {"UTF-8 mark dropped", "\xEF\xBB\xBFhi\n", "hi\n"},
      {"UTF-16 LE", "\xFF\xFEh\0i\0\x60\x4F"s, "hi你"},
      {"UTF-16 BE", "\xFE\xFF\0h\0i\xD8\x3D\xDE\x00"s, "hi😀"},
      {"UTF-32 LE", "\xFF\xFE\0\0\x00\xF6\x01\0"s, "😀"},
      {"UTF-32 BE", "\0\0\xFE\xFF\0\x01\xF6\x00"s, "😀"},
      {"malformed bytes",
       "a\xFF"
       "b\xE4\xBD",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"lone surrogate", "\xFF\xFE\x00\xD8"s, "\xEF\xBF\xBD"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeText(c.bytes), c.text) << c.name;
  }
}

TEST_F(SaveChatTest, TheSharedInstanceIsMadeOnce) {
  const auto& a = SaveChat::Instance();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a.get(), SaveChat::Instance().get());
  // The instance outlives this test, so its folder depends on the configuration in force when it
  // was first made. Only the slash that the path building relies on is checked.
  EXPECT_EQ(a->SavePath.back(), '/');
}

// Exists because StartTask is called on a component; it adds no behaviour of its own.
class EmojiHost : public engine::Component {
  KEEL_OBJECT(EmojiHost, engine::Component)
};

// Runs frames until the task ends (the read completes on the web worker), 10 s at most.
void RunUntilDone(engine::Player& player, const engine::TaskHandle& task) {
  // A failed ASSERT returns from this helper only, and the calling test goes on to its own checks.
  ASSERT_TRUE(keel::testing::RunFramesUntil(
      player, [&] { return task.IsDone(); }, std::chrono::seconds(10)));
}

TEST(SaveChatEmoji, TheTableLoadsFromAZipPackage) {
  TempDir dir("emoji");
  const std::string table = "[smile]=😀\n[cry]=😢\n";
  keel::testing::WriteZip(dir / "game.apk",
                          {{"assets/emoji.txt", table}, {"scenes/scenes.txt", ""}});
  engine::Application::Configure(dir / "game.apk", dir / "persistent");
  // The address is the zip's path in a jar URL, with "!/" between the archive and the entry inside
  // it.
  EXPECT_EQ(SaveChat::EmojiAddress(), "jar:file://" + dir.Path() + "/game.apk!/assets/emoji.txt");

  engine::Player player;
  auto chat = std::make_shared<SaveChat>();
  auto host = engine::SceneObject::Create("Main")->AddComponent<EmojiHost>();
  engine::LogCapture log;
  auto task = host->StartTask(chat->LoadTxt());
  // No frame has run since the task was started, so the text cannot have arrived yet.
  EXPECT_EQ(chat->LoadEmojiTxt(), "") << "empty until the load has finished";
  RunUntilDone(player, task);
  EXPECT_EQ(chat->emojiText, table);
  EXPECT_EQ(chat->LoadEmojiTxt(), table);
  EXPECT_TRUE(log.Contains(engine::LogType::Log, "Emoji Text Load Finish.........."));
}

TEST(SaveChatEmoji, AMissingTableLogsTheAddressAndKeepsTheText) {
  TempDir dir("emoji-missing");
  keel::testing::WriteZip(dir / "game.apk", {{"assets/other.txt", "x"}});
  engine::Application::Configure(dir / "game.apk", dir / "persistent");

  engine::Player player;
  auto chat = std::make_shared<SaveChat>();
  // A value set beforehand tells a failed load that leaves the field alone from one that clears
  // it.
  chat->emojiText = "set by a script";
  auto host = engine::SceneObject::Create("Main")->AddComponent<EmojiHost>();
  engine::LogCapture log;
  auto task = host->StartTask(chat->LoadTxt());
  RunUntilDone(player, task);
  EXPECT_EQ(chat->emojiText, "set by a script");
  const std::string line = SaveChat::EmojiAddress() + "下载失败";
  ASSERT_EQ(log.Count(engine::LogType::Error), 1u);
  EXPECT_TRUE(log.Contains(engine::LogType::Error, line));
  EXPECT_FALSE(log.Contains("Emoji Text Load Finish"));
}

// The task keeps a store it was started from alive, so a script's store may go first.
TEST(SaveChatEmoji, TheLoadOutlivesTheCallersHandle) {
  TempDir dir("emoji-owner");
  keel::testing::WriteZip(dir / "game.apk", {{"assets/emoji.txt", "e"}});
  engine::Application::Configure(dir / "game.apk", dir / "persistent");
  engine::Player player;
  auto chat = std::make_shared<SaveChat>();
  // The weak pointer watches the store without keeping it alive, so after the reset only the
  // running task can be holding it.
  std::weak_ptr<SaveChat> watch = chat;
  auto host = engine::SceneObject::Create("Main")->AddComponent<EmojiHost>();
  engine::LogCapture log;
  auto task = host->StartTask(chat->LoadTxt());
  chat.reset();
  EXPECT_FALSE(watch.expired());
  RunUntilDone(player, task);
  // The task handle is still in scope here, so holding a handle to a finished task does not keep
  // the store alive.
  EXPECT_TRUE(watch.expired()) << "released with the finished task";
}

}  // namespace
}  // namespace storage
