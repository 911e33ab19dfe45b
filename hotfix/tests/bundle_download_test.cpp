#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/io/WebRequest.h"
#include "engine/testing/CountOf.h"
#include "engine/testing/LoopbackHttpServer.h"
#include "engine/testing/NginxServer.h"
#include "engine/testing/Ports.h"
#include "engine/testing/TempDir.h"
#include "engine/testing/Wait.h"
#include "hotfix/BundleDownload.h"
#include "hotfix/BundlePatch.h"
#include "util/Utils.h"

namespace {

using hotfix::BundleDownload;
using hotfix::BundleItem;
using hotfix::DownloadOptions;
using keel::testing::CountOf;
using keel::testing::TempDir;

std::string Bytes(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 31 + (i >> 7));
  return s;
}

std::string Md5(const std::string& bytes) {
  return Utils::GetMd5(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Runs the download to its end as the download task would, but waiting on the transfers
// instead of on frames. Fails the test when it takes longer than a generous deadline.
std::vector<BundleDownload::Result> RunToEnd(BundleDownload& d) {
  std::vector<BundleDownload::Result> all;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    for (auto& r : d.Poll()) all.push_back(r);
    if (d.Done()) return all;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "download did not end";
      return all;
    }
    d.Wait(std::chrono::milliseconds(200));
  }
}

// nginx writes its access line after the reply: wait for it (looking now and then, so that
// nginx has the processor meanwhile).
std::string AccessLogWith(const keel::testing::NginxServer& nginx, const std::string& part,
                          size_t count) {
  std::string log;
  keel::testing::Eventually([&] {
    log = nginx.AccessLog();
    return CountOf(log, part) >= count;
  });
  return log;
}

class BundleDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keel::testing::NginxServer::Available()) GTEST_SKIP() << "no nginx";
  }
  void TearDown() override { engine::WebRequest::ShutdownWorker(); }

  // A file on the server and the item that names it.
  BundleItem Serve(const std::string& name, const std::string& bytes) {
    dir_.Write("www/" + name + ".ab", bytes);
    return BundleItem{name, Md5(bytes), bytes.size(), ""};
  }
  void Address(keel::testing::NginxServer& nginx, std::vector<BundleItem>& items) {
    for (auto& i : items) i.url = nginx.Url("/" + i.name + ".ab");
  }
  std::string Staging() const { return dir_ / "staging/"; }

  TempDir dir_{"bundle-dl"};
};

TEST_F(BundleDownloadTest, EveryConcurrencyStagesTheSameVerifiedFiles) {
  std::vector<BundleItem> items;
  for (int i = 0; i < 12; ++i) {
    // Sizes around the 4 KiB chunk, so that some files come in ranges.
    items.push_back(Serve("ui/b" + std::to_string(i), Bytes(1000 + i * 700, char('a' + i))));
  }
  items.push_back(Serve("plain", ""));
  keel::testing::NginxServer nginx(dir_ / "www");
  Address(nginx, items);

  for (int concurrency : {1, 4}) {
    SCOPED_TRACE(concurrency);
    std::filesystem::remove_all(Staging());
    DownloadOptions options;
    options.concurrency = concurrency;
    options.chunkBytes = 4096;
    BundleDownload d(Staging(), items, options);
    const auto results = RunToEnd(d);
    ASSERT_EQ(results.size(), items.size());
    std::vector<bool> seen(items.size());
    for (const auto& r : results) {
      EXPECT_TRUE(r.ok) << r.error;
      EXPECT_FALSE(r.reused);
      EXPECT_FALSE(seen[r.index]) << "reported twice";
      seen[r.index] = true;
      const std::string staged = BundleDownload::StagedPath(Staging(), items[r.index]);
      EXPECT_EQ(Md5(dir_.Read(staged)), items[r.index].md5);
    }
    if (concurrency == 1) {
      // One after another, in the order given.
      for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i].index, i);
    }
  }
  // The files above one chunk went as ranges.
  EXPECT_GT(CountOf(AccessLogWith(nginx, "\" 206 ", 1), "\" 206 "), 0u);
}

TEST_F(BundleDownloadTest, AVerifiedStagedFileIsReusedWithoutARequest) {
  std::vector<BundleItem> items = {Serve("a", Bytes(3000, 'x')), Serve("b", Bytes(2000, 'y'))};
  keel::testing::NginxServer nginx(dir_ / "www");
  Address(nginx, items);
  keel::testing::WriteFile(BundleDownload::StagedPath(Staging(), items[0]), Bytes(3000, 'x'));
  DownloadOptions options;
  BundleDownload d(Staging(), items, options);
  const auto results = RunToEnd(d);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].index, 0u);
  EXPECT_TRUE(results[0].ok && results[0].reused);
  EXPECT_TRUE(results[1].ok && !results[1].reused);
  const std::string log = AccessLogWith(nginx, "/b.ab", 1);
  EXPECT_EQ(CountOf(log, "/a.ab"), 0u) << log;
}

TEST_F(BundleDownloadTest, AMismatchIsRetriedThenReportedAndNothingIsStaged) {
  std::vector<BundleItem> items = {Serve("bad", Bytes(500, 'q')), Serve("good", Bytes(600, 'r'))};
  items[0].md5 = Md5("something else");
  keel::testing::NginxServer nginx(dir_ / "www");
  Address(nginx, items);
  DownloadOptions options;
  options.retries = 2;
  options.backoffSeconds = 0.01;
  BundleDownload d(Staging(), items, options);
  const auto results = RunToEnd(d);
  ASSERT_EQ(results.size(), 2u);
  for (const auto& r : results) {
    if (r.index == 0) {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error.rfind("MD5 ", 0), 0u) << r.error;
    } else {
      EXPECT_TRUE(r.ok) << r.error;
    }
  }
  EXPECT_EQ(CountOf(AccessLogWith(nginx, "/bad.ab", 3), "/bad.ab"), 3u) << "first try + 2 retries";
  const std::string staged = BundleDownload::StagedPath(Staging(), items[0]);
  EXPECT_FALSE(std::filesystem::exists(staged));
}

TEST_F(BundleDownloadTest, APartialFileIsResumedButNeverAcrossADigestChange) {
  const std::string bytes = Bytes(20000, 'm');
  std::vector<BundleItem> items = {Serve("big", bytes)};
  keel::testing::NginxServer nginx(dir_ / "www");
  Address(nginx, items);
  const std::string staged = BundleDownload::StagedPath(Staging(), items[0]);
  keel::testing::WriteFile(staged, bytes.substr(0, 12345));
  // What an earlier list's digest left: another name, so never a base for this file.
  BundleItem old = items[0];
  old.md5 = Md5("older content");
  const std::string oldPartial = BundleDownload::StagedPath(Staging(), old);
  keel::testing::WriteFile(oldPartial, "older");

  DownloadOptions options;
  options.chunkBytes = 1 << 20;
  BundleDownload d(Staging(), items, options);
  const auto results = RunToEnd(d);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok) << results[0].error;
  EXPECT_EQ(dir_.Read(staged), bytes);
  const std::string log = AccessLogWith(nginx, "/big.ab", 1);
  EXPECT_NE(log.find("\"GET /big.ab HTTP/1.1\" 206 7655 "), std::string::npos) << log;
  EXPECT_EQ(dir_.Read(oldPartial), "older");
}

// nginx with a rate limit sends a second's worth of a reply at once, then a second's worth
// each second.
keel::testing::NginxServer::Options RateLimited(size_t bytesPerSecond) {
  keel::testing::NginxServer::Options options;
  options.serverDirectives = "limit_rate " + std::to_string(bytesPerSecond) + ";";
  return options;
}

TEST_F(BundleDownloadTest, ARequestCutOffByItsTimeLimitKeepsItsBytesForTheNext) {
  // Two seconds' worth at the server's rate: no request can carry it within its half second
  // (a second's worth goes at once, the next a second later), and every one carries some.
  constexpr size_t kRate = 16384;
  const std::string bytes = Bytes(2 * kRate, 't');
  std::vector<BundleItem> items = {Serve("capped", bytes)};
  keel::testing::NginxServer nginx(dir_ / "www", RateLimited(kRate));
  Address(nginx, items);
  DownloadOptions options;
  options.timeoutSeconds = 0.5;
  options.retries = 8;
  options.backoffSeconds = 0.01;
  BundleDownload d(Staging(), items, options);
  const auto results = RunToEnd(d);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok) << results[0].error;
  EXPECT_TRUE(dir_.Read(BundleDownload::StagedPath(Staging(), items[0])) == bytes);
  // Every request after the first asked for the rest after what had arrived.
  const std::string log = AccessLogWith(nginx, "/capped.ab", 2);
  EXPECT_EQ(CountOf(log, "/capped.ab HTTP/1.1\" 200 "), 1u) << log;
  EXPECT_GE(CountOf(log, "/capped.ab HTTP/1.1\" 206 "), 1u) << log;
}

TEST_F(BundleDownloadTest, AnErrorPageLargerThanTheBundleIsReportedByItsStatus) {
  keel::testing::LoopbackHttpServer server([](const keel::testing::HttpRequestRecord&) {
    return keel::testing::HttpReply{
        500, "Internal Server Error", {}, "<html>" + std::string(10000, 'x') + "</html>"};
  });
  BundleItem item{"small", Md5("tiny"), 4, server.Url("/small.ab")};
  DownloadOptions options;
  options.retries = 0;
  BundleDownload d(Staging(), {item}, options);
  const auto results = RunToEnd(d);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].ok);
  EXPECT_EQ(results[0].error, "HTTP/1.1 500 Internal Server Error");
}

TEST_F(BundleDownloadTest, DigestsThatAreNoMd5FailWithoutARequest) {
  std::vector<BundleItem> items = {Serve("x", "abc")};
  keel::testing::NginxServer nginx(dir_ / "www");
  Address(nginx, items);
  for (const char* md5 : {"", "../../../../tmp/owned", "zz112233445566778899aabbccddeeff"}) {
    SCOPED_TRACE(md5);
    items[0].md5 = md5;
    BundleDownload d(Staging(), items, DownloadOptions{});
    const auto results = RunToEnd(d);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].ok);
    EXPECT_NE(results[0].error.find("gives no MD5 digest"), std::string::npos);
  }
  EXPECT_EQ(CountOf(nginx.AccessLog(), "/x.ab"), 0u);
  EXPECT_FALSE(std::filesystem::exists("/tmp/owned.ab"));
}

// Two versions of a code bundle that differ in a line, the new one served whole and as a
// patch from the old one, and the old one installed.
class PatchDownloadTest : public BundleDownloadTest {
 protected:
  void SetUp() override {
    BundleDownloadTest::SetUp();
    for (int i = 0; i < 4000; ++i) {
      old_ += "function M.F" + std::to_string(i) + "(a) return a * " + std::to_string(i) + " end\n";
    }
    new_ = old_;
    new_.replace(new_.find("M.F2000(a)"), 10, "M.G2000(b)");
    patch_ = hotfix::MakePatch(old_, new_);
    dir_.Write("www/code.patch", patch_);
    installed_ = dir_.Write("store/code.ab", old_);
  }
  // The item for the new version, with the patch offered.
  BundleItem Item(const keel::testing::NginxServer& nginx) {
    BundleItem item = Serve("code", new_);
    item.url = nginx.Url("/code.ab");
    item.patch = hotfix::PatchOffer{
        nginx.Url("/code.patch"), Md5(patch_), patch_.size(), Md5(old_), installed_, old_.size()};
    return item;
  }

  std::string old_, new_, patch_, installed_;
};

TEST_F(PatchDownloadTest, TheInstalledVersionIsPatchedInsteadOfFetchingTheBundle) {
  keel::testing::NginxServer nginx(dir_ / "www");
  const BundleItem item = Item(nginx);
  EXPECT_EQ(BundleDownload::BytesLeft(Staging(), {item}), patch_.size());
  BundleDownload d(Staging(), {item}, DownloadOptions{});
  EXPECT_EQ(d.BytesToFetch(), patch_.size());
  const auto results = RunToEnd(d);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok) << results[0].error;
  EXPECT_TRUE(results[0].patched);
  EXPECT_TRUE(dir_.Read(BundleDownload::StagedPath(Staging(), item)) == new_);
  EXPECT_EQ(d.BytesDone(), patch_.size());
  EXPECT_EQ(d.BytesToFetch(), patch_.size());
  EXPECT_LT(patch_.size() * 20, new_.size()) << "the patch costs under 5% of the bundle";
  const std::string log = AccessLogWith(nginx, "/code.patch", 1);
  EXPECT_EQ(CountOf(log, "/code.ab"), 0u) << log;
  EXPECT_EQ(dir_.Read(installed_), old_) << "the installed version stays until the install";
  EXPECT_EQ(BundleDownload::BytesLeft(Staging(), {item}), 0u) << "what is staged counts as done";
}

TEST_F(PatchDownloadTest, AnyMismatchFallsBackToTheWholeBundle) {
  std::string flipped = patch_;
  flipped[flipped.size() / 2] ^= 0x40;
  std::string otherInstalled = old_;
  otherInstalled[100] = '#';
  const struct {
    const char* what;
    std::string installed;  // "" = the version the patch starts from
    std::string served;     // the patch the server has; "" = none (404)
    bool patchFetched;
  } cases[] = {
      {"the installed bundle has another digest", otherInstalled, patch_, false},
      {"the patch is damaged", "", flipped, true},
      {"the patch does not rebuild the bundle", "", hotfix::MakePatch(old_, new_ + "more"), true},
      {"the server has no patch", "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Staging());
    dir_.Write("store/code.ab", c.installed.empty() ? old_ : c.installed);
    std::filesystem::remove(dir_ / "www/code.patch");
    if (!c.served.empty()) dir_.Write("www/code.patch", c.served);
    keel::testing::NginxServer nginx(dir_ / "www");
    BundleItem item = Item(nginx);
    // The list describes the patch the server holds, so only its result can tell.
    if (!c.served.empty()) {
      item.patch->md5 = Md5(c.served);
      item.patch->size = c.served.size();
    }
    DownloadOptions options;
    options.backoffSeconds = 0.01;
    BundleDownload d(Staging(), {item}, options);
    const auto results = RunToEnd(d);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].ok) << results[0].error;
    EXPECT_FALSE(results[0].patched);
    EXPECT_TRUE(dir_.Read(BundleDownload::StagedPath(Staging(), item)) == new_);
    EXPECT_EQ(d.BytesToFetch(), new_.size()) << "the plan is the whole bundle now";
    EXPECT_EQ(d.BytesDone(), new_.size());
    const std::vector<std::string> notes = d.TakeNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("whole bundle"), std::string::npos) << notes[0];
    const std::string log = AccessLogWith(nginx, "/code.ab", 1);
    EXPECT_EQ(CountOf(log, "/code.patch"), c.patchFetched ? 1u : 0u) << log;
    EXPECT_FALSE(std::filesystem::exists(BundleDownload::PatchPath(Staging(), item)));
  }
}

TEST_F(BundleDownloadTest, ProgressCountsBytesWithWhatIsStagedAsDone) {
  const std::string big = Bytes(200000, 'p');
  std::vector<BundleItem> items = {Serve("part", big), Serve("whole", Bytes(3000, 'w')),
                                   Serve("none", Bytes(5000, 'n'))};
  keel::testing::NginxServer nginx(dir_ / "www");
  Address(nginx, items);
  keel::testing::WriteFile(BundleDownload::StagedPath(Staging(), items[0]), big.substr(0, 150000));
  keel::testing::WriteFile(BundleDownload::StagedPath(Staging(), items[1]), Bytes(3000, 'w'));
  // What the question before the download says is left: neither staged file again.
  EXPECT_EQ(BundleDownload::BytesLeft(Staging(), items), 50000u + 5000u);

  DownloadOptions options;
  options.chunkBytes = 8192;
  BundleDownload d(Staging(), items, options);
  EXPECT_EQ(d.BytesToFetch(), 208000u);
  std::vector<uint64_t> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  size_t results = 0;
  while (!d.Done() && std::chrono::steady_clock::now() < deadline) {
    results += d.Poll().size();
    seen.push_back(d.BytesDone());
    d.Wait(std::chrono::milliseconds(5));
  }
  results += d.Poll().size();
  ASSERT_TRUE(d.Done());
  EXPECT_EQ(results, 3u);
  EXPECT_EQ(d.BytesDone(), 208000u);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]) << "at " << i;
  for (uint64_t s : seen) EXPECT_LE(s, 208000u);
  // The staged part was counted once, not again as it was resumed.
  const std::string log = AccessLogWith(nginx, "/none.ab", 1);
  EXPECT_EQ(CountOf(log, "/whole.ab"), 0u) << log;
}

// A content server that cuts its first `drops` replies short half-way and closes the
// connection, and answers properly after that: what a flaky mobile network looks like to a
// client.
class DroppingServer {
 public:
  DroppingServer(std::string body, int drops) : body_(std::move(body)), drops_(drops) {
    server_.Get("/big.ab", [this](const httplib::Request& req, httplib::Response& res) {
      // The library cuts the range out of the whole body; the provider only decides how much
      // of it goes out before the connection is dropped.
      size_t first = 0;
      size_t last = body_.size() - 1;
      const bool ranged = !req.ranges.empty();
      if (ranged) {
        first = static_cast<size_t>(req.ranges[0].first);
        if (req.ranges[0].second >= 0) last = static_cast<size_t>(req.ranges[0].second);
      }
      bool drop = false;
      {
        std::lock_guard lock(mutex_);
        log_.push_back(ranged ? "bytes=" + std::to_string(first) + "-" + std::to_string(last)
                              : "whole");
        drop = drops_ > 0;
        if (drop) --drops_;
      }
      const size_t cut = first + (last - first + 1) / 2;
      res.set_content_provider(
          body_.size(), "application/octet-stream",
          [this, cut, drop](size_t offset, size_t length, httplib::DataSink& sink) {
            if (drop && offset >= cut) return false;  // the connection goes
            const size_t end = drop ? std::min(offset + length, cut) : offset + length;
            sink.write(body_.data() + offset, end - offset);
            return true;
          });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    keel::testing::WaitForPort(port_, std::chrono::seconds(10));
  }
  ~DroppingServer() {
    server_.stop();
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/big.ab"; }
  std::vector<std::string> Log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  std::string body_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  int drops_;
};

TEST(BundleDownloadDrop, ADroppedConnectionCostsNothingThatArrived) {
  TempDir dir("bundle-drop");
  const std::string bytes = Bytes(3 * 8192, 'd');
  DroppingServer server(bytes, 3);
  BundleItem item{"big", Md5(bytes), bytes.size(), server.Url()};
  DownloadOptions options;
  options.chunkBytes = 8192;
  options.retries = 3;
  options.backoffSeconds = 0.01;
  BundleDownload d(dir / "staging/", {item}, options);
  const auto results = RunToEnd(d);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok) << results[0].error;
  EXPECT_EQ(dir.Read(BundleDownload::StagedPath(dir / "staging/", item)), bytes);
  // Each request goes on after what the one before it had brought, cut short or not: no
  // byte is fetched twice.
  EXPECT_EQ(server.Log(),
            (std::vector<std::string>{"bytes=0-8191", "bytes=4096-12287", "bytes=8192-16383",
                                      "bytes=12288-20479", "bytes=20480-24575"}));
  engine::WebRequest::ShutdownWorker();
}

}  // namespace
