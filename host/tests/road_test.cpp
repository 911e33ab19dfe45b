/*
 * Drives whole start-and-update runs of the game against a real nginx that serves content packed
 * by the test itself. A test writes sources, packs them, serves the result and calls Start, then
 * steps frames with RunUntil until the scripts have started or a question is on screen. It then
 * judges the run from outside: the files and list in the persistent folder, the server's access
 * log, the game's log and the recorded progress calls. The persistent folder carries over from one
 * Start to the next, so a later start in a test sees what an earlier one installed, unless the
 * test wipes the folder in between.
 */
#include <cstdio>
#include <random>

#include "host/tests/RoadFixture.h"

namespace road {
namespace {

// `n` data assets of their own bundle each, so that with the two code bundles the content
// has n + 2 bundles.
void WriteData(RoadTest& t, int n, const std::string& salt = "") {
  // The paths depend only on the index, so a second call with another salt rewrites the same files
  // with new text. Calling with 12 and then with 13 and a salt gives twelve changed items and one
  // new one.
  for (int i = 0; i < n; ++i) {
    t.WriteSource("Data/Item" + std::to_string(i) + ".txt", "item " + std::to_string(i) + salt);
  }
}

// The seed is fixed, so each call gives the same bytes and a longer string begins with the shorter
// one. Random bytes hardly compress, which keeps a packed bundle about as big as its source.
// Callers that need files to differ must add something of their own.
std::string RandomBytes(size_t n) {
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// A file that does not exist counts as 0 bytes, so a RunUntil condition can poll a partial
// download before its first byte has created the file.
size_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto n = fs::file_size(path, ec);
  return ec ? 0 : static_cast<size_t>(n);
}

// Files waiting in the staging folder whose name ends in `suffix` (".ab": a bundle's bytes,
// whole or in part).
size_t StagedFiles(const std::string& staging, const std::string& suffix = ".ab") {
  size_t n = 0;
  std::error_code ec;
  // A start that staged nothing may leave no folder at all. That has to count as zero, because the
  // iterator below throws on a missing path.
  if (!fs::exists(staging, ec)) return 0;
  for (const auto& e : fs::recursive_directory_iterator(staging)) {
    const std::string name = e.path().filename().string();
    // The suffix must end the name and something must stand before it. "x.ab.part" therefore
    // counts for ".part" and not for ".ab", so adding the two counts never counts one file twice.
    if (e.is_regular_file() && name.size() > suffix.size() &&
        name.substr(name.size() - suffix.size()) == suffix) {
      ++n;
    }
  }
  return n;
}

// Two starts run against the same server: the first finds an empty store and fetches every bundle,
// the second finds the list unchanged. The access log runs on across both, so an equal request
// count proves that the second start fetched no bundle.
TEST_F(RoadTest, FirstInstallDownloadsEverythingAndTheNextStartNothing) {
  const packager::ReleaseResult packed = Pack();
  ASSERT_TRUE(packed.ok);
  Serve();

  Start();
  ASSERT_TRUE(RunUntil([&] { return Started(); })) << "no _G.Start";
  EXPECT_TRUE(log_->Contains("road: start v1 frame"));
  EXPECT_TRUE(log_->Contains("platform Android"));
  EXPECT_TRUE(log_->Contains("初始化服务器完成.......127.0.0.1:9999"));
  EXPECT_EQ(Main::GetServerType(), 2);
  // Every bundle of the list is installed and recorded with the server's digest.
  const XmlDictionary local = LocalList();
  ASSERT_EQ(local.Count(), packed.entries.size());
  for (const auto& e : packed.entries) {
    SCOPED_TRACE(e.name);
    ASSERT_TRUE(local.Find(e.name));
    EXPECT_EQ(local.Find(e.name)->md5, e.md5);
    // The recorded digest and the digest of the bytes on disk are checked apart: a right record
    // over wrong bytes would keep a later start from ever repairing the file.
    EXPECT_EQ(Utils::GetMd5(Persistent("AssetBundles/Android/" + e.name + ".ab")), e.md5);
  }
  EXPECT_TRUE(fs::exists(Persistent("PackageConfigNew.xml"))) << "kept after a download";
  EXPECT_TRUE(fs::exists(Persistent("AssetBundles/LuaManifest.txt")));
  EXPECT_TRUE(fs::exists(Persistent("AssetBundles/Android/Android")));
  EXPECT_FALSE(fs::exists(Persistent("HotFixStaging")));
  // Few files: no question, and no detailed download progress either.
  EXPECT_TRUE(ProgressProbe::Of("ShowDownLoadSure").empty());
  EXPECT_TRUE(ProgressProbe::Of("UpdateCheck").empty());
  EXPECT_EQ(ProgressProbe::Of("StopUpdateTips").size(), 1u);
  EXPECT_EQ(ProgressProbe::Of("SetProgressValue"),
            (std::vector<std::string>{"0.2", "0.4", "0.6", "0.7", "0.8", "0.9", "1"}));
  const size_t firstRun = BundleRequests();
  EXPECT_EQ(firstRun, packed.entries.size());

  Start();
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  EXPECT_EQ(BundleRequests(), firstRun) << "nothing changed, nothing fetched";
  // The new list is left behind by a start that downloaded something and is gone after one that
  // had nothing to fetch.
  EXPECT_FALSE(fs::exists(Persistent("PackageConfigNew.xml")));
  EXPECT_EQ(ProgressProbe::Of("UpdateSliderProgress1"),
            (std::vector<std::string>{"0", "0.2", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "1",
                                      "0", "0.2", "0.4", "0.6", "1"}));
}

TEST_F(RoadTest, OneChangedModuleDownloadsOnlyItsBundle) {
  Pack();
  Serve();
  Start();
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  const size_t before = BundleRequests();

  WriteSource("Lua/Game/Main.lua", "local M = {}\nfunction M.Name() return 'v2' end\nreturn M\n");
  const packager::ReleaseResult packed = Pack();
  // The set of modules is the same as before, so only the module's own bundle is rebuilt and the
  // manifest is not.
  ASSERT_EQ(packed.built, (std::vector<std::string>{"lua/game/main.lua.bytes.ab"}));
  Start();
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  EXPECT_TRUE(log_->Contains("road: start v2"));
  EXPECT_EQ(BundleRequests(), before + 1);
  // The space in the pattern marks the end of the path in the log line, so a longer name cannot
  // match. The two requests are the first install and this update.
  EXPECT_EQ(BundleRequests("/lua/game/main.lua.bytes.ab "), 2u);
}

// Checks both sides of the limit: 12 items and the 3 standard bundles make 15, which download
// without a question, while 16 changed bundles bring one up.
TEST_F(RoadTest, FifteenChangesDownloadAtOnceSixteenAskFirst) {
  WriteData(*this, 12);  // + Init, Game.Main, Hello: 15 bundles
  ASSERT_EQ(Pack().entries.size(), 15u);
  Serve();
  Start();
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  EXPECT_TRUE(ProgressProbe::Of("ShowDownLoadSure").empty());

  // 16 changed: every bundle changes, and one more comes.
  WriteData(*this, 13, " again");
  WriteSource("Lua/Game/Main.lua", "local M = {}\nfunction M.Name() return 'v3' end\nreturn M\n");
  WriteSource("Data/Hello.txt", "hello again");
  // An added Lua comment changes the script's bytes, and so its digest, without changing what it
  // does.
  WriteSource("Lua/Init.lua", dir_.Read("src/Lua/Init.lua") + "-- again\n");
  const packager::ReleaseResult packed = Pack();
  ASSERT_EQ(packed.entries.size(), 16u);
  ASSERT_EQ(packed.built.size(), 17u) << "every bundle, and the manifest";

  // Declining has to come first. It installs nothing, so the same 16 changes still wait for the
  // accepting pass; the other way round, the second start would have nothing to ask about.
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "accept" : "decline");
    Start();
    ASSERT_TRUE(RunUntil([&] { return Asking(); }));
    EXPECT_EQ(Question(), "本次有0.2M更新，是否开始更新");
    const size_t requests = BundleRequests();
    Answer(yes);
    if (!yes) {
      player_->Step();
      EXPECT_TRUE(player_->HasQuit()) << "declining quits";
      EXPECT_EQ(BundleRequests(), requests);
      EXPECT_TRUE(LocalList().Find("data/item13.txt") == nullptr);
      continue;
    }
    ASSERT_TRUE(RunUntil([&] { return Started(); }));
    EXPECT_TRUE(log_->Contains("road: start v3"));
    EXPECT_EQ(BundleRequests(), requests + 16);
    EXPECT_EQ(ProgressProbe::Of("StartCheck").size(), 1u);
    EXPECT_NE(ProgressProbe::Of("StartCheck")[0].find(";16"), std::string::npos);
    std::vector<std::string> counts;
    for (int i = 1; i <= 16; ++i) counts.push_back(std::to_string(i));
    EXPECT_EQ(ProgressProbe::Of("UpdateCheck"), counts);
    EXPECT_EQ(ProgressProbe::Of("HideLabel").size(), 1u);
  }
}

// The first pass, with one download at a time, sets the reference for the pass with eight. The
// lists are compared as text, so the order of entries may not depend on which download finishes
// first.
TEST_F(RoadTest, EveryConcurrencyInstallsAndRecordsTheSameAndShowsTheSameProgress) {
  WriteData(*this, 20);
  Pack();
  Serve();
  std::string firstList;
  std::vector<std::string> firstCounts;
  for (const char* concurrency : {"1", "8"}) {
    SCOPED_TRACE(concurrency);
    // Without this the second pass would find everything installed and no question would come. The
    // 20 items and 3 standard bundles make 23, above the limit, so each pass has to answer.
    fs::remove_all(Persistent());
    Start({std::string("hotfix.download_concurrency=") + concurrency});
    ASSERT_TRUE(RunUntil([&] { return Asking(); }));
    Answer(true);
    ASSERT_TRUE(RunUntil([&] { return Started(); }));
    const std::string list = dir_.Read(Persistent("PackageConfig.xml"));
    if (firstList.empty()) {
      firstList = list;
      firstCounts = ProgressProbe::Of("UpdateCheck");
      EXPECT_EQ(firstCounts.size(), 23u);
    } else {
      EXPECT_EQ(list, firstList);
      EXPECT_EQ(ProgressProbe::Of("UpdateCheck"), firstCounts);
    }
  }
}

TEST_F(RoadTest, ACorruptedBundleIsRetriedThenNamedAndTheOldFileStays) {
  Pack();
  Serve();
  Start();
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  const std::string installed = Persistent("AssetBundles/Android/data/hello.txt.ab");
  const std::string oldBytes = dir_.Read(installed);
  const std::string oldMd5 = LocalList().Find("data/hello.txt")->md5;

  WriteSource("Data/Hello.txt", "hello, changed");
  Pack();
  const std::string served = Content() + "/AssetBundles/Android/data/hello.txt.ab";
  const std::string good = dir_.Read(served);
  std::string bad = good;
  // Changing one byte in the middle leaves the size as it was, so only the digest can tell the
  // copies apart. The file is altered after packing, so the list still names the digest of the
  // good bytes.
  bad[bad.size() / 2] ^= 0x5a;
  keel::testing::WriteFile(served, bad);

  Start();
  ASSERT_TRUE(RunUntil([&] { return Asking(); }));
  EXPECT_NE(Question().find("下载失败：data/hello.txt"), std::string::npos) << Question();
  EXPECT_EQ(BundleRequests("/data/hello.txt.ab "), 1u + 4u) << "first install, then 1 + 3 retries";
  EXPECT_FALSE(Started());
  // The failed download must touch neither the installed file nor its record, so that the two
  // still agree and the earlier version remains whole.
  EXPECT_EQ(dir_.Read(installed), oldBytes);
  EXPECT_EQ(LocalList().Find("data/hello.txt")->md5, oldMd5);

  // The server is mended; the retry choice fetches it again and the game starts.
  keel::testing::WriteFile(served, good);
  // Accepting here retries within the running start; there is no second call of Start.
  Answer(true);
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  EXPECT_EQ(Utils::GetMd5(installed), LocalList().Find("data/hello.txt")->md5);
  EXPECT_NE(LocalList().Find("data/hello.txt")->md5, oldMd5);
}

// A held reply makes the break exact: the server is taken away only when the partial file has
// reached kArrived bytes, so the size of the remaining request is known beforehand.
TEST_F(RoadTest, AServerThatGoesAwayMidDownloadIsResumedByTheNextStart) {
  constexpr size_t kArrived = 128 * 1024;
  WriteSource("Data/Big.bin", RandomBytes(512 * 1024));
  const packager::ReleaseResult packed = Pack();
  size_t size = 0;
  for (const auto& e : packed.entries) {
    if (e.name == "data/big.bin") size = e.size;
  }
  // The big bundle stops coming after a quarter of it; then the server goes.
  keel::testing::HeldReplyServer held(dir_.Read(BundleOnServer("data/big.bin")), kArrived);
  keel::testing::NginxServer::Options options;
  options.serverDirectives = held.Location(BundlePath("data/big.bin"));
  Serve(options);
  Start();
  const std::string partial = PartialOf("data/big.bin");
  ASSERT_TRUE(RunUntil([&] { return FileSize(partial) == kArrived; }));
  nginx_.reset();
  ASSERT_TRUE(RunUntil([&] { return Asking(); }));
  EXPECT_NE(Question().find("下载失败：data/big.bin"), std::string::npos) << Question();
  EXPECT_FALSE(fs::exists(Persistent("AssetBundles/Android/data/big.bin.ab")));
  EXPECT_EQ(FileSize(partial), kArrived) << "what arrived stays through the failures";

  // Served without the held location this time, so the bundle comes from nginx in full. The new
  // server's log also begins empty, which is why the count below is 1.
  Serve();
  Start();
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  EXPECT_TRUE(fs::exists(Persistent("AssetBundles/Android/data/big.bin.ab")));
  // The new server saw one request for the big bundle: the rest after what had arrived.
  const std::string log = nginx_->AccessLog();
  EXPECT_EQ(BundleRequests("/data/big.bin.ab "), 1u) << log;
  // Status 206 is the reply to a range request, and the number after it is the bytes sent. A
  // bundle of 524800 bytes would leave 524800 - 131072 = 393728.
  EXPECT_NE(log.find("/data/big.bin.ab HTTP/1.1\" 206 " + std::to_string(size - kArrived) + " "),
            std::string::npos)
      << log;
}

TEST_F(RoadTest, AStartCutShortMidUpdateLeavesTheStoreAsItWasAndTheNextReusesStagedFiles) {
  for (int i = 0; i < 6; ++i) {
    // RandomBytes gives all six files the same 8192 bytes, so the index at the end is what makes
    // them differ. Six files and the 3 standard bundles stay under the limit for a question, so
    // the download begins by itself.
    WriteSource("Data/Slow" + std::to_string(i) + ".bin", RandomBytes(8192) + std::to_string(i));
  }
  const packager::ReleaseResult packed = Pack();
  // The last bundle of the list is held half-way: bundles go one at a time in list order, so
  // every other one has arrived when the start is cut short.
  const packager::PackageEntry& last = packed.entries.back();
  keel::testing::HeldReplyServer held(dir_.Read(BundleOnServer(last.name)), last.size / 2);
  keel::testing::NginxServer::Options options;
  options.serverDirectives = held.Location(BundlePath(last.name));
  Serve(options);
  Start();
  const std::string partial = PartialOf(last.name);
  ASSERT_TRUE(RunUntil([&] { return FileSize(partial) == last.size / 2; }));
  EndProcess();
  EXPECT_TRUE(LocalList().Empty()) << "nothing recorded before the whole update verified";
  EXPECT_FALSE(fs::exists(Persistent("AssetBundles/Android/data")));
  // Staged bundles may stand under either ending at the moment of the cut, so both are counted.
  // The held bundle can add one more, hence "at least".
  EXPECT_GE(
      StagedFiles(Persistent("HotFixStaging")) + StagedFiles(Persistent("HotFixStaging"), ".part"),
      packed.entries.size() - 1);

  nginx_.reset();
  Serve();
  Start();
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  // A fresh server and log mean that this counts the second start alone. The bundles staged before
  // the cut are taken from the staging folder without a request.
  EXPECT_EQ(BundleRequests(), 1u) << "only the bundle cut short is fetched again\n"
                                  << nginx_->AccessLog();
  // Its first half had arrived and was kept: only the second is fetched.
  EXPECT_NE(nginx_->AccessLog().find("/" + last.name + ".ab HTTP/1.1\" 206 " +
                                     std::to_string(last.size - last.size / 2) + " "),
            std::string::npos)
      << nginx_->AccessLog();
  EXPECT_EQ(LocalList().Count(), packed.entries.size());
  for (const auto& e : packed.entries) {
    EXPECT_EQ(Utils::GetMd5(Persistent("AssetBundles/Android/" + e.name + ".ab")), e.md5) << e.name;
  }
}

// In an address "#" would begin the fragment, "?" the query and "%" an escape, so a name pasted in
// as it stands would ask for another file. The log shows the escaped form: a space as %20, "#" as
// %23.
TEST_F(RoadTest, BundleNamesThatAnAddressCannotHoldAsTheyAreDownloadAndInstall) {
  for (const char* name :
       {"With Space.txt", "hash#1.txt", "100%.txt", "what?.txt", "a+b&c=d.txt", "中文 名字.txt"}) {
    WriteSource(std::string("Data/Odd/") + name, name);
  }
  const packager::ReleaseResult packed = Pack();
  Serve();
  Start();
  // Waiting for a question as well ends the wait as soon as a download fails, and the next line
  // then prints what the question said.
  ASSERT_TRUE(RunUntil([&] { return Started() || Asking(); }));
  ASSERT_TRUE(Started()) << Question();
  ASSERT_EQ(LocalList().Count(), packed.entries.size());
  for (const auto& e : packed.entries) {
    SCOPED_TRACE(e.name);
    ASSERT_TRUE(LocalList().Find(e.name));
    EXPECT_EQ(Utils::GetMd5(Persistent("AssetBundles/Android/" + e.name + ".ab")), e.md5);
  }
  const std::string log = nginx_->AccessLog();
  EXPECT_NE(log.find("/data/odd/with%20space.txt.ab HTTP/1.1\" 200 "), std::string::npos) << log;
  EXPECT_NE(log.find("/data/odd/hash%231.txt.ab HTTP/1.1\" 200 "), std::string::npos) << log;
}

TEST_F(RoadTest, ASlowServerFinishesTheUpdateHoweverLongEachFileTakes) {
  // A package list and a bundle that take longer than the one-second limits of whole requests
  // set here: nginx sends a second's worth at once (the reply's head included) and one more
  // each second, so each comes in three parts over two seconds. Data keeps coming, so the
  // update finishes.
  constexpr size_t kRate = 32 * 1024;
  // This is 66560 bytes at 32768 a second: one part at once, one after a second and the last 1024
  // bytes and a little more after two.
  WriteSource("Data/Big.bin", RandomBytes(2 * kRate + 1024));
  const packager::ReleaseResult packed = Pack();
  const size_t listSize = FileSize(Content() + "/PackageConfig.xml");
  keel::testing::NginxServer::Options slow;
  slow.serverDirectives = "location ~ /data/big.bin.ab$ { limit_rate " + std::to_string(kRate) +
                          "; }\n    location ~ /PackageConfig.xml$ { limit_rate " +
                          std::to_string((listSize + 400) / 3) + "; }";
  Serve(slow);
  // Both limits lie below the two seconds that each transfer takes, so a limit on the whole
  // request would break it off.
  Start({"hotfix.request_timeout_s=1", "hotfix.download_timeout_s=1"});
  ASSERT_TRUE(RunUntil([&] { return Started() || Asking(); }));
  ASSERT_TRUE(Started()) << Question();
  EXPECT_EQ(Utils::GetMd5(Persistent("AssetBundles/Android/data/big.bin.ab")),
            LocalList().Find("data/big.bin")->md5);
  EXPECT_EQ(LocalList().Count(), packed.entries.size());
}

TEST_F(RoadTest, AnEntryThatWouldLeaveTheBundleStoreIsRefusedAndDotsInsideANameAreNot) {
  const packager::ReleaseResult packed = Pack();
  DropReleaseRecord();
  // A list that names a file above the store, and the file where a naive client would find it;
  // and a bundle whose name only holds two dots, which is an ordinary name.
  const std::string dotted = "bytes of a version 1..2 bundle";
  std::string list = dir_.Read(Content() + "/PackageConfig.xml");
  // The entries go in just before the closing tag, so the list stays well formed. The dotted entry
  // carries the true digest and size of its file, so that it passes verification and only its name
  // is on trial.
  list.insert(list.find("</PackageConfig>"),
              "  <PackageInfo ResourceType=\"Android\" ResourceName=\"../../../escape\" "
              "ResourceMD5=\"0123456789abcdef0123456789abcdef\" ResourceSize=\"3\" />\n"
              "  <PackageInfo ResourceType=\"Android\" ResourceName=\"data/v1..2.txt\" "
              "ResourceMD5=\"" +
                  Utils::GetMd5(dir_.Write("dotted.ab", dotted)) + "\" ResourceSize=\"" +
                  std::to_string(dotted.size()) + "\" />\n");
  keel::testing::WriteFile(Content() + "/PackageConfig.xml", list);
  keel::testing::WriteFile(Content() + "/escape.ab", "bad");
  keel::testing::WriteFile(Content() + "/AssetBundles/Android/data/v1..2.txt.ab", dotted);
  Serve();
  Start();
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  // The refusal is logged as an error but does not stop the update: the other entries install and
  // the game starts.
  EXPECT_TRUE(log_->Contains(engine::LogType::Error, "refused the entry \"../../../escape\""));
  EXPECT_FALSE(log_->Contains("v1..2.txt\"")) << "not refused";
  EXPECT_EQ(nginx_->AccessLog().find("escape"), std::string::npos);
  // Three steps up from persistent/AssetBundles/Android lead out of the persistent folder to dir_
  // itself. The next check looks one level lower.
  EXPECT_FALSE(fs::exists(dir_ / "escape.ab"));
  EXPECT_FALSE(fs::exists(dir_ / "persistent/escape.ab"));
  EXPECT_EQ(LocalList().Count(), packed.entries.size() + 1);
  ASSERT_TRUE(LocalList().Find("data/v1..2.txt"));
  EXPECT_EQ(dir_.Read(Persistent("AssetBundles/Android/data/v1..2.txt.ab")), dotted);
}

// The server is running although these platforms should not need it, so any attempt to fetch the
// package list or the module list would show in its log.
TEST_F(RoadTest, DesktopAndEditorBuildsStartFromThePackagedContentWithoutAnUpdate) {
  Pack(packager::Ship::All);
  Serve();
  for (const char* platform : {"WindowsPlayer", "LinuxEditor", "WindowsEditor"}) {
    SCOPED_TRACE(platform);
    Start({std::string("app.platform=") + platform});
    ASSERT_TRUE(RunUntil([&] { return Started(); }));
    EXPECT_EQ(ProgressProbe::Of("UpdateSliderProgress1"),
              (std::vector<std::string>{"0", "0.2", "0.4"}));
    EXPECT_EQ(nginx_->AccessLog().find("PackageConfig.xml"), std::string::npos);
    EXPECT_EQ(nginx_->AccessLog().find("LuaManifest.txt"), std::string::npos);
    EXPECT_FALSE(fs::exists(Persistent("PackageConfig.xml")));
  }
}

TEST_F(RoadTest, AModuleListWithCrLfLinesStartsTheSameScripts) {
  Pack();
  DropReleaseRecord();
  const std::string manifest = Content() + "/AssetBundles/LuaManifest.txt";
  std::string text = dir_.Read(manifest);
  std::string crlf;
  // Each line now ends in CR LF, and an extra blank line follows. A reader that splits at LF alone
  // would see that blank line as a lone CR, not as empty, and a module without a name would give
  // "lua/.lua.bytes.ab", which is looked for below.
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  keel::testing::WriteFile(manifest, crlf + "\r\n");
  Serve();
  Start();
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  EXPECT_TRUE(log_->Contains("road: start v1"));
  EXPECT_TRUE(log_->Contains("lower ------- > lua/game/main.lua.bytes.ab"));
  EXPECT_FALSE(log_->Contains("lower ------- > lua/.lua.bytes.ab"));
}

// The first half takes the package list away and puts it back before accepting the retry. The
// second half starts from an empty store with a space margin no disk can meet.
TEST_F(RoadTest, ListsThatCannotBeFetchedAndTooLittleSpaceOfferARetry) {
  Pack();
  Serve();
  const std::string list = dir_.Read(Content() + "/PackageConfig.xml");
  fs::remove(Content() + "/PackageConfig.xml");
  Start();
  ASSERT_TRUE(RunUntil([&] { return Asking(); }));
  EXPECT_NE(Question().find("获取更新信息失败"), std::string::npos) << Question();
  EXPECT_NE(Question().find("PackageConfig.xml"), std::string::npos) << Question();
  keel::testing::WriteFile(Content() + "/PackageConfig.xml", list);
  Answer(true);
  ASSERT_TRUE(RunUntil([&] { return Started(); }));

  fs::remove_all(Persistent());
  // The margin of 1000000000 MB is about a petabyte, so the check fails whatever the machine has
  // free. It comes before the downloads: no bundle is staged in full and none installed.
  Start({"hotfix.free_space_margin_mb=1000000000"});
  ASSERT_TRUE(RunUntil([&] { return Asking(); }));
  EXPECT_NE(Question().find("存储空间不足"), std::string::npos) << Question();
  EXPECT_EQ(StagedFiles(Persistent("HotFixStaging")), 0u);
  EXPECT_FALSE(fs::exists(Persistent("AssetBundles/Android/data")));
}

}  // namespace
}  // namespace road
