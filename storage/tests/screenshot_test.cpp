/*
 * Checks CaptureScreenshotMgr from the file name to the saved picture and the media scan request
 * that follows it. A capture is a task: a test starts it, runs player frames until it ends, then
 * decodes the PNG and probes pixels of a small known scene. The Java side is observed through the
 * calls recorded by engine::java::Vm, and the frame buffer's frame number shows which frames were
 * really drawn. Screen size and application paths are global, so the fixture sets them for each
 * test.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "engine/assets/Texture2D.h"
#include "engine/core/Log.h"
#include "engine/framebuffer/FrameBuffer.h"
#include "engine/input/Input.h"
#include "engine/io/Application.h"
#include "engine/platform/JavaVm.h"
#include "engine/player/Player.h"
#include "engine/render/Gl.h"
#include "engine/render/Screen.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/UiTransform.h"
#include "engine/testing/TempDir.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Image.h"
#include "storage/CaptureScreenshotMgr.h"

namespace storage {
namespace {

namespace fs = std::filesystem;

TEST(ScreenshotName, DefaultNamesHaveNoLeadingZerosAndNoSeparators) {
  std::tm t{};
  // The month is counted from 0, so 2 is written as 3. The parts 2024, 3, 9, 21, 7 and 5 are
  // joined without padding into 2024392175.
  t.tm_year = 2024 - 1900, t.tm_mon = 2, t.tm_mday = 9, t.tm_hour = 21, t.tm_min = 7, t.tm_sec = 5;
  EXPECT_EQ(CaptureScreenshotMgr::DefaultFileName(t), "Screenshot_2024392175.png");
  t.tm_mon = 11, t.tm_mday = 31, t.tm_hour = 23, t.tm_min = 59, t.tm_sec = 59;
  EXPECT_EQ(CaptureScreenshotMgr::DefaultFileName(t), "Screenshot_20241231235959.png");
}

TEST(ScreenshotName, ThePicturesRootIsCutBeforeAndroid) {
  struct Case {
    const char* persistent;
    const char* base;
  };
  // The cut is at the first "Android", as the path with two of them shows, and the slash before it
  // stays in the result. Without a match the whole path comes back, with no slash added.
  const Case cases[] = {
      {"/storage/emulated/0/Android/data/com.game/files", "/storage/emulated/0/"},
      {"/sdcard/Android/Android/x", "/sdcard/"},
      {"/home/player/.local/share/game", "/home/player/.local/share/game"},  // no "Android"
      {"Android/x", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CaptureScreenshotMgr::PicturesBase(c.persistent), c.base) << c.persistent;
  }
}

class ScreenshotTest : public ::testing::Test {
 protected:
  ScreenshotTest() {
    dir.Write("package/assets/readme.txt", "");
    engine::Screen::SetResolution(64, 48);
  }
  // The resolution is global and outlasts the fixture, so it is set back for tests that run later
  // in the same process.
  ~ScreenshotTest() override { engine::Screen::SetResolution(1080, 1920); }

  void Configure(const std::string& persistent) {
    engine::Application::Configure(dir / "package", persistent);
  }

  // An overlay canvas with a red image left of the centre and a blue one right of it.
  void BuildScene() {
    auto canvas = engine::SceneObject::Create("Canvas", true);
    canvas->AddComponent<engine::Canvas>();
    auto image = [&](const char* name, engine::Color color, float x) {
      auto o = engine::SceneObject::Create(name, true);
      o->GetTransform().SetParent(&canvas->GetTransform(), false);
      o->GetUiTransform()->SetSizeDelta({20, 10});
      o->GetUiTransform()->SetAnchoredPosition({x, 0});
      o->AddComponent<engine::Image>()->color = color;
    };
    // The centre of the 64 x 48 screen is (32, 24). An offset of -15 puts the red centre at x 17,
    // and a width of 20 covers 7 to 26; a height of 10 covers 19 to 28. Blue is centred at 47 in
    // the same way.
    image("Red", {1, 0, 0, 1}, -15);  // pixels x 7..26, y 19..28
    image("Blue", {0, 0, 1, 1}, 15);  // pixels x 37..56
  }

  void RunUntilDone(const engine::TaskHandle& task) {
    ASSERT_TRUE(task.IsValid());
    // The limit of 10 frames turns a capture that never ends into a failed check instead of an
    // endless loop.
    for (int i = 0; i < 10 && !task.IsDone(); ++i) player.RunFrames(1);
    ASSERT_TRUE(task.IsDone());
  }

  static void ExpectScene(const std::string& pngPath) {
    ASSERT_TRUE(fs::exists(pngPath)) << pngPath;
    auto picture = engine::Texture2D::Decode("shot", keel::testing::ReadFile(pngPath));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Width(), 64);
    EXPECT_EQ(picture->Height(), 48);
    struct Probe {
      int x, y;
      engine::Color32 want;
    };
    const engine::Color32 red{255, 0, 0, 255}, blue{0, 0, 255, 255}, black{0, 0, 0, 255};
    // The points lie on the corners of each image and one pixel outside its edges, so a shift or a
    // scaling by a single pixel fails. A picture mirrored left to right would show blue where red
    // is expected.
    const Probe probes[] = {
        {17, 24, red},   {7, 19, red},    {26, 28, red},  {6, 24, black},  {27, 24, black},
        {17, 18, black}, {17, 29, black}, {47, 24, blue}, {37, 19, blue},  {56, 28, blue},
        {57, 24, black}, {32, 24, black}, {0, 0, black},  {63, 47, black},
    };
    for (const Probe& p : probes) {
      EXPECT_EQ(picture->GetPixel(p.x, p.y), p.want) << "at " << p.x << ", " << p.y;
    }
  }

  keel::testing::TempDir dir{"screenshot"};
  engine::Player player;
};

TEST_F(ScreenshotTest, ADefaultNamedCaptureHoldsTheFrameAsDrawn) {
  Configure(dir / "persistent");
  BuildScene();
  player.RunFrames(1);
  engine::LogCapture log;
  // The default name holds the current second, which may change during the call, so the names from
  // before and after are both accepted.
  const std::string before = CaptureScreenshotMgr::DefaultFileName();
  auto task = CaptureScreenshotMgr::Instance()->CaptureScreenshot("");
  const std::string after = CaptureScreenshotMgr::DefaultFileName();
  RunUntilDone(task);

  const std::string base = engine::Application::PersistentDataPath();
  const std::vector<std::string> files = keel::testing::NamesIn(base + "/Pictures");
  ASSERT_EQ(files.size(), 1u) << "no temporary file is left";
  EXPECT_TRUE(files[0] == before || files[0] == after) << files[0];
  ExpectScene(base + "/Pictures/" + files[0]);

  // The logged address is the base folder alone, without "/Pictures" or the file name.
  EXPECT_TRUE(log.Contains(engine::LogType::Log, "图片保存地址" + base));
  const auto scans = engine::java::Vm::Get().CallsTo("scanFile");
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_TRUE(scans[0].error.empty()) << scans[0].error;
  EXPECT_EQ(std::get<engine::java::StringArray>(scans[0].args[1]),
            engine::java::StringArray{base + "/Pictures/" + files[0]});
  EXPECT_EQ(engine::java::Vm::Get().CallsTo("<init>").size(), 1u) << "one scanner connection";
  EXPECT_EQ(engine::java::Vm::Get().LiveHandles(), 0u) << "every Java reference is released";
}

TEST_F(ScreenshotTest, AGivenNameOnAnAndroidPathGoesToTheSharedPictures) {
  Configure(dir / "sdcard/Android/data/com.game/files");
  BuildScene();
  auto task = CaptureScreenshotMgr::Instance()->CaptureScreenshot("mine.png");
  // The capture is already started here, so the address must be logged during the frames that
  // follow and not by the starting call.
  engine::LogCapture log;
  RunUntilDone(task);
  const std::string base = dir / "sdcard/";
  // The base keeps its trailing slash, so the joined path contains "//Pictures". The file system
  // treats that as one slash, which is why the next check finds the file under the plain path.
  EXPECT_EQ(CaptureScreenshotMgr::PicturePath("mine.png"), base + "/Pictures/mine.png");
  ExpectScene(dir / "sdcard/Pictures/mine.png");
  EXPECT_TRUE(log.Contains(engine::LogType::Log, "图片保存地址" + base));
}

TEST_F(ScreenshotTest, EachCaptureHasItsOwnObjectAndTheSameNameIsReplaced) {
  Configure(dir / "persistent");
  BuildScene();
  const size_t objects = player.GetWorld().Objects().size();
  auto first = CaptureScreenshotMgr::Instance()->CaptureScreenshot("same.png");
  auto second = CaptureScreenshotMgr::Instance()->CaptureScreenshot("same.png");
  // Both objects exist as soon as the calls return, before a frame has run.
  EXPECT_EQ(player.GetWorld().Objects().size(), objects + 2);
  engine::LogCapture log;
  RunUntilDone(first);
  RunUntilDone(second);
  EXPECT_EQ(player.GetWorld().Objects().size(), objects + 2) << "the objects stay";
  ExpectScene(engine::Application::PersistentDataPath() + "/Pictures/same.png");
  EXPECT_EQ(engine::java::Vm::Get().CallsTo("scanFile").size(), 2u);
}

// Starts one capture from its GUI pass, after that frame's render step has run.
class CaptureFromGui : public engine::Component {
  KEEL_OBJECT(CaptureFromGui, engine::Component)

 public:
  engine::TaskHandle task;
  void OnGUI() override {
    // OnGUI runs again in later frames, and without this guard a new capture would be started each
    // time and replace the handle.
    if (!task.IsValid()) task = CaptureScreenshotMgr::Instance()->CaptureScreenshot("gui.png");
  }
};

TEST_F(ScreenshotTest, TheScreenIsDrawnOnlyForTheFramesOfACapture) {
  Configure(dir / "persistent");
  BuildScene();
  const engine::FrameBuffer& fb = engine::FrameBuffer::Instance();
  player.RunFrames(2);
  auto task = CaptureScreenshotMgr::Instance()->CaptureScreenshot("one.png");
  RunUntilDone(task);
  ExpectScene(engine::Application::PersistentDataPath() + "/Pictures/one.png");
  // Frame() gives the number of the last drawn frame, not a count of draws. Two frames ran undrawn
  // before the capture, so its frame is number 3.
  const int64_t drawn = fb.Frame();
  EXPECT_EQ(drawn, 3) << "the frame it was started in";
  player.RunFrames(3);
  EXPECT_EQ(fb.Frame(), drawn) << "no frame after the capture pays for a render";

  // Started after its frame's render step: the picture is of a later frame, never stale.
  auto gui = engine::SceneObject::Create("Gui")->AddComponent<CaptureFromGui>();
  player.RunFrames(1);
  RunUntilDone(gui->task);
  ExpectScene(engine::Application::PersistentDataPath() + "/Pictures/gui.png");
  const int64_t drawnForGui = fb.Frame();
  // The three idle frames moved the frame number on without a draw, so a picture taken after them
  // must have a number above 3 + 3 = 6.
  EXPECT_GT(drawnForGui, drawn + 3);
  player.RunFrames(3);
  EXPECT_EQ(fb.Frame(), drawnForGui);
}

TEST_F(ScreenshotTest, AFailedWriteIsLoggedAndRequestsNoScan) {
  Configure(dir / "persistent");
  // A plain file stands where the Pictures folder has to be made, so the save fails.
  keel::testing::WriteFile(engine::Application::PersistentDataPath() + "/Pictures", "a file");
  engine::LogCapture log;
  auto task = CaptureScreenshotMgr::Instance()->CaptureScreenshot("x.png");
  // The task still has to end: the failure is logged as an exception and does not escape from
  // RunFrames or leave the capture waiting.
  RunUntilDone(task);
  EXPECT_EQ(log.Count(engine::LogType::Exception), 1u);
  EXPECT_TRUE(log.Contains(engine::LogType::Exception, "/Pictures/"));
  EXPECT_FALSE(log.Contains("图片保存地址"));
  EXPECT_TRUE(engine::java::Vm::Get().CallsTo("scanFile").empty());
}

}  // namespace
}  // namespace storage
