#include <string>
#include <vector>

#include "sdk/IAPManager.h"
#include "sdk/tests/SdkTest.h"

namespace {

using engine::LogCapture;
using engine::LogType;
using engine::plugins::Value;
using engine::plugins::Values;
using sdk_test::SdkTest;

class Iap : public SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    StartScripts();
  }
  // Wakes an IAPManager up on "SDKControl"; the log of the wake-up stays in `wakeLog`.
  std::shared_ptr<IAPManager> WakeUp() {
    LogCapture log;
    auto o = engine::SceneObject::Create("SDKControl");
    // Awake runs inside this call, within the capture's scope, so its failure ends up as a line in
    // wakeLog and does not reach the test as an exception.
    auto m = o->AddComponent<IAPManager>();
    wakeLog = log.Lines();
    return m;
  }
  // Provides every function of the plug-in, noting each call as "Name(args)".
  void InstallPlugin(bool available) {
    for (const char* name : {"InitIAPManager", "IsProductAvailable", "RequstProductInfo",
                             "BuyProduct", "TestMsg", "TestSendString", "TestGetString"}) {
      // The name is held as a std::string so that the comparison below compares text and not
      // pointers.
      engine::plugins::Register(name, [this, name = std::string(name), available](const Values& a) {
        std::string call = name + "(";
        // Arguments are joined with commas, and std::get throws if one is not a text, so a changed
        // argument type shows up as well.
        for (size_t i = 0; i < a.size(); ++i) call += (i ? "," : "") + std::get<std::string>(a[i]);
        nativeCalls.push_back(call + ")");
        return name == "IsProductAvailable" ? Value(available) : Value{};
      });
    }
  }
  // Put in front of a chunk, this leaves the component in the local m; the space at the end
  // separates the two.
  static constexpr char kManager[] =
      "local m = Engine.SceneObject.Find('SDKControl'):GetComponent('IAPManager') ";

  std::vector<engine::LogCapture::Line> wakeLog;
  std::vector<std::string> nativeCalls;
};

TEST_F(Iap, OnTheDesktopTheWakeUpMakesProductInfoAndThenFailsWithTheMissingMethodError) {
  auto m = WakeUp();
  EXPECT_TRUE(m->productInfo.empty());
  ASSERT_EQ(wakeLog.size(), 1u);
  EXPECT_EQ(wakeLog[0].type, LogType::Exception);
  EXPECT_EQ(wakeLog[0].message,
            "Method 'InitIAPManager' has no implementation: no native plug-in provides it");
  EXPECT_TRUE(m->IsAlive());  // the component stays; its messages still arrive
  engine::PlatformMessages::Post("SDKControl", "ShowProductList", "gem_pack_60");
  // Posted messages are delivered when a frame runs, so the list is checked only afterwards.
  player.RunFrames(1);
  EXPECT_EQ(m->productInfo, std::vector<std::string>{"gem_pack_60"});
}

TEST_F(Iap, OnTheDesktopEveryRequestFailsAtOnce) {
  WakeUp();
  struct Case {
    const char* script;
    const char* function;
  } cases[] = {
      {"m:InitApplePay()", "InitIAPManager"},
      {"m:CanPayProduct()", "IsProductAvailable"},
      {"m:GetProductInfo('gem_pack_60')", "RequstProductInfo"},
      {"m:BuyProducts('gem_pack_60', 'o-9')", "BuyProduct"},
      {"m:TestMessage()", "TestMsg"},
      {"m:SendTextMessge('hi')", "TestSendString"},
  };
  // Run returns the script error's text, compared here in full, so each case proves which native
  // function was asked for.
  for (auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(Run(std::string(kManager) + c.script),
              std::string("Method '") + c.function +
                  "' has no implementation: no native plug-in provides it");
  }
}

TEST_F(Iap, WithThePluginEachRequestIsOneNativeCallWithTheSameArguments) {
  InstallPlugin(true);
  auto m = WakeUp();
  EXPECT_TRUE(wakeLog.empty());
  EXPECT_EQ(nativeCalls, std::vector<std::string>{"InitIAPManager()"});
  // Drops the call made by Awake; the InitIAPManager() expected below then comes from InitApplePay
  // alone.
  nativeCalls.clear();
  ASSERT_EQ(Run(std::string(kManager) +
                "m:InitApplePay() assert(m:CanPayProduct() == true) m:GetProductInfo('p1,p2') "
                "m:BuyProducts('p1', 'o-9') m:TestMessage() m:SendTextMessge('')"),
            "");
  // RequstProductInfo(p1,p2) is one text that holds a comma, while BuyProduct(p1,o-9) is two
  // arguments.
  EXPECT_EQ(nativeCalls, (std::vector<std::string>{"InitIAPManager()", "IsProductAvailable()",
                                                   "RequstProductInfo(p1,p2)", "BuyProduct(p1,o-9)",
                                                   "TestMsg()", "TestSendString()"}));
  // The answer is captured when the functions are registered, so changing it to false means
  // registering them again.
  engine::plugins::Clear();
  InstallPlugin(false);
  EXPECT_FALSE(m->CanPayProduct());
}

TEST_F(Iap, ShowProductListKeepsEveryEntryInArrivalOrder) {
  auto m = WakeUp();
  // The first entry comes again at the end to show that duplicates are neither merged nor moved.
  for (const char* p : {"p1|6.00", "p2|30.00", "p1|6.00"}) {
    engine::PlatformMessages::Post("SDKControl", "ShowProductList", p);
  }
  player.RunFrames(1);
  EXPECT_EQ(m->productInfo, (std::vector<std::string>{"p1|6.00", "p2|30.00", "p1|6.00"}));
  // The scripts read it, and may replace it.
  ASSERT_EQ(Run(std::string(kManager) +
                "assert(m.productInfo.Count == 3, 'count') assert(m.productInfo[1] == 'p2|30.00') "
                "m.productInfo = { 'only' }"),
            "");
  EXPECT_EQ(m->productInfo, std::vector<std::string>{"only"});
}

TEST_F(Iap, MessagesFromIos) {
  auto m = WakeUp();
  // Capturing starts after the wake-up, which keeps its missing-method error out of this log.
  LogCapture log;
  engine::PlatformMessages::Post("SDKControl", "IOS2Host", "store ready");
  engine::PlatformMessages::Post("SDKControl", "ProvideContent", "{\"orderId\":\"o-9\",\"ok\":1}");
  player.RunFrames(1);
  EXPECT_TRUE(log.Contains(LogType::Log, "the Message from ios : store ready"));
  // The purchase result reaches the scripts unchanged.
  EXPECT_EQ(Journal(), "ApplePayResult({\"orderId\":\"o-9\",\"ok\":1})");
  // Without the global, nothing happens.
  StartScripts("function Journal() return 'untouched' end");
  // LuaCaller now works with the new script state, whose Init defines no ApplePayResult, so the
  // result is dropped without an error.
  m->ProvideContent("x");
  EXPECT_EQ(Journal(), "untouched");
}

}  // namespace
