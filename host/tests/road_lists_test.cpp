// The start road with lists that are damaged, oversized or wrong: the server list, the
// server's package list and the local one.
#include <string>
#include <vector>

#include "host/tests/RoadFixture.h"

namespace road {
namespace {

// The server list file of the packed content (OUT/server/ServerPath/<sub>.txt).
std::string ServedServerList(const std::string& serverRoot) {
  // The file is found by its extension, so the caller need not know the sub channel. Directory
  // order is unspecified, so the result is definite only while the folder holds a single .txt
  // file.
  for (const auto& e : fs::directory_iterator(serverRoot + "/ServerPath")) {
    if (e.path().extension() == ".txt") return e.path().string();
  }
  // Empty when no list was packed; the caller asserts on it before writing to the path.
  return {};
}

// A package list of `entries` as the packager writes it, with `sizeOf(name)` as each size text.
std::string ListWithSizes(const std::vector<packager::PackageEntry>& entries,
                          const std::function<std::string(const packager::PackageEntry&)>& sizeOf) {
  // Names and sizes are pasted in without XML escaping, so they must not contain quotes,
  // ampersands or angle brackets. The size is free text, which lets a test write one that is not a
  // number.
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<PackageConfig>\n";
  for (const auto& e : entries) {
    xml += "  <PackageInfo ResourceType=\"Android\" ResourceName=\"" + e.name +
           "\" ResourceMD5=\"" + e.md5 + "\" ResourceSize=\"" + sizeOf(e) + "\" />\n";
  }
  return xml + "</PackageConfig>\n";
}

// Adds n small bundles, numbered from 0. The lists name them in lower case: Data/Item3.txt is
// looked up as data/item3.txt.
void WriteItems(RoadTest& t, int n) {
  for (int i = 0; i < n; ++i) {
    t.WriteSource("Data/Item" + std::to_string(i) + ".txt", "item " + std::to_string(i));
  }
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
  // 253 characters of host name and 6 of port make 259, exactly the limit, so this address must
  // still be accepted.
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
  // One server does for all cases, because each case rewrites the served file before its start.
  Serve();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keel::testing::WriteFile(served, c.reply);
    Start(c.sets);
    // The result is expected after a single Step, without waiting through RunUntil.
    player_->Step();
    // An empty reason marks the accepted case. The case after it expects an empty server IP again,
    // which also shows that the address does not survive into the next start.
    if (*c.why) {
      EXPECT_TRUE(log_->Contains("初始化服务器失败......."));
      EXPECT_TRUE(log_->Contains(engine::LogType::Warning, c.why));
      EXPECT_EQ(Main::GetServerIP(), "");
    } else {
      EXPECT_TRUE(log_->Contains("初始化服务器完成......." + longest));
      EXPECT_EQ(Main::GetServerIP(), longest);
      EXPECT_EQ(Main::GetServerType(), 3);
    }
    // The longest accepted address is logged in full and fits, while the replies of 3,002 and
    // 20,002 bytes would not.
    EXPECT_LT(LongestLogLine(*log_), 600u) << "no reply is logged whole";
  }
}

TEST_F(RoadTest, ListsLargerThanTheCapAreRefusedAsTheyStartAndTheScreenSaysSo) {
  const packager::ReleaseResult packed = Pack();
  DropReleaseRecord();
  Serve();
  // 102,400 bytes of padding put any of the lists above the 64 KB cap, which is 65,536 bytes.
  const std::string padding(100 * 1024, ' ');
  const std::string modules = Content() + "/AssetBundles/LuaManifest.txt";
  const std::string packages = Content() + "/PackageConfig.xml";
  const std::string manifest = Content() + "/AssetBundles/Android/Android";
  // Padded so that they stay valid: the same files under the default cap show that the cap
  // alone refused them.
  auto pad = [&](const std::string& file) {
    std::string text = dir_.Read(file);
    if (file == packages) {
      // Spaces between the last entry and the closing tag leave the entries unchanged.
      text.insert(text.find("</PackageConfig>"), padding);
    } else if (file == modules) {
      // Newlines add blank lines instead of lengthening the last module's line.
      text += std::string(padding.size(), '\n');
    } else {
      text += padding;
    }
    keel::testing::WriteFile(file, text);
  };
  // One list is padded at a time and restored at the end of the round, so each refusal can be
  // traced to that file.
  for (const std::string& file : {modules, manifest, packages}) {
    SCOPED_TRACE(file);
    const std::string original = dir_.Read(file);
    pad(file);
    Start({"hotfix.list_max_kb=64"});
    ASSERT_TRUE(RunUntil([&] { return Asking(); }));
    EXPECT_NE(Question().find("更新信息过大"), std::string::npos) << Question();
    // Cutting off the content root leaves the path as the server sees it, such as
    // "/PackageConfig.xml".
    EXPECT_NE(Question().find(file.substr(Content().size())), std::string::npos) << Question();
    // 65,536 of 1,048,576 bytes is 0.0625, shown with two decimals as 0.06.
    EXPECT_NE(Question().find("超过0.06M的上限"), std::string::npos) << Question();
    EXPECT_TRUE(log_->Contains(engine::LogType::Warning, "reply body larger than 65536 bytes"));
    EXPECT_EQ(BundleRequests(), 0u);
    keel::testing::WriteFile(file, original);
  }
  pad(modules);
  pad(packages);
  // Start defines the settings anew in a fresh game, so the 64 KB cap of the earlier starts is
  // gone.
  Start();
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  EXPECT_TRUE(log_->Contains("road: start v1"));
  EXPECT_EQ(LocalList().Count(), packed.entries.size());
}

TEST_F(RoadTest, ASizeThatIsNoByteCountRefusesTheListBeforeAnythingIsAskedOrFetched) {
  WriteItems(*this, 14);  // with Init, Game.Main and Hello: 17 bundles, so the player is asked
  const packager::ReleaseResult packed = Pack();
  ASSERT_EQ(packed.entries.size(), 17u);
  DropReleaseRecord();
  Serve();
  const std::string list = Content() + "/PackageConfig.xml";
  const std::string original = dir_.Read(list);
  // In turn a negative number, a 301-digit one too large for 64 bits, a fraction, a word and no
  // text.
  for (const std::string& bad :
       std::vector<std::string>{"-9000000", "1" + std::string(300, '0'), "12.5", "abc", ""}) {
    SCOPED_TRACE(bad);
    // A single entry gets the bad size and the other 16 keep their real ones, so one bad entry
    // must refuse the whole list.
    keel::testing::WriteFile(list, ListWithSizes(packed.entries, [&](const auto& e) {
                               return e.name == "data/item3.txt" ? bad : std::to_string(e.size);
                             }));
    Start();
    ASSERT_TRUE(RunUntil([&] { return Asking(); }));
    // The screen is asking, but not through the usual download question: the text shown is the
    // error.
    EXPECT_TRUE(ProgressProbe::Of("ShowDownLoadSure").empty()) << Question();
    EXPECT_NE(Question().find("更新列表无法读取"), std::string::npos) << Question();
    EXPECT_NE(Question().find("data/item3.txt"), std::string::npos) << Question();
    EXPECT_LT(Question().size(), 400u) << "the size is quoted cut short";
    EXPECT_EQ(BundleRequests(), 0u);
    EXPECT_TRUE(LocalList().Empty());
  }
  // Control run: with the good list the same 17 bundles do raise the download question, so its
  // absence above was due to the bad size.
  keel::testing::WriteFile(list, original);
  Start();
  ASSERT_TRUE(RunUntil([&] { return Asking(); }));
  EXPECT_EQ(ProgressProbe::Of("ShowDownLoadSure").size(), 1u);
}

TEST_F(RoadTest, AnUnreadableLocalListStartsAgainFromWhatTheStoreHolds) {
  WriteItems(*this, 3);
  Pack();
  Serve();
  Start();
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  // The access log keeps growing across starts, so later checks compare with this moving baseline.
  size_t requests = BundleRequests();
  const std::string local = Persistent("PackageConfig.xml");
  const std::string good = dir_.Read(local);

  // Only Game.Main changes, so the other five of the six bundles in the store remain valid for the
  // new release.
  WriteSource("Lua/Game/Main.lua", "local M = {}\nfunction M.Name() return 'v2' end\nreturn M\n");
  const packager::ReleaseResult packed = Pack();
  // The order matters: the first case fetches the changed module, and the later ones find it in
  // the store and fetch nothing. The non-XML bytes need the explicit length 7 because they contain
  // NULs, and the literal is split because the E would otherwise be read as part of the hex
  // escape.
  const struct {
    const char* name;
    std::string bytes;
    size_t fetched;  // bundles fetched by this start
  } cases[] = {
      {"torn in half", good.substr(0, good.size() / 2), 1},  // the changed module only
      {"empty", "", 0},
      {"not XML",
       std::string("\x7f"
                   "ELF\0\0\x01",
                   7),
       0},
      {"another root", "<?xml version=\"1.0\"?>\n<Other/>\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keel::testing::WriteFile(local, c.bytes);
    Start();
    ASSERT_TRUE(RunUntil([&] { return Started(); })) << "the start must not stop at the list";
    EXPECT_TRUE(log_->Contains("road: start v2"));
    // Each Start opens a new log capture, so the count covers this start alone.
    EXPECT_EQ(log_->Count(engine::LogType::Error), 1u) << "logged once";
    EXPECT_TRUE(log_->Contains(engine::LogType::Error, "the local package list cannot be read"));
    EXPECT_EQ(BundleRequests(), requests + c.fetched);
    requests = BundleRequests();
    const XmlDictionary list = LocalList();
    ASSERT_EQ(list.Count(), packed.entries.size());
    // The rebuilt list must carry the new release's hashes, not those of the damaged v1 list.
    for (const auto& e : packed.entries) {
      ASSERT_TRUE(list.Find(e.name)) << e.name;
      EXPECT_EQ(list.Find(e.name)->md5, e.md5) << e.name;
    }
  }
  // The list saved by the last recovery is readable, so an ordinary start logs no error and
  // fetches nothing.
  Start();
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  EXPECT_EQ(BundleRequests(), requests);
  EXPECT_EQ(log_->Count(engine::LogType::Error), 0u);
}

TEST_F(RoadTest, TemporariesOfAKilledListSaveAreRemovedAtStart) {
  Pack();
  Serve();
  Start();
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  const std::string list = dir_.Read(Persistent("PackageConfig.xml"));
  // Both names are the list's own name, ".tmp-" and six letters or digits.
  const std::vector<std::string> stale = {"PackageConfig.xml.tmp-Ab12Cd",
                                          "PackageConfig.xml.tmp-000000"};
  // Each name misses that pattern in one way: a longer suffix with a dot, another base name, no
  // ".tmp-" part. They must survive with their content untouched.
  const std::vector<std::string> kept = {"PackageConfig.xml.tmp-notes.txt", "Other.xml.tmp-Ab12Cd",
                                         "PackageConfig.xml.bak"};
  // The first 40 bytes stand for a save that was cut off midway.
  for (const auto& f : stale) keel::testing::WriteFile(Persistent(f), list.substr(0, 40));
  for (const auto& f : kept) keel::testing::WriteFile(Persistent(f), "mine");
  Start();
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  for (const auto& f : stale) EXPECT_FALSE(fs::exists(Persistent(f))) << f;
  for (const auto& f : kept) EXPECT_EQ(dir_.Read(Persistent(f)), "mine") << f;
}

}  // namespace
}  // namespace road
