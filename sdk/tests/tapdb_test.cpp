/*
 * Runs each analytics operation from a script and compares the JSON line that reaches the
 * recording sink. The kOperations table serves two purposes: with an app id set, each entry must
 * give exactly its line, and with the id "0" the same scripts must succeed and give none. Other
 * tests change the id between calls or pass arguments that must be refused before anything is
 * sent.
 */
#include <filesystem>

#include "engine/testing/TempDir.h"
#include "host/config/MainStatics.h"
#include "sdk/TapDBMgr.h"
#include "sdk/tests/SdkTest.h"

namespace {

using sdk_test::SdkTest;

// Each operation as a script calls it, and the one SDK call it must make.
struct OperationCase {
  const char* script;
  const char* line;
};
// Keys inside an expected object are in alphabetical order because nlohmann::json sorts them: the
// buy script writes item first, but its line starts with count. The same line shows 3 leaving as
// an integer and 0.5 as a fraction.
const OperationCase kOperations[] = {
    {"TapDBMgr.Instance:OnStart()",
     R"({"call":"onStart","args":["k7m2x9q4w1e8r5t3","xiao7","2.3.4",true]})"},
    {"TapDBMgr.Instance:SetUser('u-17', 1, 0, 30, 'Ann')",
     R"({"call":"setUser","args":["u-17",1,0,30,"Ann"]})"},
    // Type and sex outside the listed values pass unchanged.
    {"TapDBMgr.Instance:SetUser('u-18', 5, -3, 0, '')",
     R"({"call":"setUser","args":["u-18",5,-3,0,""]})"},
    {"TapDBMgr.Instance:SetLevel(42)", R"({"call":"setLevel","args":[42]})"},
    {"TapDBMgr.Instance:SetServer('s-3')", R"({"call":"setServer","args":["s-3"]})"},
    {"TapDBMgr.Instance:OnResume()", R"({"call":"onResume","args":[]})"},
    {"TapDBMgr.Instance:OnStop()", R"({"call":"onStop","args":[]})"},
    {"TapDBMgr.Instance:SetHost('https://e.example')",
     R"({"call":"setHost","args":["https://e.example"]})"},
    {"TapDBMgr.Instance:SetCustomEventHost('https://c.example')",
     R"({"call":"setCustomEventHost","args":["https://c.example"]})"},
    {"TapDBMgr.Instance:OnEvent('login', nil)", R"({"call":"onEvent","args":["login",null]})"},
    {"TapDBMgr.Instance:OnEvent('login')", R"({"call":"onEvent","args":["login",null]})"},
    {"TapDBMgr.Instance:OnEvent('buy', { item = 'gem', count = 3, price = 0.5, vip = true, "
     "tags = { 'a', 'b' }, extra = { k = 'v' } })",
     R"({"call":"onEvent","args":["buy",{"count":3,"extra":{"k":"v"},"item":"gem","price":0.5,"tags":["a","b"],"vip":true}]})"},
    {"TapDBMgr.Instance:OnEvent('empty', {})", R"({"call":"onEvent","args":["empty",{}]})"},
    // An instance of their own forwards the same way.
    {"TapDBMgr.New():SetLevel(7)", R"({"call":"setLevel","args":[7]})"},
};

class TapDB : public SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    // Set again before each test, since some tests change them; the onStart line in kOperations
    // contains these three values and must change with them.
    MainStatics::SetTapDBAppId("k7m2x9q4w1e8r5t3");
    MainStatics::SetChannel("xiao7");
    MainStatics::SetGameVersion("2.3.4");
    StartScripts();
  }
};

TEST_F(TapDB, EachOperationMakesExactlyOneSdkCallWithItsArgumentsInOrder) {
  for (auto& op : kOperations) {
    SCOPED_TRACE(op.script);
    // Emptied for each case, so the size check counts only the lines of this one call.
    sink->Clear();
    ASSERT_EQ(Run(op.script), "");
    // An ASSERT, because the next line reads entry 0 and needs it to exist.
    ASSERT_EQ(sink->Lines().size(), 1u);
    EXPECT_EQ(sink->Lines()[0], op.line);
  }
}

TEST_F(TapDB, WithAppIdZeroNothingReachesTheSdk) {
  MainStatics::SetTapDBAppId("0");
  // With analytics off the calls are still valid for scripts: they return without an error and do
  // nothing.
  for (auto& op : kOperations) ASSERT_EQ(Run(op.script), "") << op.script;
  EXPECT_TRUE(sink->Lines().empty());

  // Nor the default sink's file.
  keel::testing::TempDir dir("keel-tapdb");
  dir.Write("pkg/assets/x", "x");
  engine::Application::Configure(dir / "pkg", dir / "files");
  // Null selects the default sink, which writes to a file; with the recording sink still
  // installed, the check for a missing file would prove nothing.
  engine::analytics::Install(nullptr);
  for (auto& op : kOperations) ASSERT_EQ(Run(op.script), "") << op.script;
  EXPECT_FALSE(std::filesystem::exists(dir / "files/analytics.jsonl"));
  // The same calls with analytics on write one line each.
  MainStatics::SetTapDBAppId("k7m2x9q4w1e8r5t3");
  // The counterpart of the check above: one call with analytics on does create the file at this
  // path, so its absence before was due to the switch.
  ASSERT_EQ(Run("TapDBMgr.Instance:SetLevel(1)"), "");
  EXPECT_EQ(dir.Read("files/analytics.jsonl"),
            std::string(R"({"call":"setLevel","args":[1]})") + "\n");
}

TEST_F(TapDB, TheIdChannelAndVersionAreReadAtEveryCall) {
  TapDBMgr::Instance().OnStart();
  ASSERT_EQ(Run("TapDBMgr.Instance:SetLevel(2)"), "");
  MainStatics::SetTapDBAppId("0");
  TapDBMgr::Instance().SetLevel(3);  // off now
  MainStatics::SetTapDBAppId("q1w2e3r4t5y6u7i8");
  MainStatics::SetChannel("keel");
  TapDBMgr::Instance().OnStart();
  // Four calls give three lines, since level 3 fell in the time when the id was "0". Entry 2 is
  // therefore the second start, with the new id and channel and the unchanged version.
  ASSERT_EQ(sink->Lines().size(), 3u);
  EXPECT_EQ(sink->Lines()[1], R"({"call":"setLevel","args":[2]})");
  EXPECT_EQ(sink->Lines()[2],
            R"({"call":"onStart","args":["q1w2e3r4t5y6u7i8","keel","2.3.4",true]})");
  EXPECT_EQ(&TapDBMgr::Instance(), &TapDBMgr::Instance());
  EXPECT_EQ(Run("assert(TapDBMgr.Instance == TapDBMgr.Instance)"), "");
}

// Analytics are on here, so an empty sink at the end means the arguments were refused and not that
// the switch stopped them. { 1, 2 } fails only as the outermost table; nested lists such as tags
// in kOperations are allowed.
TEST_F(TapDB, BadArgumentsAreScriptErrorsAndReachNothing) {
  struct Case {
    const char* script;
    const char* error;
  } cases[] = {
      {"TapDBMgr.Instance:OnEvent('e', 5)",
       "bad argument #2 to 'TapDBMgr.OnEvent' (table expected, got number)"},
      {"TapDBMgr.Instance:OnEvent('e', { 1, 2 })",
       "bad argument #2 to 'TapDBMgr.OnEvent' (properties keys must be texts)"},
      {"TapDBMgr.Instance:OnEvent('e', { f = print })",
       "bad argument #2 to 'TapDBMgr.OnEvent' (properties values must be texts, numbers, booleans "
       "or tables, got function)"},
      {"local t = {} t.self = t TapDBMgr.Instance:OnEvent('e', t)",
       "bad argument #2 to 'TapDBMgr.OnEvent' (properties are nested too deeply (a table contains "
       "itself?))"},
      {"TapDBMgr.Instance:SetLevel('high')", "bad argument #1 to 'TapDBMgr.SetLevel'"},
      {"TapDBMgr.Instance:SetServer(nil)", "bad argument #1 to 'TapDBMgr.SetServer'"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.script);
    const std::string error = Run(c.script);
    // Searches within the message because some cases, such as SetLevel('high'), give only the part
    // that names the argument and the method.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  EXPECT_TRUE(sink->Lines().empty());
}

}  // namespace
