// The start road with lists that are oversized or wrong: the server list and the lists the
// update fetches.
#include <string>
#include <vector>

#include "host/tests/RoadFixture.h"

namespace road {
namespace {

// The server list file of the packed content (OUT/server/ServerPath/<sub>.txt).
std::string ServedServerList(const std::string& serverRoot) {
  for (const auto& e : fs::directory_iterator(serverRoot + "/ServerPath")) {
    if (e.path().extension() == ".txt") return e.path().string();
  }
  return {};
}

size_t LongestLogLine(const engine::LogCapture& log) {
  size_t n = 0;
  for (const auto& l : log.Lines()) n = std::max(n, l.message.size());
  return n;
}

TEST_F(RoadTest, AServerListWithoutAUsableAddressFailsAndIsLoggedCutShort) {
  Pack();
  const std::string served = ServedServerList(dir_ / "out/server");
  ASSERT_FALSE(served.empty());
  const std::string longest(259, 'h');  // a host name of DNS's longest and ":65535"
  const struct {
    const char* name;
    std::string reply;
    std::vector<std::string> sets;
    const char* why;  // in the log, "" when taken
  } cases[] = {
      {"empty address", "2;", {}, "the server address is empty"},
      {"blank address", "2;  \r\n", {}, "the server address is empty"},
      {"over-long address", "2;" + std::string(20000, 'a'), {}, "more than 259"},
      {"longest address", "3;" + longest + ";x", {}, ""},
      {"larger than the cap",
       "2;" + std::string(3000, 'b'),
       {"hotfix.list_max_kb=1"},
       "reply body larger than 1024 bytes"},
  };
  Serve();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keel::testing::WriteFile(served, c.reply);
    Start(c.sets);
    player_->Step();
    if (*c.why) {
      EXPECT_TRUE(log_->Contains("初始化服务器失败......."));
      EXPECT_TRUE(log_->Contains(engine::LogType::Warning, c.why));
      EXPECT_EQ(Main::GetServerIP(), "");
    } else {
      EXPECT_TRUE(log_->Contains("初始化服务器完成......." + longest));
      EXPECT_EQ(Main::GetServerIP(), longest);
      EXPECT_EQ(Main::GetServerType(), 3);
    }
    EXPECT_LT(LongestLogLine(*log_), 600u) << "no reply is logged whole";
  }
}

TEST_F(RoadTest, ListsLargerThanTheCapAreRefusedAsTheyStartAndTheScreenSaysSo) {
  const packager::ReleaseResult packed = Pack();
  Serve();
  const std::string padding(100 * 1024, ' ');
  const std::string modules = Content() + "/AssetBundles/LuaManifest.txt";
  const std::string packages = Content() + "/PackageConfig.xml";
  const std::string manifest = Content() + "/AssetBundles/Android/Android";
  // Padded so that they stay valid: the same files under the default cap show that the cap
  // alone refused them.
  auto pad = [&](const std::string& file) {
    std::string text = dir_.Read(file);
    if (file == packages) {
      text.insert(text.find("</PackageConfig>"), padding);
    } else if (file == modules) {
      text += std::string(padding.size(), '\n');
    } else {
      text += padding;
    }
    keel::testing::WriteFile(file, text);
  };
  for (const std::string& file : {modules, manifest, packages}) {
    SCOPED_TRACE(file);
    const std::string original = dir_.Read(file);
    pad(file);
    Start({"hotfix.list_max_kb=64"});
    ASSERT_TRUE(RunUntil([&] { return Asking(); }));
    EXPECT_NE(Question().find("更新信息过大"), std::string::npos) << Question();
    EXPECT_NE(Question().find(file.substr(Content().size())), std::string::npos) << Question();
    EXPECT_NE(Question().find("超过0.06M的上限"), std::string::npos) << Question();
    EXPECT_TRUE(log_->Contains(engine::LogType::Warning, "reply body larger than 65536 bytes"));
    EXPECT_EQ(BundleRequests(), 0u);
    keel::testing::WriteFile(file, original);
  }
  pad(modules);
  pad(packages);
  Start();
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  EXPECT_TRUE(log_->Contains("road: start v1"));
  EXPECT_EQ(LocalList().Count(), packed.entries.size());
}

}  // namespace
}  // namespace road
