/*
 * Serves the channel, platform and sub-channel identifiers from a snapshot kept in the current
 * game's slot. The first accessor called, whichever it is, reads every entry of all three tables
 * through ConfigValue; later calls return references into the stored strings. An override applied
 * after that first call is therefore not seen here, even for an entry nobody has asked for yet.
 * ConfigValue defines the settings itself, so the accessors can be called in any order without
 * preparation.
 */
#include "host/config/ConfigTables.h"
#include "engine/core/GameContext.h"

#include <memory>

#include "host/config/ConfigSettings.h"

namespace {

// One snapshot of all three tables, taken at first use.
struct Tables {
  // Each member's initialiser fetches its own setting, so building the snapshot is what reads the
  // configuration. ConfigValue throws for a key missing from its table, and one such key stops the
  // whole snapshot, making every accessor fail and not just its own. A new entry thus needs a row
  // in kDefinitions as well as a member here and an accessor below.
  std::string channel_selfChannel = config::ConfigValue("config.channel.self_channel");
  std::string channel_xiao7 = config::ConfigValue("config.channel.xiao7");
  std::string channel_testquickChannel = config::ConfigValue("config.channel.testquick_channel");
  std::string channel_partnerChannel1 = config::ConfigValue("config.channel.partner_channel1");
  std::string channel_partnerChannel2 = config::ConfigValue("config.channel.partner_channel2");
  std::string channel_publisherAndroid = config::ConfigValue("config.channel.publisher_android");
  std::string channel_publisherIos = config::ConfigValue("config.channel.publisher_ios");
  std::string channel_otherIos = config::ConfigValue("config.channel.other_ios");
  // The prefixes keep the tables apart: xiao7 appears in all three, as three separate settings
  // that can be changed independently.
  std::string platform_selfPlatform = config::ConfigValue("config.platform.self_platform");
  std::string platform_xiao7 = config::ConfigValue("config.platform.xiao7");
  std::string platform_quickPlatform = config::ConfigValue("config.platform.quick_platform");
  std::string platform_publisherPlatform =
      config::ConfigValue("config.platform.publisher_platform");
  std::string platform_otherPublisherPlatform =
      config::ConfigValue("config.platform.other_publisher_platform");
  // Member names follow the key's last part with its words joined, so obb_android is read into
  // obbAndroid.
  std::string sub_channel_test = config::ConfigValue("config.sub_channel.test");
  std::string sub_channel_distributor01 = config::ConfigValue("config.sub_channel.distributor01");
  std::string sub_channel_distributor02 = config::ConfigValue("config.sub_channel.distributor02");
  std::string sub_channel_distributor03 = config::ConfigValue("config.sub_channel.distributor03");
  std::string sub_channel_distributor04 = config::ConfigValue("config.sub_channel.distributor04");
  std::string sub_channel_distributor05 = config::ConfigValue("config.sub_channel.distributor05");
  std::string sub_channel_distributor06 = config::ConfigValue("config.sub_channel.distributor06");
  std::string sub_channel_distributor07 = config::ConfigValue("config.sub_channel.distributor07");
  std::string sub_channel_distributor08 = config::ConfigValue("config.sub_channel.distributor08");
  std::string sub_channel_distributor09 = config::ConfigValue("config.sub_channel.distributor09");
  std::string sub_channel_distributor10 = config::ConfigValue("config.sub_channel.distributor10");
  std::string sub_channel_distributor11 = config::ConfigValue("config.sub_channel.distributor11");
  std::string sub_channel_xiao7 = config::ConfigValue("config.sub_channel.xiao7");
  std::string sub_channel_self = config::ConfigValue("config.sub_channel.self");
  std::string sub_channel_other1 = config::ConfigValue("config.sub_channel.other1");
  // ValidateConfigSettings requires this entry to be a plain folder name, since it picks the
  // content folder. The channel table's publisher_android is a different setting and is not
  // checked there.
  std::string sub_channel_publisherAndroid =
      config::ConfigValue("config.sub_channel.publisher_android");
  std::string sub_channel_publisherIos = config::ConfigValue("config.sub_channel.publisher_ios");
  std::string sub_channel_obbAndroid = config::ConfigValue("config.sub_channel.obb_android");
  std::string sub_channel_obbIos = config::ConfigValue("config.sub_channel.obb_ios");
  std::string sub_channel_otherIos = config::ConfigValue("config.sub_channel.other_ios");
};

// All accessors go through here, so they share one snapshot and cannot disagree about when the
// settings were read. The const reference keeps them from changing it.
const Tables& Get() {
  return engine::GameSlot<Tables>();
}

}  // namespace

// Like the other accessors, this returns a reference into the snapshot, valid only while that
// object lives. Copy the string to keep it longer.
const std::string& Config_Channel::selfChannel() {
  return Get().channel_selfChannel;
}
const std::string& Config_Channel::xiao7() {
  return Get().channel_xiao7;
}
const std::string& Config_Channel::testquickChannel() {
  return Get().channel_testquickChannel;
}
const std::string& Config_Channel::partnerChannel1() {
  return Get().channel_partnerChannel1;
}
const std::string& Config_Channel::partnerChannel2() {
  return Get().channel_partnerChannel2;
}
const std::string& Config_Channel::publisherAndroid() {
  return Get().channel_publisherAndroid;
}
const std::string& Config_Channel::publisherIos() {
  return Get().channel_publisherIos;
}
const std::string& Config_Channel::otherIos() {
  return Get().channel_otherIos;
}

// The platform accessors read the same snapshot as the channel ones, so calling either group first
// fixes the values of both.
const std::string& Config_Platform::selfPlatform() {
  return Get().platform_selfPlatform;
}
const std::string& Config_Platform::xiao7() {
  return Get().platform_xiao7;
}
const std::string& Config_Platform::quickPlatform() {
  return Get().platform_quickPlatform;
}
const std::string& Config_Platform::publisherPlatform() {
  return Get().platform_publisherPlatform;
}
const std::string& Config_Platform::otherPublisherPlatform() {
  return Get().platform_otherPublisherPlatform;
}

// Sub-channel values are handed out exactly as configured: nothing here trims them, or replaces an
// empty one with a default.
const std::string& Config_subChannel::test() {
  return Get().sub_channel_test;
}
const std::string& Config_subChannel::distributor01() {
  return Get().sub_channel_distributor01;
}
const std::string& Config_subChannel::distributor02() {
  return Get().sub_channel_distributor02;
}
const std::string& Config_subChannel::distributor03() {
  return Get().sub_channel_distributor03;
}
const std::string& Config_subChannel::distributor04() {
  return Get().sub_channel_distributor04;
}
const std::string& Config_subChannel::distributor05() {
  return Get().sub_channel_distributor05;
}
const std::string& Config_subChannel::distributor06() {
  return Get().sub_channel_distributor06;
}
const std::string& Config_subChannel::distributor07() {
  return Get().sub_channel_distributor07;
}
const std::string& Config_subChannel::distributor08() {
  return Get().sub_channel_distributor08;
}
const std::string& Config_subChannel::distributor09() {
  return Get().sub_channel_distributor09;
}
const std::string& Config_subChannel::distributor10() {
  return Get().sub_channel_distributor10;
}
const std::string& Config_subChannel::distributor11() {
  return Get().sub_channel_distributor11;
}
const std::string& Config_subChannel::xiao7() {
  return Get().sub_channel_xiao7;
}
const std::string& Config_subChannel::self() {
  return Get().sub_channel_self;
}
const std::string& Config_subChannel::other1() {
  return Get().sub_channel_other1;
}
// Returns the sub-channel entry; Config_Channel has an accessor of the same name for a different
// setting, so the class name decides which value is read.
const std::string& Config_subChannel::publisherAndroid() {
  return Get().sub_channel_publisherAndroid;
}
const std::string& Config_subChannel::publisherIos() {
  return Get().sub_channel_publisherIos;
}
const std::string& Config_subChannel::obbAndroid() {
  return Get().sub_channel_obbAndroid;
}
const std::string& Config_subChannel::obbIos() {
  return Get().sub_channel_obbIos;
}
const std::string& Config_subChannel::otherIos() {
  return Get().sub_channel_otherIos;
}
