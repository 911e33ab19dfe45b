/*
 * Drives Xiao7Controller from both ends: scripts call its requests and the tests look at the Java
 * calls that come out, while posted platform messages or direct calls trigger its callbacks and
 * the tests look at the script's own journal and the engine log. SetUp adds the controller, but it
 * takes its activity only when the first frame runs, so a test normally runs one frame before it
 * sends a request. Any replacement activity has to be defined before that frame, because the
 * controller goes on using the object it picked up then.
 */
#include <algorithm>
#include <functional>
#include <vector>

#include "engine/platform/DesktopDevice.h"
#include "engine/platform/Java.h"
#include "sdk/tests/SdkTest.h"

namespace {

using engine::LogCapture;
using engine::LogType;
using engine::java::Args;
using engine::java::ClassDef;
using engine::java::JavaException;
using engine::java::JavaObject;
using engine::java::JavaValue;
using engine::java::Vm;
using sdk_test::SdkTest;

// Two records exist side by side: the `journal` member is filled in C++ by the journaling activity
// and the log listener, while Journal() returns what the script global of that name reports.
class Xiao7 : public SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    StartScripts();
    // The name matters: kController looks the object up by it, and the posted platform messages
    // are addressed to it.
    sdkObject = engine::SceneObject::Create("SDKControl");
    controller = sdkObject->AddComponent<Xiao7Controller>();
  }

  // Replaces the device's activity by one that notes each Java call in `journal`, next to the
  // engine log lines, so that the order of the two shows. `failing` methods throw.
  void UseJournalingActivity(std::vector<std::string> failing = {}) {
    ClassDef activity(engine::java::kActivityClass);
    // The controller asks for the height as it starts, so the replacement class needs this method
    // too; it stays out of `journal`.
    activity.Extends("android.app.Activity")
        .Method("getStatusBarHeight", "()I",
                [](const JavaObject&, const Args&) -> JavaValue { return int32_t{24}; });
    const std::string s = "Ljava/lang/String;";
    const std::pair<const char*, std::string> methods[] = {{"login", "()V"},
                                                           {"ToLoginOut7", "()V"},
                                                           {"onBackPressed", "()V"},
                                                           {"pay", "(" + s + s + s + s + s + ")V"},
                                                           {"RoleChange", "(" + s + ")V"}};
    for (auto& [name, sig] : methods) {
      // The elements of `failing` are strings, so this compares text, not pointers.
      const bool fails = std::find(failing.begin(), failing.end(), name) != failing.end();
      // The handler owns its copy of the name and the flag because it runs long after this loop
      // has ended.
      activity.Method(name, sig,
                      [this, name = std::string(name), fails](const JavaObject&, const Args& a) {
                        // Builds a line such as "java:pay(o-1,u,6,gems,x)"; an empty argument
                        // still leaves its comma, so the number of arguments stays readable.
                        std::string call = "java:" + name + "(";
                        for (size_t i = 0; i < a.size(); ++i)
                          call += (i ? "," : "") + std::get<std::string>(a[i]);
                        // Noted before the throw, so a refused call shows in the journal as well.
                        journal.push_back(call + ")");
                        if (fails)
                          throw JavaException("java.lang.IllegalStateException", name + " refused");
                        return JavaValue(nullptr);
                      });
    }
    Vm& vm = Vm::Get();
    // The activity class must be defined before NewObject below creates the instance that the
    // static field hands out.
    vm.Define(std::move(activity));
    vm.Define(ClassDef(engine::java::kPlayerClass)
                  .StaticField(engine::java::kCurrentActivity, "Landroid/app/Activity;",
                               vm.NewObject(engine::java::kActivityClass)));
    // Meant to be called once per test: `listener` holds a single id, and TearDown removes only
    // that one.
    listener = engine::Log::AddListener([this](const std::string& m, const std::string&, LogType) {
      journal.push_back("log:" + m);
    });
  }
  void TearDown() override {
    // The listener writes into this fixture, so it has to go before the fixture does; 0 means that
    // none was added.
    if (listener) engine::Log::RemoveListener(listener);
    SdkTest::TearDown();
  }

  // A script's handle on the controller.
  static constexpr char kController[] =
      "local c = Engine.SceneObject.Find('SDKControl'):GetComponent('Xiao7Controller') ";

  std::shared_ptr<engine::SceneObject> sdkObject;
  std::shared_ptr<Xiao7Controller> controller;
  std::vector<std::string> journal;
  int listener = 0;
};

TEST_F(Xiao7, StartTakesTheActivityAndReportsItsStatusBarHeight) {
  engine::Settings::Set("java.status_bar_height", "63");
  EXPECT_TRUE(Xiao7Controller::curActivityObj().IsNull());
  player.RunFrames(1);
  ASSERT_FALSE(Xiao7Controller::curActivityObj().IsNull());
  EXPECT_EQ(Xiao7Controller::curActivityObj().ClassName(), engine::java::kActivityClass);
  EXPECT_EQ(statusBarHeight, 63);
  // Reading the static field counts as a call too, hence two entries, with the field first.
  const auto& calls = Vm::Get().Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].member, engine::java::kCurrentActivity);
  EXPECT_EQ(calls[1].member, "getStatusBarHeight");
  EXPECT_TRUE(calls[1].args.empty());
}

TEST_F(Xiao7, WithoutASinkTheHeightIsDroppedWithAWarning) {
  // Taken away before the first frame, since the height is reported during the start. The activity
  // must be kept all the same, as the last check shows.
  Xiao7Controller::SetStatusBarHeightSink(nullptr);
  LogCapture log;
  player.RunFrames(1);
  EXPECT_TRUE(log.Contains(LogType::Warning, "nowhere to report the status bar height 0"));
  EXPECT_FALSE(Xiao7Controller::curActivityObj().IsNull());
}

TEST_F(Xiao7, EachRequestLogsItsLineThenCallsItsJavaMethodWithTheTextsInOrder) {
  UseJournalingActivity();
  player.RunFrames(1);
  // Drops whatever the start itself wrote.
  journal.clear();
  struct Case {
    const char* script;
    std::vector<std::string> expected;
  } cases[] = {
      {"c:ToLogin()", {"log: @@@ login.........", "java:login()"}},
      {"c:ToLoginout()", {"log: @@@ ToLoginOut7.........", "java:ToLoginOut7()"}},
      {"c:ToExitGame()", {"log: @@@ onBackPressed.........", "java:onBackPressed()"}},
      {"c:ToPayment('o-1', 'https://pay.example/n', '6.00', 'gems', 'x=1')",
       {"log:$$$ pay", "java:pay(o-1,https://pay.example/n,6.00,gems,x=1)"}},
      // Exactly five texts, empty ones included.
      {"c:ToPayment('', 'u', '', '', '')", {"log:$$$ pay", "java:pay(,u,,,)"}},
      {"c:RoleChange('{\"role\":3}')", {"log:$$$ RoleChange", "java:RoleChange({\"role\":3})"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.script);
    journal.clear();
    ASSERT_EQ(Run(std::string(kController) + c.script), "");
    // Comparing the whole vector checks the order and also that nothing else was logged or called.
    EXPECT_EQ(journal, c.expected);
  }
  // Two rows of the table pay. The second is counted again at the VM, where empty texts are
  // separate arguments rather than gaps between commas.
  auto pays = Vm::Get().CallsTo("pay");
  ASSERT_EQ(pays.size(), 2u);
  EXPECT_EQ(pays[1].args.size(), 5u);
}

// Four texts are passed where five are needed. The error names the method, and no Java call is
// made with a partial list.
TEST_F(Xiao7, AScriptMissingAnArgumentOfAPaymentGetsAnError) {
  player.RunFrames(1);
  const std::string error = Run(std::string(kController) + "c:ToPayment('o-1', 'u', '6', 'gems')");
  EXPECT_NE(error.find("Xiao7Controller.ToPayment"), std::string::npos) << error;
  EXPECT_TRUE(Vm::Get().CallsTo("pay").empty());
}

TEST_F(Xiao7, JavaErrorsComeBackToTheCallingScript) {
  UseJournalingActivity({"RoleChange"});
  player.RunFrames(1);
  // The script gets the exception's class and message joined by a colon, from the handler that
  // throws "RoleChange refused".
  EXPECT_EQ(Run(std::string(kController) + "c:RoleChange('r')"),
            "java.lang.IllegalStateException: RoleChange refused");
  // A method the activity does not have.
  Vm::Get().Define(ClassDef(engine::java::kActivityClass).Extends("android.app.Activity"));
  // The player class needs a new instance too, because the object created earlier belongs to the
  // previous definition.
  Vm::Get().Define(ClassDef(engine::java::kPlayerClass)
                       .StaticField(engine::java::kCurrentActivity, "Landroid/app/Activity;",
                                    Vm::Get().NewObject(engine::java::kActivityClass)));
  // The start has already run and will not fetch the activity again, so the test puts the new one
  // in place by hand.
  Xiao7Controller::curActivityObj() = engine::java::JavaClass(engine::java::kPlayerClass)
                                          .GetStatic<JavaObject>(engine::java::kCurrentActivity);
  EXPECT_EQ(Run(std::string(kController) + "c:ToLogin()"),
            "java.lang.NoSuchMethodError: no non-static method with name='login' signature='()V' "
            "in class Lcom/keel/player/KeelActivity;");
}

TEST_F(Xiao7, RequestsBeforeAnyControllerStartedFail) {
  // No frame has run: the controller has not started.
  EXPECT_EQ(Run(std::string(kController) + "c:ToLogin()"),
            "Xiao7Controller has no Android activity: no controller has started yet");
  // The request must fail before it reaches Java, not merely return an error afterwards.
  EXPECT_TRUE(Vm::Get().CallsTo("login").empty());
}

TEST_F(Xiao7, LoginSuccessFromTheJavaSideReachesTheScriptsWithTheTokenUnlogged) {
  player.RunFrames(1);
  // Created after the first frame, so that lines from the start do not count towards the single
  // line expected below.
  LogCapture log;
  engine::PlatformMessages::Post("SDKControl", "OnLoginSuccess", "tok-7f3a");
  // Post only queues the message; it is delivered during the next frame.
  EXPECT_EQ(Journal(), "");
  player.RunFrames(1);
  EXPECT_EQ(Journal(), "LoginSuccess(tok-7f3a)");
  // One line in total, with a fixed text, shows that the token is not logged in some other line
  // either.
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].message, " ### login result         ");
  EXPECT_FALSE(log.Contains("tok-7f3a"));
}

TEST_F(Xiao7, LoginSuccessWithoutTheGlobalOnlyLogs) {
  // These scripts define no LoginSuccess. Journal still has to exist, because the fixture's
  // Journal() calls it.
  StartScripts("function Journal() return 'untouched' end");
  player.RunFrames(1);
  LogCapture log;
  // Called directly instead of posted, so the effect is there at once and no frame has to run.
  controller->OnLoginSuccess("tok-1");
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].message, " ### login result         ");
  EXPECT_EQ(Journal(), "untouched");
}

// Failure and cancellation only log the text they are given; logout also calls a script global.
// Each row states both outcomes, so a callback that starts to do more will show up here.
TEST_F(Xiao7, TheOtherCallbacks) {
  player.RunFrames(1);
  struct Case {
    const char* method;
    const char* arg;
    std::vector<std::string> lines;
    const char* journal;
  } cases[] = {
      {"OnXiao7LoginFailed", "network down", {" ###  OnXiao7LoginFailed        network down"}, ""},
      {"OnXiao7LoginCancell", "closed", {" ###  OnXiao7LoginCancell        closed"}, ""},
      {"OnXiao7Loginout", "", {" ###  OnXiao7LoginoutSuccess"}, "xiao7loginoutSuccess()"},
      // No effect at all.
      {"OnXiao7ExitSuccess", "", {}, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.method);
    StartScripts();  // a fresh journal
    // The start's field read and height request are on record from the first frame; without this
    // the final check of the first row would fail.
    Vm::Get().ClearCalls();
    LogCapture log;
    engine::PlatformMessages::Post("SDKControl", c.method, c.arg);
    player.RunFrames(1);
    std::vector<std::string> lines;
    for (auto& l : log.Lines()) lines.push_back(l.message);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(Journal(), c.journal);
    EXPECT_TRUE(Vm::Get().Calls().empty());
  }
  // The callbacks are also the scripts' to call.
  ASSERT_EQ(Run(std::string(kController) + "c:OnLoginSuccess('from-script') c:OnXiao7Loginout()"),
            "");
  // The last row left a fresh journal empty, so only these two calls appear, joined by a semicolon
  // in call order.
  EXPECT_EQ(Journal(), "LoginSuccess(from-script);xiao7loginoutSuccess()");
}

TEST_F(Xiao7, AScriptErrorInACallbackIsReportedAndTheNextMessagesStillArrive) {
  // `n` is shared by both functions. The first message raises it to 1 and fails with "bad token
  // 3", the length of "abc"; the second raises it to 2 without an error, which is what Count
  // reports.
  StartScripts(std::string(sdk_test::kJournalingScripts) +
               "local n = 0 function LoginSuccess(t) n = n + 1 if n == 1 then error('bad token ' "
               ".. #t) end end "
               "function Count() return n end");
  player.RunFrames(1);
  LogCapture log;
  engine::PlatformMessages::Post("SDKControl", "OnLoginSuccess", "abc");
  engine::PlatformMessages::Post("SDKControl", "OnLoginSuccess", "def");
  player.RunFrames(1);
  EXPECT_TRUE(log.Contains(LogType::Exception, "bad token 3"));
  EXPECT_EQ(state->GetFunction("Count").Invoke<int>(), 2);
}

TEST_F(Xiao7, TheEmulatedChannelWalksTheLoginFlowOnTheDesktop) {
  // Switched on before the first frame, so the setting is in place when the controller starts.
  engine::Settings::Set("channel_emulation", "on");
  player.RunFrames(1);
  ASSERT_EQ(Run(std::string(kController) + "c:ToLogin()"), "");
  // Brackets the delay of the emulated answer: nothing after 0.4, but it has arrived by 0.6 in
  // total.
  player.RunFor(0.4);
  EXPECT_EQ(Journal(), "");
  player.RunFor(0.2);
  const std::string j = Journal();
  // rfind with position 0 tests for a prefix; the rest of the token is left open.
  EXPECT_EQ(j.rfind("LoginSuccess(emu-", 0), 0u) << j;
  ASSERT_EQ(Run(std::string(kController) + "c:ToLoginout()"), "");
  player.RunFor(0.6);
  // The leading semicolon shows that the logout entry follows the login entry rather than
  // replacing it.
  EXPECT_NE(Journal().find(";xiao7loginoutSuccess()"), std::string::npos) << Journal();
}

}  // namespace
