/*
 * Checks that analytics calls turn into JSON lines and that the installed Sdk can be swapped. One
 * table pairs calls with their expected text; it is played once into a sink that keeps lines in
 * memory and once into the default sink, which appends them to a file, so both must write the same
 * format. The remaining tests cover a file that cannot be opened and the exchange of sinks through
 * Install and Current.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "engine/core/Log.h"
#include "engine/io/Application.h"
#include "engine/platform/Analytics.h"
#include "engine/testing/TempDir.h"

namespace engine::analytics {
namespace {

using keel::testing::TempDir;

// Every call of the interface, and the line it becomes.
struct CallCase {
  const char* line;
  void (*call)(Sdk&);
};
const CallCase kCalls[] = {
    {R"({"call":"onStart","args":["k7m2x9q4w1e8r5t3","xiao7","1.0.1",true]})",
     [](Sdk& s) { s.OnStart("k7m2x9q4w1e8r5t3", "xiao7", "1.0.1", true); }},
    {R"({"call":"setUser","args":["u-17",1,2,30,"Ann"]})",
     [](Sdk& s) { s.SetUser("u-17", UserType::Registered, UserSex::Unknown, 30, "Ann"); }},
    // Values outside the listed ones pass unchanged.
    {R"({"call":"setUser","args":["u-18",7,-1,0,""]})",
     [](Sdk& s) { s.SetUser("u-18", static_cast<UserType>(7), static_cast<UserSex>(-1), 0, ""); }},
    {R"({"call":"setLevel","args":[12]})", [](Sdk& s) { s.SetLevel(12); }},
    {R"({"call":"setServer","args":["s1"]})", [](Sdk& s) { s.SetServer("s1"); }},
    {R"({"call":"onResume","args":[]})", [](Sdk& s) { s.OnResume(); }},
    {R"({"call":"onStop","args":[]})", [](Sdk& s) { s.OnStop(); }},
    {R"({"call":"setHost","args":["https://e.example"]})",
     [](Sdk& s) { s.SetHost("https://e.example"); }},
    {R"({"call":"setCustomEventHost","args":["https://c.example"]})",
     [](Sdk& s) { s.SetCustomEventHost("https://c.example"); }},
    {R"({"call":"onEvent","args":["buy",{"gold":5,"vip":true}]})",
     [](Sdk& s) {
       // The parameters go in by pointer; the null pointer of the "quit" case is written as JSON
       // null.
       nlohmann::json p = {{"gold", 5}, {"vip", true}};
       s.OnEvent("buy", &p);
     }},
    {R"({"call":"onEvent","args":["quit",null]})", [](Sdk& s) { s.OnEvent("quit", nullptr); }},
    // A text that is not UTF-8 is kept, with its bad bytes replaced.
    {"{\"call\":\"setServer\",\"args\":[\"a\xEF\xBF\xBD"
     "b\"]}",
     [](Sdk& s) {
       // The byte 0xFF is not valid UTF-8 and comes out as U+FFFD, the bytes EF BF BD. The literal
       // is split because a hex escape swallows the hex digits after it: \xffb would be one
       // number.
       s.SetServer(
           "a\xff"
           "b");
     }},
};

TEST(Analytics, RecordingSinkWritesEachCallAsOneLineWithItsArgumentsInOrder) {
  RecordingSink sink;
  for (auto& c : kCalls) c.call(sink);
  // Checked first, since the loop below indexes both lists with the same i.
  ASSERT_EQ(sink.Lines().size(), std::size(kCalls));
  for (size_t i = 0; i < std::size(kCalls); ++i) EXPECT_EQ(sink.Lines()[i], kCalls[i].line);
}

TEST(Analytics, DefaultSinkAppendsTheSameLinesToThePersistentFolder) {
  TempDir dir("keel-analytics");
  dir.Write("pkg/assets/x", "x");
  Application::Configure(dir / "pkg", dir / "files");
  // Install returns what it replaced; it is put back at the end so that later tests find the same
  // Sdk.
  auto previous = Install(nullptr);  // the default sink
  for (auto& c : kCalls) c.call(Current());
  std::string expected;
  for (auto& c : kCalls) expected += std::string(c.line) + "\n";
  // The comparison is exact, so the file must end with a newline after the last call too.
  EXPECT_EQ(dir.Read("files/analytics.jsonl"), expected);
  // Nothing else is written.
  size_t files = 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir / "files"))
    files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
  Install(previous);
}

TEST(Analytics, AFailedWriteIsAWarningNotAnError) {
  TempDir dir("keel-analytics");
  LogCapture log;
  // The folder does not exist and is not made; the call reports that by a warning and returns
  // normally.
  JsonLinesSink sink(dir / "no/such/folder/analytics.jsonl");
  EXPECT_NO_THROW(sink.SetLevel(3));
  EXPECT_TRUE(log.Contains(LogType::Warning, "analytics: cannot open " + (dir / "no/such/folder")));
  EXPECT_EQ(log.Count(LogType::Error), 0u);
}

TEST(Analytics, InstallReplacesTheSdkAndNullRestoresTheDefault) {
  auto mine = std::make_shared<RecordingSink>();
  auto previous = Install(mine);
  Current().SetLevel(1);
  EXPECT_EQ(mine->Lines().size(), 1u);
  EXPECT_EQ(Install(nullptr), mine);
  EXPECT_NE(dynamic_cast<JsonLinesSink*>(&Current()), nullptr);
  Install(previous);
}

}  // namespace
}  // namespace engine::analytics
