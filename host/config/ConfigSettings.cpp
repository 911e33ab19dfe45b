/*
 * Keeps one table of configuration keys with their build defaults and help texts, and lets it
 * drive everything else here. DefineConfigSettings registers the rows with the engine's settings,
 * and ConfigValue answers only for keys in the table. Both ConfigValue and ValidateConfigSettings
 * define the settings before reading, so callers need no set-up call of their own.
 * ValidateConfigSettings looks at just the two values that addresses and folders are built from;
 * the other rows are registered without a check.
 */
#include "host/config/ConfigSettings.h"

#include "engine/core/Errors.h"
#include "engine/core/Settings.h"
#include "host/config/BuildConfig.h"

namespace config {
namespace {

// One row of the table: the dotted setting name, its default, and the help text. The fields are
// plain pointers, not copies, and the table is constexpr, so every build value used in it must be
// a constant with static storage.
struct Definition {
  const char* key;
  const char* value;
  const char* description;
};

// clang-format off
constexpr Definition kDefinitions[] = {
    {kOssPathKey, build_config::kOssPath, "content server base address, ending in /"},
    {kGameVersionKey, build_config::kGameVersion, "game version reported to the scripts"},
    {kResVersionKey, build_config::kResVersion, "resource version reported to the scripts"},
    {kAppIdKey, build_config::kAppId, "application id"},
    {kBundleIdKey, build_config::kBundleId, "Android package identifier of the application"},
    {kQuickProductCodeKey, build_config::kQuickProductCode, "product code of the Quick channel SDK"},
    {kQuickProductKeyKey, build_config::kQuickProductKey, "product key of the Quick channel SDK"},
    {kTapDbAppIdKey, build_config::kTapDbAppId, "analytics application id; 0 turns analytics off"},
    {kWhitelistAddressKey, build_config::kWhitelistAddress, "device address that counts as whitelisted"},

    {"config.channel.self_channel", build_config::kChannelSelf, "channel table: own channel (the default channel)"},
    {"config.channel.xiao7", build_config::kChannelXiao7, "channel table: xiao7 channel"},
    {"config.channel.testquick_channel", build_config::kChannelTestQuick, "channel table: Quick test channel"},
    {"config.channel.partner_channel1", build_config::kChannelPartner1, "channel table: first partner channel"},
    {"config.channel.partner_channel2", build_config::kChannelPartner2, "channel table: second partner channel"},
    {"config.channel.publisher_android", build_config::kChannelPublisherAndroid, "channel table: publisher Android channel"},
    {"config.channel.publisher_ios", build_config::kChannelPublisherIos, "channel table: publisher iOS channel"},
    {"config.channel.other_ios", build_config::kChannelOtherIos, "channel table: further iOS channel"},

    {"config.platform.self_platform", build_config::kPlatformSelf, "platform table: own platform"},
    {"config.platform.xiao7", build_config::kPlatformXiao7, "platform table: xiao7 platform"},
    {"config.platform.quick_platform", build_config::kPlatformQuick, "platform table: Quick platform"},
    {"config.platform.publisher_platform", build_config::kPlatformPublisher, "platform table: publisher platform (the default platform channel)"},
    {"config.platform.other_publisher_platform", build_config::kPlatformOtherPublisher, "platform table: further publisher platform"},

    {"config.sub_channel.test", build_config::kSubChannelTest, "sub-channel table: test"},
    {"config.sub_channel.distributor01", build_config::kSubChannelDistributor01, "sub-channel table: distributor 01"},
    {"config.sub_channel.distributor02", build_config::kSubChannelDistributor02, "sub-channel table: distributor 02"},
    {"config.sub_channel.distributor03", build_config::kSubChannelDistributor03, "sub-channel table: distributor 03"},
    {"config.sub_channel.distributor04", build_config::kSubChannelDistributor04, "sub-channel table: distributor 04"},
    {"config.sub_channel.distributor05", build_config::kSubChannelDistributor05, "sub-channel table: distributor 05"},
    {"config.sub_channel.distributor06", build_config::kSubChannelDistributor06, "sub-channel table: distributor 06"},
    {"config.sub_channel.distributor07", build_config::kSubChannelDistributor07, "sub-channel table: distributor 07"},
    {"config.sub_channel.distributor08", build_config::kSubChannelDistributor08, "sub-channel table: distributor 08"},
    {"config.sub_channel.distributor09", build_config::kSubChannelDistributor09, "sub-channel table: distributor 09"},
    {"config.sub_channel.distributor10", build_config::kSubChannelDistributor10, "sub-channel table: distributor 10"},
    {"config.sub_channel.distributor11", build_config::kSubChannelDistributor11, "sub-channel table: distributor 11"},
    {"config.sub_channel.xiao7", build_config::kSubChannelXiao7, "sub-channel table: xiao7"},
    {"config.sub_channel.self", build_config::kSubChannelSelf, "sub-channel table: own sub-channel"},
    {"config.sub_channel.other1", build_config::kSubChannelOther1, "sub-channel table: other1"},
    {"config.sub_channel.publisher_android", build_config::kSubChannelPublisherAndroid, "sub-channel table: publisher Android (the default sub-channel; picks the content folder)"},
    {"config.sub_channel.publisher_ios", build_config::kSubChannelPublisherIos, "sub-channel table: publisher iOS"},
    {"config.sub_channel.obb_android", build_config::kSubChannelObbAndroid, "sub-channel table: Android expansion-file sub-channel"},
    {"config.sub_channel.obb_ios", build_config::kSubChannelObbIos, "sub-channel table: iOS counterpart of the expansion-file sub-channel"},
    {"config.sub_channel.other_ios", build_config::kSubChannelOtherIos, "sub-channel table: further iOS sub-channel"},
};
// clang-format on

bool IsConfigKey(std::string_view key) {
  // The view is compared with the row's text, not its pointer, so a key assembled at run time
  // matches as well. The match is exact, including case.
  for (const auto& d : kDefinitions) {
    if (key == d.key) return true;
  }
  return false;
}

}  // namespace

void DefineConfigSettings() {
  // The initialiser of a function-local static runs once per process, even if several threads
  // arrive together, which makes repeated calls cheap. Should a Define throw, the static stays
  // uninitialised and the next call starts again from the first row.
  static const bool defined = [] {
    for (const auto& d : kDefinitions) engine::Settings::Define(d.key, d.value, d.description);
    return true;
  }();
  (void)defined;
}

void ValidateConfigSettings() {
  // Needed before the direct Settings read below, which does not define anything by itself as
  // ConfigValue does.
  DefineConfigSettings();
  const std::string oss = engine::Settings::Get(kOssPathKey).Str();
  // Every content address is the base followed by a relative part, so a base without its
  // trailing slash would silently fetch from the wrong place.
  if (oss.empty() || oss.back() != '/') {
    // The emptiness test has to come first, because back() on an empty string is undefined. A base
    // of "cdn/game/" passes and "cdn/game" is refused; the message quotes the value so that a
    // wrong override can be spotted.
    throw engine::ArgumentError(std::string("setting ") + kOssPathKey + " must end in /: \"" + oss +
                                "\"");
  }
  // This sub-channel is checked because it picks the content folder.
  const std::string sub = ConfigValue("config.sub_channel.publisher_android");
  // The value has to stay a single path component. Either kind of slash would add a level, and "."
  // or ".." would name the current or parent folder. Only the whole names are refused, so "v1..2"
  // passes while "a/b" and ".." do not.
  if (sub.empty() || sub.find_first_of("/\\") != std::string::npos || sub == "." || sub == "..") {
    throw engine::ArgumentError(
        "setting config.sub_channel.publisher_android must be a plain folder name: \"" + sub +
        "\"");
  }
}

// Returns the text as a string of its own, so a later change of the setting does not reach a value
// already fetched.
std::string ConfigValue(std::string_view key) {
  DefineConfigSettings();
  // The key is checked against this table before the engine is asked, so a misspelled name raises
  // an error that quotes it. Settings defined elsewhere are refused too:
  // "hotfix.request_timeout_s" is a setting, but has no row here.
  if (!IsConfigKey(key)) {
    throw engine::ArgumentError("not a config setting: " + std::string(key));
  }
  return engine::Settings::Get(key).Str();
}

}  // namespace config
