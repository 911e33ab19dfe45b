/*
 * Runs the static Application interface against real folders and zip files in a temporary
 * directory: which paths a configuration yields, which arguments it refuses, and how the platform
 * and the run-time switches read back. The state belongs to the current GameContext, so a value
 * set in a test stays until that test changes it or makes another context current. Checks of
 * defaults therefore come before the first setter in their test. A refused Configure is caught as
 * an exception, and its text is compared.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/core/Settings.h"
#include "engine/io/AppPackage.h"
#include "engine/io/Application.h"
#include "engine/io/IoSettings.h"
#include "engine/testing/TempDir.h"
#include "engine/testing/Zip.h"

namespace engine {
namespace {

using keel::testing::TempDir;

class IoApplication : public ::testing::Test {
 protected:
  // Runs ahead of each test body, so it comes before the first Configure or Settings::Set call.
  void SetUp() override { DefineIoSettings(); }
  TempDir dir_{"keel-app"};
};

TEST_F(IoApplication, FolderPackagePaths) {
  dir_.Write("pkg/assets/a.txt", "a");
  // The persistent folder is made with its parents; trailing slashes are dropped.
  Application::Configure(dir_ / "pkg/", dir_ / "home/user/files/");
  EXPECT_TRUE(Application::IsConfigured());
  EXPECT_EQ(Application::PersistentDataPath(), dir_ / "home/user/files");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "home/user/files"));
  EXPECT_EQ(Application::DataPath(), dir_ / "pkg");
  EXPECT_EQ(Application::StreamingAssetsPath(), dir_ / "pkg/assets");
  EXPECT_FALSE(Application::Package()->IsZip());
  // The fallback "?" differs from the stored "a", so a failed read shows up as a mismatch and no
  // empty optional is dereferenced.
  EXPECT_EQ(Application::Package()->Read("assets/a.txt").value_or("?"), "a");
}

TEST_F(IoApplication, ZipPackageStreamsThroughAJarAddress) {
  const std::string apk = dir_ / "base.apk";
  keel::testing::WriteZip(apk, {{"assets/a.txt", "a"}});
  Application::Configure(apk, dir_ / "files");
  EXPECT_EQ(Application::DataPath(), apk);
  EXPECT_EQ(Application::StreamingAssetsPath(), "jar:file://" + apk + "!/assets");
  EXPECT_TRUE(Application::Package()->IsZip());
}

TEST_F(IoApplication, BadConfigurationIsRefusedAndKeepsThePreviousOne) {
  dir_.Write("pkg/assets/a.txt", "a");
  // This valid configuration has to come first: the two checks after the loop compare against it.
  Application::Configure(dir_ / "pkg", dir_ / "files");
  const std::string notAZip = dir_.Write("broken.apk", "not a zip");
  const std::string aFile = dir_.Write("plain-file", "x");
  // In the expected texts "/" binds tighter than "+", so each is a prefix followed by the whole
  // joined path.
  struct Case {
    std::string package, persistent, fragment;
  } cases[] = {
      {dir_ / "missing", dir_ / "files", "application package not found: " + dir_ / "missing"},
      {notAZip, dir_ / "files", "cannot open application package " + notAZip},
      {dir_ / "pkg", aFile + "/below", "cannot create persistent data folder " + aFile + "/below"},
      {dir_ / "pkg", "", "persistent data path is empty"},
  };
  for (const auto& c : cases) {
    try {
      Application::Configure(c.package, c.persistent);
      // Reached only when Configure returns normally; it records the failure and lets the
      // remaining cases run.
      ADD_FAILURE() << c.package << " / " << c.persistent << " was accepted";
    } catch (const IoError& e) {
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(Application::DataPath(), dir_ / "pkg");
  EXPECT_EQ(Application::PersistentDataPath(), dir_ / "files");
}

TEST_F(IoApplication, PlatformFollowsTheSetting) {
  EXPECT_EQ(Application::Platform(), RuntimePlatform::Android);
  EXPECT_FALSE(Application::IsEditor());
  const struct {
    const char* value;
    RuntimePlatform platform;
    bool editor;
  } cases[] = {
      {"WindowsEditor", RuntimePlatform::WindowsEditor, true},
      {"iphoneplayer", RuntimePlatform::IPhonePlayer, false},
      {"LinuxPlayer", RuntimePlatform::LinuxPlayer, false},
      {"OSXEditor", RuntimePlatform::OSXEditor, true},
  };
  // Platform and IsEditor are asked right after each Set, so a value remembered from the previous
  // case would fail. "iphoneplayer" must still give IPhonePlayer: letter case does not matter.
  for (const auto& c : cases) {
    Settings::Set("app.platform", c.value);
    EXPECT_EQ(Application::Platform(), c.platform) << c.value;
    EXPECT_EQ(Application::IsEditor(), c.editor) << c.value;
  }
  EXPECT_STREQ(RuntimePlatformName(RuntimePlatform::IPhonePlayer), "IPhonePlayer");

  // Set takes the unknown name without complaint; the error comes when the platform is read.
  Settings::Set("app.platform", "Symbian");
  EXPECT_THROW(Application::Platform(), ArgumentError);
  // Writing a file creates the pkg folder, which leaves the setting as the only thing Configure
  // can object to.
  dir_.Write("pkg/x", "x");
  try {
    Application::Configure(dir_ / "pkg", dir_ / "files");
    ADD_FAILURE() << "an unknown platform was accepted";
  } catch (const ArgumentError& e) {
    EXPECT_STREQ(e.what(), "setting app.platform names no known platform: \"Symbian\"");
  }
}

TEST_F(IoApplication, RunTimeSwitchesAndQuitRequest) {
  EXPECT_EQ(Application::TargetFrameRate(), -1);
  EXPECT_FALSE(Application::RunInBackground());
  EXPECT_EQ(Application::SleepTimeout(), Application::kSystemSetting);
  EXPECT_FALSE(Application::IsQuitRequested());
  EXPECT_TRUE(Application::IsFocused());

  Application::SetTargetFrameRate(30);
  Application::SetRunInBackground(true);
  Application::SetSleepTimeout(Application::kNeverSleep);
  Application::SetFocused(false);
  Application::Quit(3);
  EXPECT_EQ(Application::TargetFrameRate(), 30);
  EXPECT_TRUE(Application::RunInBackground());
  EXPECT_EQ(Application::SleepTimeout(), -1);
  EXPECT_FALSE(Application::IsFocused());
  // Quit only records the request and its exit code; the calling code carries on.
  EXPECT_TRUE(Application::IsQuitRequested());
  EXPECT_EQ(Application::QuitExitCode(), 3);

  // Another game has switches of its own, at their defaults.
  GameContext other;
  EXPECT_EQ(Application::TargetFrameRate(), -1);
  EXPECT_FALSE(Application::RunInBackground());
  EXPECT_EQ(Application::SleepTimeout(), Application::kSystemSetting);
  EXPECT_FALSE(Application::IsQuitRequested());
  EXPECT_EQ(Application::QuitExitCode(), 0);
  EXPECT_TRUE(Application::IsFocused());
  EXPECT_FALSE(Application::IsConfigured());
}

}  // namespace
}  // namespace engine
