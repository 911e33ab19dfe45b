/*
 * Checks the file locations and server addresses used for package lists and asset bundles. The
 * fixture defines the settings and points the application at a temporary package and persistent
 * folder, and the path functions are then compared with strings built from those folders and the
 * sub channel. The platform paths start empty and a sub channel stays once an address has used it,
 * so a test must set its values before it asks for a path.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/core/Settings.h"
#include "engine/io/Application.h"
#include "engine/testing/TempDir.h"
#include "host/config/ConfigSettings.h"
#include "host/config/ConfigTables.h"
#include "host/config/GlobalDefine.h"
#include "host/config/HotFixPaths.h"
#include "host/config/MainStatics.h"

namespace {

class HotFixPathsTest : public ::testing::Test {
 protected:
  // The list is written under pkg/assets because that is where the streaming path of a package at
  // pkg leads; the first test reads it back through that path.
  void SetUp() override {
    config::DefineConfigSettings();
    dir_.Write("pkg/assets/PackageConfig.xml", "<x/>");
    engine::Application::Configure(dir_ / "pkg", dir_ / "persistent");
    persistent_ = engine::Application::PersistentDataPath();
    streaming_ = engine::Application::StreamingAssetsPath();
  }

  keel::testing::TempDir dir_{"hotfix-paths"};
  std::string persistent_;
  std::string streaming_;
};

TEST_F(HotFixPathsTest, LocationsFollowPersistentStreamingAndContentFolder) {
  engine::Settings::Set(config::kOssPathKey, "http://127.0.0.1:9/");
  engine::Settings::Set("config.sub_channel.publisher_android", "s7");
  // The sub channel is a folder twice over, and the slash between host and folder comes from the
  // OSS path setting itself.
  const std::string server = "http://127.0.0.1:9/s7/s7";
  using P = HotFixManagerPaths;
  EXPECT_EQ(P::localXmlPath(), persistent_ + "/PackageConfig.xml");
  EXPECT_EQ(P::newXmlPath(), persistent_ + "/PackageConfigNew.xml");
  EXPECT_EQ(P::serverXmlPath(), server + "/PackageConfig.xml");
  EXPECT_EQ(P::_serverLuaManifestPath(), server + "/AssetBundles/LuaManifest.txt");
  EXPECT_EQ(P::_apkXmlPath(), streaming_ + "/PackageConfig.xml");
  // The bundle prefixes and roots end in a slash, so a bundle name can be appended to them
  // directly.
  EXPECT_EQ(P::BundleDownloadPrefix(), server + "/AssetBundles/Android/");
  EXPECT_EQ(P::BundleStorePath(), persistent_ + "/AssetBundles/Android/");
  EXPECT_EQ(P::PackagedBundleRoot("Android"), streaming_ + "/AssetBundles/Android/");
  EXPECT_EQ(P::DownloadedBundleRoot("Android"), persistent_ + "/AssetBundles/Android/");
  EXPECT_EQ(P::_fileXmlName, "PackageConfig.xml");
  EXPECT_EQ(P::_newXmlName, "PackageConfigNew.xml");
  EXPECT_EQ(P::_luaManifest, "/AssetBundles/LuaManifest.txt");
  EXPECT_EQ(P::_wwwRequestPrefix, "");
  EXPECT_EQ(P::platformString, "Android");
  // The shipped list is readable where the path says.
  EXPECT_EQ(dir_.Read(P::_apkXmlPath()), "<x/>");
}

TEST_F(HotFixPathsTest, FolderAndBundleNamesGoIntoAddressesPercentEncoded) {
  engine::Settings::Set(config::kOssPathKey, "http://127.0.0.1:9/cdn/");
  engine::Settings::Set("config.sub_channel.publisher_android", "s 7#");
  // Only the sub channel is encoded, not the base: "s 7#" becomes "s%207%23" while "/cdn/" keeps
  // its slashes. A raw # would start a URL fragment and cut off the rest of the address.
  const std::string server = "http://127.0.0.1:9/cdn/s%207%23/s%207%23";
  using P = HotFixManagerPaths;
  // Here the sub channel appears once, as a file name instead of a folder pair.
  EXPECT_EQ(GlobalDefine::serverPath(), "http://127.0.0.1:9/cdn/ServerPath/s%207%23.txt");
  EXPECT_EQ(GlobalDefine::hotfixBGPath(), server + "/hotfix/hotfixBG.txt");
  EXPECT_EQ(P::serverXmlPath(), server + "/PackageConfig.xml");
  EXPECT_EQ(P::BundleAddress("data/hello.txt"), server + "/AssetBundles/Android/data/hello.txt.ab");
  EXPECT_EQ(P::BundleAddress("ui/with space#2?.prefab"),
            server + "/AssetBundles/Android/ui/with%20space%232%3F.prefab.ab");
  // Text outside ASCII is encoded per UTF-8 byte, three for each of these characters, and a
  // literal % becomes %25 so that it is not taken for an escape.
  EXPECT_EQ(P::BundleAddress("音效/100%"),
            server + "/AssetBundles/Android/%E9%9F%B3%E6%95%88/100%25.ab");
}

TEST_F(HotFixPathsTest, PlatformPathsWaitForThePathStep) {
  using P = HotFixManagerPaths;
  EXPECT_EQ(P::_serverAbPlatformPath(), "");
  EXPECT_EQ(P::_localAbPlatformPath(), "");
  // Fills both paths; the platform name is the folder and also the file inside it, hence
  // "Android/Android".
  P::SetPlatformPaths(P::platformString);
  EXPECT_EQ(P::_serverAbPlatformPath(),
            GlobalDefine::_hotfixServerPath() + "/AssetBundles/Android/Android");
  EXPECT_EQ(P::_localAbPlatformPath(), persistent_ + "/AssetBundles/Android/Android");
}

TEST_F(HotFixPathsTest, ServerLocationsKeepTheSubChannelOfTheirFirstUse) {
  // This first read fixes the sub channel, so it has to come before SetSubChannel.
  const std::string first = HotFixManagerPaths::serverXmlPath();
  MainStatics::SetSubChannel("later");
  HotFixManagerPaths::SetPlatformPaths("Android");
  EXPECT_EQ(HotFixManagerPaths::serverXmlPath(), first);
  // rfind with position 0 matches only at the start, so a result of 0 means the address begins
  // with the server path.
  EXPECT_EQ(HotFixManagerPaths::_serverAbPlatformPath().rfind(GlobalDefine::_hotfixServerPath(), 0),
            0u);
  const std::string sub = Config_subChannel::publisherAndroid();
  EXPECT_EQ(first, GlobalDefine::ossPath() + sub + "/" + sub + "/PackageConfig.xml");
}

}  // namespace
