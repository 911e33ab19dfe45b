/*
 * Checks how build settings turn into Main's values and the content addresses, and when each of
 * them becomes fixed. Most tests follow the same path: override settings or set a value, make the
 * first read, then compare what the accessors return. The order matters, because the first read of
 * Main's values and the first read of an address each freeze their own group. Tests that try
 * several configurations open a new game for each case, so nothing derived carries over.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/assets/Texture2D.h"
#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/core/Settings.h"
#include "host/config/BuildConfig.h"
#include "host/config/ConfigSettings.h"
#include "host/config/ConfigTables.h"
#include "host/config/GlobalDefine.h"
#include "host/config/KeyPair.h"
#include "host/config/MainStatics.h"

namespace {

// Every test starts from the build values with nothing derived yet (a game of its own).
class ConfigTest : public ::testing::Test {
 protected:
  // Defines the config settings before the test body overrides or reads them.
  void SetUp() override { config::DefineConfigSettings(); }
};

// The version is compared with the build constant and with a literal, so raising the build version
// means changing this test too. The last three checks cover the fields that start without a
// setting.
TEST_F(ConfigTest, MainStaticsStartAsTheBuildValues) {
  EXPECT_EQ(MainStatics::GameVersion(), build_config::kGameVersion);
  EXPECT_EQ(MainStatics::GameVersion(), "1.0.1");
  EXPECT_EQ(MainStatics::GameResVersion(), "10001");
  EXPECT_EQ(MainStatics::Channel(), Config_Channel::selfChannel());
  EXPECT_EQ(MainStatics::SubChannel(), Config_subChannel::publisherAndroid());
  EXPECT_EQ(MainStatics::Platform_channel(), Config_Platform::publisherPlatform());
  EXPECT_EQ(MainStatics::AppId(), build_config::kAppId);
  EXPECT_EQ(MainStatics::BundleId(), build_config::kBundleId);
  EXPECT_EQ(MainStatics::TapDBAppId(), build_config::kTapDbAppId);
  EXPECT_EQ(MainStatics::quickProductCode(), build_config::kQuickProductCode);
  EXPECT_EQ(MainStatics::quickProductKey(), build_config::kQuickProductKey);
  EXPECT_EQ(MainStatics::GetMineIP(), "");
  EXPECT_EQ(MainStatics::GetServerType(), 2);
  EXPECT_EQ(MainStatics::GetServerIP(), "");
}

TEST_F(ConfigTest, BuildValuesHaveTheirAgreedForms) {
  // True only for exactly n characters, each a decimal digit: "10001" passes for n = 5, while
  // "1000" and "1000a" do not. The failing value is printed by the checks that use it.
  auto digits = [](const std::string& s, size_t n) {
    return s.size() == n && s.find_first_not_of("0123456789") == std::string::npos;
  };
  EXPECT_TRUE(digits(MainStatics::quickProductCode(), 32)) << MainStatics::quickProductCode();
  EXPECT_TRUE(digits(MainStatics::quickProductKey(), 8)) << MainStatics::quickProductKey();
  EXPECT_TRUE(digits(MainStatics::AppId(), 5)) << MainStatics::AppId();
  const std::string tap = MainStatics::TapDBAppId();
  EXPECT_EQ(tap.size(), 16u);
  EXPECT_EQ(tap.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
  EXPECT_EQ(Config_Channel::xiao7(), "xiao7");
  EXPECT_EQ(Config_Channel::testquickChannel(), "quick");
  EXPECT_EQ(Config_Platform::xiao7(), "xiao7");
  EXPECT_EQ(Config_Platform::quickPlatform(), "quick");
  EXPECT_EQ(Config_subChannel::xiao7(), "xiao7");
  // The addresses are made by appending straight to the base, so its final slash is part of the
  // agreed form.
  EXPECT_EQ(GlobalDefine::ossPath().back(), '/');
}

// Writes go in through setters and through field references, and are read back through the
// getters, which shows that both ways reach the same stored value.
TEST_F(ConfigTest, PropertiesWriteThroughForEveryLaterReader) {
  MainStatics::SetChannel("other");
  MainStatics::SetTapDBAppId("0");
  MainStatics::SetGameVersion("2.0.0");
  MainStatics::SetGameResVersion("20002");
  MainStatics::SetPlatform_channel("pf");
  MainStatics::serverType() = 1;
  MainStatics::serverIP() = "10.1.2.3:9000";
  EXPECT_EQ(MainStatics::Channel(), "other");
  EXPECT_EQ(MainStatics::_channel(), "other");
  EXPECT_EQ(MainStatics::TapDBAppId(), "0");
  EXPECT_EQ(MainStatics::GameVersion(), "2.0.0");
  EXPECT_EQ(MainStatics::GameResVersion(), "20002");
  EXPECT_EQ(MainStatics::Platform_channel(), "pf");
  EXPECT_EQ(MainStatics::GetServerType(), 1);
  EXPECT_EQ(MainStatics::GetServerIP(), "10.1.2.3:9000");
  // The table entry the channel came from is not a variable: it keeps the build value.
  EXPECT_EQ(Config_Channel::selfChannel(), build_config::kChannelSelf);
}

// For sub-channel s1 the server list is the base followed by ServerPath/s1.txt, and the content
// folder is the base followed by s1/s1. The expected texts are joined by hand here so that they do
// not depend on the code under test. The bases include a file address, as the derivation only
// joins text.
TEST_F(ConfigTest, ContentAddressesFollowBaseAndSubChannel) {
  const struct {
    const char* base;
    const char* sub;
  } cases[] = {
      {"http://127.0.0.1:8080/", "pubandroid"},
      {"https://cdn.example.test/game/", "s1"},
      {"file:///srv/content/", "test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " " + c.sub);
    engine::GameContext game;  // derives everything again from its own settings
    engine::Settings::Set(config::kOssPathKey, c.base);
    // This entry is overridden because Main's default sub-channel is taken from it. Both settings
    // must be set before the first address is read below.
    engine::Settings::Set("config.sub_channel.publisher_android", c.sub);
    const std::string b = c.base, s = c.sub;
    EXPECT_EQ(GlobalDefine::ossPath(), b);
    EXPECT_EQ(GlobalDefine::serverPath(), b + "ServerPath/" + s + ".txt");
    EXPECT_EQ(GlobalDefine::_hotfixServerPath(), b + s + "/" + s);
    EXPECT_EQ(GlobalDefine::hotfixBGPath(), b + s + "/" + s + "/hotfix/hotfixBG.txt");
    EXPECT_EQ(GlobalDefine::cdnUrl(), b + s + "/" + s + "/hotfix/TipsLabel.txt");
    EXPECT_EQ(GlobalDefine::hotfixBG(), b + s + "/" + s + "/hotfix/1.png");
    // The remaining fields do not depend on the case: they keep their empty start values until the
    // start-up stores something.
    EXPECT_EQ(GlobalDefine::hotfixBGTexture(), nullptr);
    EXPECT_EQ(GlobalDefine::obbPath(), "");
    EXPECT_FALSE(GlobalDefine::isDownObb());
  }
}

TEST_F(ConfigTest, AddressesAreDerivedOnceAndIgnoreLaterSubChannelChanges) {
  const std::string sub = MainStatics::SubChannel();
  // The accessors return references, so the texts are copied here. Comparing through a kept
  // reference would compare the stored value with itself and could not show a change.
  const std::string server = GlobalDefine::serverPath();
  const std::string folder = GlobalDefine::_hotfixServerPath();
  MainStatics::SetSubChannel("moved");
  // Changing the settings as well as Main's value shows that neither source is consulted again
  // after the first read.
  engine::Settings::Set(config::kOssPathKey, "http://elsewhere.test/");
  engine::Settings::Set("config.sub_channel.publisher_android", "elsewhere");
  EXPECT_EQ(MainStatics::SubChannel(), "moved");
  EXPECT_EQ(GlobalDefine::serverPath(), server);
  EXPECT_EQ(GlobalDefine::_hotfixServerPath(), folder);
  EXPECT_EQ(GlobalDefine::cdnUrl(), folder + "/hotfix/TipsLabel.txt");
  // Ties the saved address to the original sub-channel. This relies on the build's name needing no
  // percent-encoding, since the address holds the encoded form.
  EXPECT_NE(server.find(sub), std::string::npos);
}

TEST_F(ConfigTest, SubChannelSetBeforeFirstAddressReadIsUsed) {
  // Main's values are fixed at their first use, the addresses only at theirs: a script or the
  // expansion-file check may pick the sub-channel in between.
  MainStatics::SetSubChannel("early");
  // The setter above created Main's values and then replaced the sub-channel, and this is the
  // first address read, so it picks up "early".
  EXPECT_EQ(GlobalDefine::serverPath(), GlobalDefine::ossPath() + "ServerPath/early.txt");
}

// Each assignment is a key, an equals sign and a value, and all four come before the first read.
// The check of the sub-channel then fixes Main's values, app id included, while the addresses are
// derived only at the server path check.
TEST_F(ConfigTest, OverridesBeforeFirstUseChangeTheDerivedValues) {
  engine::Settings::SetFromAssignment("config.oss_path=http://10.0.0.5:81/cdn/");
  engine::Settings::SetFromAssignment("config.sub_channel.publisher_android=dev");
  engine::Settings::SetFromAssignment("config.channel.self_channel=mine");
  engine::Settings::SetFromAssignment("config.app_id=54321");
  EXPECT_EQ(MainStatics::SubChannel(), "dev");
  EXPECT_EQ(MainStatics::Channel(), "mine");
  EXPECT_EQ(MainStatics::AppId(), "54321");
  EXPECT_EQ(GlobalDefine::serverPath(), "http://10.0.0.5:81/cdn/ServerPath/dev.txt");
  // After first use the values belong to the process; a late override moves nothing.
  engine::Settings::Set("config.app_id", "11111");
  EXPECT_EQ(MainStatics::AppId(), "54321");
}

// Stores through the references the accessors return and reads back with fresh calls, so a value
// kept only in a temporary would be noticed.
TEST_F(ConfigTest, MutableGlobalsKeepWhatTheStartUpStores) {
  GlobalDefine::hotfixBG() = GlobalDefine::_hotfixServerPath() + "/hotfix/3.png";
  GlobalDefine::obbPath() = "/sdcard/main.obb";
  GlobalDefine::isDownObb() = true;
  auto texture = std::make_shared<engine::Texture2D>(4, 2);
  GlobalDefine::hotfixBGTexture() = texture;
  // Shared pointers compare by address, so this asks for the very same texture and not an equal
  // one.
  EXPECT_EQ(GlobalDefine::hotfixBGTexture(), texture);
  EXPECT_EQ(GlobalDefine::hotfixBG(), GlobalDefine::_hotfixServerPath() + "/hotfix/3.png");
  EXPECT_EQ(GlobalDefine::obbPath(), "/sdcard/main.obb");
  EXPECT_TRUE(GlobalDefine::isDownObb());
}

// Pins the number and the text of each state, because the texts are found by using the number as
// an index. Reordering the states or the texts alone would pair a state with the wrong message.
TEST_F(ConfigTest, HotFixStatesAndTheirTexts) {
  using S = GlobalDefine::HotFixState;
  const struct {
    S state;
    int value;
    const char* text;
  } cases[] = {
      {S::CheckUpdate, 0, "正在检查更新"}, {S::StartDownload, 1, "正在下载"},
      {S::StartLoading, 2, "正在加载"},    {S::StartGame, 3, "加载完成, 开始游戏"},
      {S::InitGame, 4, "游戏初始化"},
  };
  // Stops the test if the table has another size, before the loop indexes it with values up to 4.
  ASSERT_EQ(GlobalDefine::HotFixStateText.size(), 5u);
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.state), c.value);
    EXPECT_EQ(GlobalDefine::TextOf(c.state), c.text);
    EXPECT_EQ(GlobalDefine::HotFixStateText[c.value], c.text);
  }
  EXPECT_EQ(GlobalDefine::ABSuffix, ".ab");
}

// Needs no fixture, as a key pair reads no settings.
TEST(KeyPair, NewPairIsZeroFilledWithTheStandardSizes) {
  static_assert(KeyPair::kKeySize == 32 && KeyPair::kIvSize == 16);
  KeyPair pair;
  // The round brackets matter: they make 32 zero bytes, whereas braces would make a vector of the
  // two values 32 and 0.
  EXPECT_EQ(pair.Key(), std::vector<uint8_t>(32, 0));
  EXPECT_EQ(pair.IV(), std::vector<uint8_t>(16, 0));
  pair.SetKey(std::vector<uint8_t>(32, 0xAB));
  // A three-byte vector is kept as given, which shows that the standard sizes apply only to a new
  // pair.
  pair.SetIV({1, 2, 3});
  EXPECT_EQ(pair.Key(), std::vector<uint8_t>(32, 0xAB));
  // The extra brackets keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(pair.IV(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(KeyPair().Key(), std::vector<uint8_t>(32, 0));  // pairs share nothing
}

// Compares the listed default and not the current value, so the check is about how each setting
// was defined. The sample takes keys from the plain settings and from all three tables.
TEST_F(ConfigTest, EveryConfigValueIsASettingListedWithItsBuildDefault) {
  const struct {
    const char* key;
    const char* value;
  } cases[] = {
      {"config.oss_path", build_config::kOssPath},
      {"config.game_version", build_config::kGameVersion},
      {"config.bundle_id", build_config::kBundleId},
      {"config.channel.self_channel", build_config::kChannelSelf},
      {"config.platform.publisher_platform", build_config::kPlatformPublisher},
      {"config.sub_channel.obb_android", build_config::kSubChannelObbAndroid},
      {"config.sub_channel.distributor11", build_config::kSubChannelDistributor11},
      {"config.whitelist_address", build_config::kWhitelistAddress},
  };
  for (const auto& c : cases) {
    // A missing key ends the test here, before the setting is fetched by that key.
    ASSERT_TRUE(engine::Settings::Has(c.key)) << c.key;
    EXPECT_EQ(engine::Settings::Get(c.key).Default(), c.value);
    EXPECT_FALSE(engine::Settings::Get(c.key).Description().empty());
  }
  size_t count = 0;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test, and
  // its true or false adds 1 or 0.
  for (const auto* s : engine::Settings::All()) count += s->Key().rfind("config.", 0) == 0;
  // Nine plain settings plus the 8 channel, 5 platform and 20 sub-channel entries make 42. Adding
  // or removing a config setting means changing this sum.
  EXPECT_EQ(count, 9u + 8u + 5u + 20u);
  // A key outside the config settings is refused with an exception, so a mistyped key does not
  // pass as an empty value.
  EXPECT_THROW(config::ConfigValue("net.something"), engine::ArgumentError);
}

TEST_F(ConfigTest, ValidationRefusesAddressesThatWouldFetchFromTheWrongPlace) {
  // The build defaults must pass first, otherwise a refusal in the loop could not be put down to
  // the value that the case sets.
  EXPECT_NO_THROW(config::ValidateConfigSettings());
  const struct {
    const char* key;
    const char* value;
    const char* message;
  } cases[] = {
      {"config.oss_path", "http://127.0.0.1:8080", "setting config.oss_path must end in /"},
      {"config.sub_channel.publisher_android", "a/b", "must be a plain folder name"},
      {"config.sub_channel.publisher_android", "..", "must be a plain folder name"},
  };
  for (const auto& c : cases) {
    // A new game for each case drops the previous bad value. If the base without its slash were
    // still set, it could be refused first and give the wrong message for the sub-channel cases.
    engine::GameContext game;
    engine::Settings::Set(c.key, c.value);
    try {
      config::ValidateConfigSettings();
      // Reached only when validation did not throw. It records the failure without leaving the
      // loop, so the remaining cases still run.
      ADD_FAILURE() << c.value << " was accepted";
    } catch (const engine::ArgumentError& e) {
      // Looks for the expected words anywhere in the message, so the text around them may change
      // without breaking the test.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
