#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine/io/Application.h"
#include "engine/platform/DesktopDevice.h"
#include "engine/platform/Java.h"
#include "engine/platform/JavaVm.h"
#include "engine/platform/PlatformMessages.h"
#include "engine/platform/PlatformSettings.h"
#include "engine/player/Player.h"
#include "engine/tests/MessageProbe.h"

namespace engine::java {
namespace {

using testing_support::AddProbe;

class ChannelEmulation : public ::testing::Test {
 protected:
  void SetUp() override {
    DefinePlatformSettings();
    activity = JavaClass(kPlayerClass).GetStatic<JavaObject>(kCurrentActivity);
  }
  Player player;
  JavaObject activity;
};

TEST_F(ChannelEmulation, OffTheChannelRequestsAreOnlyRecorded) {
  auto sdk = AddProbe(kSdkObject);
  activity.Call("login");
  activity.Call("ToLoginOut7");
  activity.Call("onBackPressed");
  activity.Call("pay", "o-1", "http://pay", "6", "gems", "x");
  activity.Call("RoleChange", "{\"role\":1}");
  player.RunFor(2.0);
  EXPECT_TRUE(sdk->Messages().empty());
  // Nothing is even queued, so no answer could arrive later.
  EXPECT_EQ(PlatformMessages::Pending(), 0u);
  auto pays = Vm::Get().CallsTo("pay");
  ASSERT_EQ(pays.size(), 1u);
  EXPECT_EQ(pays[0].args, (Args{std::string("o-1"), std::string("http://pay"), std::string("6"),
                                std::string("gems"), std::string("x")}));
  ASSERT_EQ(Vm::Get().CallsTo("RoleChange").size(), 1u);
}

TEST_F(ChannelEmulation, OnTheDeviceAnswersLikeTheChannelSdkAfterTheDelay) {
  Settings::Set("channel_emulation", "on");
  Settings::Set("java.emulation_delay_s", "0.25");
  auto sdk = AddProbe(kSdkObject);
  LogCapture log;
  activity.Call("login");
  player.RunFor(0.2);
  EXPECT_TRUE(sdk->Messages().empty());  // the SDK takes its time
  // 0.2 + 0.1 = 0.3 s exceeds the delay of 0.25 s set above.
  player.RunFor(0.1);
  auto got = sdk->Messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "OnLoginSuccess");
  const std::string token = got[0].arg;
  // rfind limited to position 0 tests for a prefix; the 36 characters checked next are "emu-" plus
  // 32 more.
  EXPECT_EQ(token.rfind("emu-", 0), 0u);
  EXPECT_EQ(token.size(), 36u);
  EXPECT_FALSE(log.Contains(token));  // a login token is never logged
  EXPECT_TRUE(log.Contains(LogType::Log, "channel emulation: login answers OnLoginSuccess"));

  // The four requests are made with no frame between them, and their answers keep that order at
  // indexes 1 to 4; index 0 is the earlier login.
  activity.Call("login");
  activity.Call("pay", "o-7", "", "30", "", "");
  activity.Call("ToLoginOut7");
  activity.Call("onBackPressed");
  player.RunFor(0.5);
  got = sdk->Messages();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[1].method, "OnLoginSuccess");
  EXPECT_NE(got[1].arg, token);  // a new token at every login
  EXPECT_EQ(got[2].method, "ProvideContent");
  // Compared as parsed JSON, so key order does not matter; orderId and sum come from the first and
  // third arguments of pay.
  auto result = nlohmann::json::parse(got[2].arg);
  EXPECT_EQ(result, (nlohmann::json{
                        {"orderId", "o-7"}, {"sum", "30"}, {"ext", ""}, {"status", "success"}}));
  EXPECT_EQ(got[3].method, "OnXiao7Loginout");
  EXPECT_EQ(got[4].method, "OnXiao7ExitSuccess");
}

TEST_F(ChannelEmulation, AnswersFollowTheSdkObjectByNameAtDeliveryTime) {
  Settings::Set("channel_emulation", "on");
  activity.Call("login");
  auto sdk = AddProbe(kSdkObject);  // made after the request: found when the answer arrives
  // No delay is set in this test; one second covers the default.
  player.RunFor(1.0);
  ASSERT_EQ(sdk->Messages().size(), 1u);
}

}  // namespace
}  // namespace engine::java
