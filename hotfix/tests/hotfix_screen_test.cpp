/*
 * Tests the text rules of the update and the screen that shows it. The rule tests call static
 * functions directly. The screen tests build the controls by hand, then drive the screen as its
 * callers do, with messages sent by name to the root object, some packing several numbers into one
 * string split by semicolons. They read the result back from the slider, the texts and the
 * application's quit state, which is global and stays set within a test.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/core/Settings.h"
#include "engine/io/Application.h"
#include "engine/player/Player.h"
#include "engine/scene/Messages.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/Transform.h"
#include "engine/testing/Ports.h"
#include "engine/testing/TempDir.h"
#include "engine/ui/Button.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "host/config/ConfigSettings.h"
#include "hotfix/HotFixManager.h"
#include "hotfix/HotFixUIBehavior.h"

namespace {

// Dots become folders and the name is lowered to make the bundle path. In a list, "\r\n", "\n" and
// a lone "\r" each end a name, and blank lines give no entry.
TEST(HotFixRules, ModuleBundleNamesAndModuleLists) {
  EXPECT_EQ(HotFixManager::ModuleBundleName("UI.Login.View"), "lua/ui/login/view.lua.bytes.ab");
  EXPECT_EQ(HotFixManager::ModuleBundleName("Init"), "lua/init.lua.bytes.ab");
  EXPECT_EQ(HotFixManager::SplitModuleList("Init\r\nUI.Login.View\r\n\r\nGame.Main\nLast\rEnd"),
            (std::vector<std::string>{"Init", "UI.Login.View", "Game.Main", "Last", "End"}));
  EXPECT_TRUE(HotFixManager::SplitModuleList("\r\n\n").empty());
}

// Bytes are divided by 1048576 and shown with two decimals, but a value under the floor becomes
// the plain text "0.2": 104857 bytes are about 0.1, while 230687 are 0.22 and keep their own
// figure.
TEST(HotFixRules, TheQuestionsSizeTextIsAtLeastPointTwo) {
  const struct {
    double bytes;
    const char* text;
  } cases[] = {{104857, "0.2"}, {209715, "0.2"},     {230687, "0.22"},
               {0, "0.2"},      {10485760, "10.00"}, {1572864, "1.50"}};
  for (const auto& c : cases) {
    EXPECT_EQ(HotFixManager::SizeText(c.bytes), c.text) << c.bytes;
  }
}

// The text is "count|name". A name other than "null" wins and loses its line end; with "null" a
// number from 1 to the count is picked. A count of zero, one that is no number, or a text without
// the bar falls back to "1".
TEST(HotFixRules, BackgroundPictureChoice) {
  auto fixed = [](int n) { return n; };  // the largest choice, to see the range
  EXPECT_EQ(HotFixUIBehavior::PickTexture("3|null", fixed), "3");
  EXPECT_EQ(HotFixUIBehavior::PickTexture("0|null", fixed), "1");
  EXPECT_EQ(HotFixUIBehavior::PickTexture("x|null", fixed), "1");
  EXPECT_EQ(HotFixUIBehavior::PickTexture("3|sea", fixed), "sea");
  EXPECT_EQ(HotFixUIBehavior::PickTexture("3|sea\n", fixed), "sea");
  EXPECT_EQ(HotFixUIBehavior::PickTexture("3", fixed), "1");
  EXPECT_EQ(HotFixUIBehavior::PickTexture("<Error>NoSuchKey</Error>|x", fixed), "1");
  std::set<std::string> seen;
  int calls = 0;
  // Returns 1, 2, 3 in turn for a count of 3, so six picks reach all three pictures.
  auto cycle = [&calls](int n) { return 1 + (calls++ % n); };
  for (int i = 0; i < 6; ++i) seen.insert(HotFixUIBehavior::PickTexture("3|null", cycle));
  EXPECT_EQ(seen, (std::set<std::string>{"1", "2", "3"}));
}

// The screen with its controls, as the first scene wires it.
class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::DefineConfigSettings();
    // Nothing answers there: the screen's own fetches fail at once and it falls back.
    engine::Settings::Set("config.oss_path",
                          "http://127.0.0.1:" + std::to_string(keel::testing::FreePort()) + "/");
    dir_.Write("pkg/assets/.keep", "");
    engine::Application::Configure(dir_ / "pkg", dir_ / "persistent");
    auto root = engine::SceneObject::Create("HotFixUI", true);
    auto child = [&](const char* name) {
      auto o = engine::SceneObject::Create(name, true);
      o->GetTransform().SetParent(&root->GetTransform(), false);
      return o;
    };
    slider_ = child("Slider")->AddComponent<engine::Slider>();
    label_ = child("Label")->AddComponent<engine::Text>();
    percent_ = child("Percent")->AddComponent<engine::Text>();
    panel_ = child("Sure");
    question_ = child("Question")->AddComponent<engine::Text>();
    sure_ = child("Yes")->AddComponent<engine::Button>();
    cancel_ = child("No")->AddComponent<engine::Button>();
    panel_->SetActive(false);
    // Fields first, as a scene document sets them before Awake.
    root->SetActive(false);
    ui_ = root->AddComponent<HotFixUIBehavior>();
    ui_->sliderProgress = slider_;
    ui_->labelProgress = label_;
    ui_->percentText = percent_;
    ui_->downloadSure = panel_;
    ui_->downloadText = question_;
    ui_->sure = sure_;
    ui_->cancel = cancel_;
    root->SetActive(true);
    RegisterHotFixTypes();
    root_ = root;
  }

  // Declared first and so destroyed last: the folders given to the application outlive the player
  // and the scene objects.
  keel::testing::TempDir dir_{"hotfix-screen"};
  engine::Player player_;
  std::shared_ptr<engine::SceneObject> root_;
  std::shared_ptr<engine::SceneObject> panel_;
  std::shared_ptr<HotFixUIBehavior> ui_;
  std::shared_ptr<engine::Slider> slider_;
  std::shared_ptr<engine::Text> label_, percent_, question_;
  std::shared_ptr<engine::Button> sure_, cancel_;
};

TEST_F(ScreenTest, DownloadProgressIsEstimatedFromTheShareOfFilesDone) {
  player_.RunFrames(1);
  EXPECT_EQ(slider_->maxValue, 1);
  EXPECT_EQ(slider_->value, 1);
  // The string holds total bytes and number of files. With one of four files done, the share is
  // 25% and the size shown is a quarter of 10.00M, whatever that file really weighed.
  engine::SendMessage(*root_, "StartCheck", std::string("10485760;4"));
  EXPECT_EQ(percent_->text, "0%");
  EXPECT_TRUE(percent_->GetSceneObject().ActiveSelf());
  engine::SendMessage(*root_, "UpdateCheck", int64_t{1});
  EXPECT_EQ(percent_->text, "25.00%");
  EXPECT_EQ(slider_->maxValue, 4);
  EXPECT_EQ(slider_->value, 1);
  EXPECT_EQ(label_->text, "正在下载更新   2.50M/10.00M");
  engine::SendMessage(*root_, "HideLabel");
  EXPECT_FALSE(percent_->GetSceneObject().ActiveSelf());

  // Setting a new maximum also puts the value back to 0, so the next phase starts with an empty
  // bar.
  engine::SendMessage(*root_, "SetProgressMax", 1.0);
  EXPECT_EQ(slider_->maxValue, 1);
  EXPECT_EQ(slider_->value, 0);
  engine::SendMessage(*root_, "SetProgressValue", 0.5);
  EXPECT_EQ(percent_->text, "50.00%");
  engine::SendMessage(*root_, "UpdateLabelProgress", std::string("正在启动游戏"));
  EXPECT_EQ(label_->text, "正在启动游戏");
  engine::SendMessage(*root_, "UpdateSliderProgress1", 0.4);
  EXPECT_FLOAT_EQ(slider_->value, 0.4f);
}

TEST_F(ScreenTest, DownloadProgressCountsBytesWithARateAndTheTimeLeft) {
  player_.RunFrames(1);
  // One large bundle of four: its bytes, not a quarter per file, move the bar.
  engine::SendMessage(*root_, "StartCheck", std::string("10485760;4"));
  // The fields are bytes done, bytes in total and bytes per second. A rate of 0 means unknown and
  // leaves both the speed and the time left out of the label.
  engine::SendMessage(*root_, "UpdateCheckBytes", std::string("3145728;10485760;0"));
  EXPECT_EQ(percent_->text, "30.00%");
  EXPECT_EQ(slider_->maxValue, 10485760);
  EXPECT_EQ(slider_->value, 3145728);
  EXPECT_EQ(label_->text, "正在下载更新   3.00M/10.00M") << "no rate known yet";
  // 5242880 bytes remain at 1048576 per second, which gives the 5 seconds in the label.
  engine::SendMessage(*root_, "UpdateCheckBytes", std::string("5242880;10485760;1048576"));
  EXPECT_EQ(percent_->text, "50.00%");
  EXPECT_EQ(label_->text, "正在下载更新   5.00M/10.00M   1.00M/s   剩余5秒");
  // A file done does not take the bar back to files.
  engine::SendMessage(*root_, "UpdateCheck", int64_t{1});
  // Counting by files would have shown 25.00% here, one of four.
  EXPECT_EQ(percent_->text, "50.00%");
  EXPECT_EQ(slider_->value, 5242880);
}

TEST_F(ScreenTest, TheQuestionRunsOneActionPerPressAndDeclineQuits) {
  int retries = 0;
  ui_->ShowRetry("first", [&] { ++retries; });
  ui_->ShowRetry("second", [&] { retries += 10; });
  EXPECT_TRUE(ui_->IsAsking());
  EXPECT_EQ(question_->text, "second");
  sure_->Press();
  // Had both handlers stayed attached, one press would have made this 11.
  EXPECT_EQ(retries, 10) << "the handler of the earlier question must be gone";
  EXPECT_FALSE(ui_->IsAsking());

  engine::SendMessage(*root_, "ShowDownLoadSure", std::string("本次有1.00M更新，是否开始更新"));
  EXPECT_EQ(question_->text, "本次有1.00M更新，是否开始更新");
  EXPECT_FALSE(engine::Application::IsQuitRequested());
  EXPECT_FALSE(ui_->IsRetryChoice());
  cancel_->Press();
  EXPECT_FALSE(ui_->IsAsking());
  EXPECT_TRUE(engine::Application::IsQuitRequested());
  EXPECT_EQ(engine::Application::QuitExitCode(), 0) << "the player's own choice";

  ui_->ShowRetry("下载失败", [] {});
  EXPECT_TRUE(ui_->IsRetryChoice());
  cancel_->Press();
  // A quit was already requested by the first decline, so the exit code is what tells the two
  // apart: declining a retry replaces the 0 with 1.
  EXPECT_EQ(engine::Application::QuitExitCode(), 1) << "the update did not happen";
}

}  // namespace
