// The three identifier tables: the channel, platform channel and sub-channel identifiers agreed
// with the publishers and SDKs. Each entry is a build value (a config setting, see
// ConfigSettings.h); the whole table is read the first time any entry or any of Main's static
// values is used, and stays as it was read for the rest of the process.
//
// Only four entries matter to the host itself: the default channel (Config_Channel::selfChannel),
// the default platform channel (Config_Platform::publisherPlatform), the default sub-channel
// (Config_subChannel::publisherAndroid) and the expansion-file sub-channel
// (Config_subChannel::obbAndroid). The rest exist for the scripts and the SDK bridges.
#pragma once

#include <string>

struct Config_Channel {
  static const std::string& selfChannel();
  static const std::string& xiao7();             // "xiao7"
  static const std::string& testquickChannel();  // "quick"
  static const std::string& partnerChannel1();
  static const std::string& partnerChannel2();
  static const std::string& publisherAndroid();
  static const std::string& publisherIos();
  static const std::string& otherIos();
};

struct Config_Platform {
  static const std::string& selfPlatform();
  static const std::string& xiao7();          // "xiao7"
  static const std::string& quickPlatform();  // "quick"
  static const std::string& publisherPlatform();
  static const std::string& otherPublisherPlatform();
};

struct Config_subChannel {
  static const std::string& test();
  static const std::string& distributor01();
  static const std::string& distributor02();
  static const std::string& distributor03();
  static const std::string& distributor04();
  static const std::string& distributor05();
  static const std::string& distributor06();
  static const std::string& distributor07();
  static const std::string& distributor08();
  static const std::string& distributor09();
  static const std::string& distributor10();
  static const std::string& distributor11();
  static const std::string& xiao7();  // "xiao7"
  static const std::string& self();
  static const std::string& other1();
  static const std::string& publisherAndroid();
  static const std::string& publisherIos();
  static const std::string& obbAndroid();
  static const std::string& obbIos();
  static const std::string& otherIos();
};
