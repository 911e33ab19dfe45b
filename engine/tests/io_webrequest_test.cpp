/*
 * Exercises WebRequest against real local servers, files and packages: downloads into memory and
 * into files, resumed files, limits, posts, aborts and worker shutdown. The usual path builds a
 * request, configures it, sends it through Done() and then reads its result, error and body. One
 * nginx and its content folder serve the whole IoWeb suite, while each test writes into a fresh
 * folder of its own. The worker outlives single tests, so a test that stops it counts on the next
 * Send() starting it again. Several tests finish a later request to prove that the worker has
 * dealt with an earlier one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "engine/core/Errors.h"
#include "engine/core/Settings.h"
#include "engine/io/Application.h"
#include "engine/io/IoSettings.h"
#include "engine/io/WebRequest.h"
#include "engine/testing/HeldReplyServer.h"
#include "engine/testing/LoopbackHttpServer.h"
#include "engine/testing/NginxServer.h"
#include "engine/testing/Ports.h"
#include "engine/testing/SilentServer.h"
#include "engine/testing/TempDir.h"
#include "engine/testing/Wait.h"
#include "engine/testing/Zip.h"

namespace engine {
namespace {

using keel::testing::NginxServer;
using keel::testing::ReadFile;
using keel::testing::SilentServer;
using keel::testing::TempDir;
namespace fs = std::filesystem;
using Result = WebRequest::Result;

// The fixed seed makes the bytes the same on each run and each call, so a shorter result is a
// prefix of a longer one: slow.bin equals the start of big.bin.
std::string RandomBytes(size_t n) {
  std::mt19937 gen(42);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// What a frame task does: poll IsDone() on this thread until it turns true or time runs out.
bool PollUntilDone(const WebRequest& r) {
  return keel::testing::Eventually([&] { return r.IsDone(); });
}

// Files in `folder` whose name marks an unfinished download.
std::vector<std::string> PartFiles(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    // Only the file name is searched, and the dash counts: the tests' own "big.ab.part" is a
    // target, not a leftover, and does not match. The iterator throws if the folder does not
    // exist, so callers pass the test's own root.
    if (e.path().filename().string().find(".part-") != std::string::npos) out.push_back(e.path());
  }
  return out;
}

// The server and its content are static because starting nginx for each test would be wasteful;
// tests only read from them. Anything a test writes belongs in out_, which googletest builds anew
// with the fixture object for each test.
class IoWeb : public ::testing::Test {
 protected:
  static constexpr size_t kSlowRate = 8192;  // bytes a second

  static void SetUpTestSuite() {
    content_ = new TempDir("keel-web-root");
    content_->Write("hello.txt", "hello from nginx\n");
    content_->Write("sub/list.txt", "2;127.0.0.1:9000");
    content_->Write("big.bin", RandomBytes(1 << 20));
    content_->Write("empty.bin", "");
    // 3 * 8192 - 400 = 24176 bytes. The 400 bytes held back leave room for the reply's head, so
    // head and body fit in three bursts of 8192 rather than spilling into a fourth.
    content_->Write("slow.bin", RandomBytes(3 * kSlowRate - 400));
    NginxServer::Options options;
    // slow.bin comes in three bursts a second apart: nginx sends a second's worth at once, the
    // reply's head included.
    options.serverDirectives =
        "location = /moved { return 301 /hello.txt; }\n"
        "    location = /to-local { return 302 file:///etc/hostname; }\n"
        "    location = /slow.bin { limit_rate " +
        std::to_string(kSlowRate) + "; }";
    nginx_ = new NginxServer(content_->Path(), options);
  }
  // nginx goes before the folder it serves from. Stopping the worker last leaves none running for
  // the tests that follow this suite.
  static void TearDownTestSuite() {
    delete nginx_;
    delete content_;
    WebRequest::ShutdownWorker();
  }
  void SetUp() override { DefineIoSettings(); }

  // Sends and blocks for up to 10 s. The check is not fatal, so after a miss the caller gets back
  // a request that is still running and its own checks fail too. The request must not have been
  // sent before, since a second Send() throws.
  static std::shared_ptr<WebRequest> Done(std::shared_ptr<WebRequest> r) {
    r->Send();
    EXPECT_TRUE(r->WaitBlocking(10)) << r->Url();
    return r;
  }

  static TempDir* content_;
  static NginxServer* nginx_;
  TempDir out_{"keel-web-out"};
};

TempDir* IoWeb::content_ = nullptr;
NginxServer* IoWeb::nginx_ = nullptr;

TEST_F(IoWeb, GetIntoMemory) {
  auto r = WebRequest::Get(nginx_->Url("/hello.txt"));
  EXPECT_FALSE(r->IsDone());
  // InProgress also covers a request that has not been sent yet; it does not show that a transfer
  // has begun.
  EXPECT_EQ(r->GetResult(), Result::InProgress);
  r->Send();
  ASSERT_TRUE(PollUntilDone(*r));
  EXPECT_EQ(r->GetResult(), Result::Success);
  EXPECT_EQ(r->Error(), "");
  EXPECT_EQ(r->ResponseCode(), 200);
  EXPECT_EQ(r->Text(), "hello from nginx\n");
  // "hello from nginx" is 16 characters and the newline makes 17, which must agree with the
  // Content-Length header below.
  EXPECT_EQ(r->DownloadedBytes(), 17u);
  EXPECT_EQ(r->Progress(), 1.0f);
  // Header names are looked up without regard to case: the lower-case name finds the same header
  // that nginx sends capitalised.
  EXPECT_EQ(r->ResponseHeader("content-length"), "17");
  EXPECT_EQ(r->ResponseHeader("Content-Type"), "text/plain");
}

TEST_F(IoWeb, GetIntoFileReplacesItOnlyOnSuccess) {
  const std::string target = out_ / "AssetBundles/Android/big.ab";  // folders are created
  auto r = Done(WebRequest::GetToFile(nginx_->Url("/big.bin"), target));
  ASSERT_EQ(r->GetResult(), Result::Success) << r->Error();
  EXPECT_EQ(ReadFile(target), ReadFile(content_->Path() + "/big.bin"));
  // A body that goes to a file is not kept in memory as well, but the byte count and the progress
  // still cover it.
  EXPECT_TRUE(r->Bytes().empty());
  EXPECT_EQ(r->DownloadedBytes(), 1u << 20);
  EXPECT_EQ(r->Progress(), 1.0f);

  // A failed download keeps the file that was there and leaves no partial file behind.
  auto missing = Done(WebRequest::GetToFile(nginx_->Url("/nope.ab"), target));
  EXPECT_TRUE(missing->IsHttpError());
  EXPECT_EQ(ReadFile(target), ReadFile(content_->Path() + "/big.bin"));
  // Here no earlier file exists, so a failure must leave neither the target nor a temporary file
  // beside it.
  auto fresh = Done(WebRequest::GetToFile(nginx_->Url("/nope.ab"), out_ / "never.ab"));
  EXPECT_FALSE(fs::exists(out_ / "never.ab"));
  EXPECT_TRUE(PartFiles(out_.Path()).empty());
}

TEST_F(IoWeb, StatusFrom400IsAnHttpError) {
  auto r = Done(WebRequest::Get(nginx_->Url("/missing.txt")));
  EXPECT_EQ(r->GetResult(), Result::HttpError);
  EXPECT_TRUE(r->IsHttpError());
  EXPECT_FALSE(r->IsNetworkError());
  EXPECT_EQ(r->ResponseCode(), 404);
  EXPECT_EQ(r->Error(), "HTTP/1.1 404 Not Found");
  EXPECT_NE(r->Text().find("404 Not Found"), std::string::npos);  // the body is kept
}

TEST_F(IoWeb, RedirectsAreFollowedButNeverToLocalFiles) {
  auto moved = Done(WebRequest::Get(nginx_->Url("/moved")));
  EXPECT_EQ(moved->GetResult(), Result::Success) << moved->Error();
  EXPECT_EQ(moved->Text(), "hello from nginx\n");

  // The server answers 302 with a file: address. Get() accepts such an address when the caller
  // passes it, so the refusal has to apply to the redirect itself; otherwise a server could have
  // local files read.
  auto local = Done(WebRequest::Get(nginx_->Url("/to-local")));
  EXPECT_EQ(local->GetResult(), Result::NetworkError);
  EXPECT_NE(local->Error(), "");
  EXPECT_TRUE(local->Text().empty());
}

TEST_F(IoWeb, ManyRequestsAtOnceShareTheWorker) {
  std::vector<std::shared_ptr<WebRequest>> all;
  for (int i = 0; i < 24; ++i) {
    // Odd indexes ask for hello.txt and even ones for list.txt. The check below uses the same
    // parity, so a body delivered to the wrong request shows up whatever order they finish in.
    all.push_back(WebRequest::Get(nginx_->Url(i % 2 ? "/hello.txt" : "/sub/list.txt"))->Send());
  }
  for (size_t i = 0; i < all.size(); ++i) {
    ASSERT_TRUE(PollUntilDone(*all[i]));
    EXPECT_EQ(all[i]->Text(), i % 2 ? "hello from nginx\n" : "2;127.0.0.1:9000");
  }
  EXPECT_TRUE(WebRequest::IsWorkerRunning());
}

TEST_F(IoWeb, TimeLimitAgainstASilentServer) {
  SilentServer silent;
  auto r = WebRequest::Get(silent.Url("/server.txt"));
  r->SetTimeout(0.3);
  const auto start = std::chrono::steady_clock::now();
  r->Send();
  ASSERT_TRUE(r->WaitBlocking(10));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r->GetResult(), Result::NetworkError);
  EXPECT_EQ(r->Error(), "Request timeout");
  EXPECT_EQ(r->ResponseCode(), 0);
  // The bound sits 10 ms under the 0.3 s limit, so a timer that fires a little early still passes.
  // An error that came at once, such as a refused connection, would not.
  EXPECT_GE(took, std::chrono::milliseconds(290));
  EXPECT_EQ(silent.Connections(), 1);  // the request reached the server; only the reply was missing
}

TEST_F(IoWeb, DefaultTimeLimitComesFromTheSetting) {
  // 0 is the value when nothing has been set, and it stands for no limit of its own.
  EXPECT_EQ(WebRequest::Get("http://127.0.0.1/")->Timeout(), 0.0);
  Settings::Set("web.default_timeout_s", "0.2");
  SilentServer silent;
  auto r = WebRequest::Get(silent.Url());
  EXPECT_EQ(r->Timeout(), 0.2);
  Done(r);
  EXPECT_EQ(r->Error(), "Request timeout");
  // Limits belong to the time before sending: r is done by now, so even a valid value is refused.
  // The negative value on the next line is refused on an unsent request, so there the range is the
  // reason.
  EXPECT_THROW(r->SetTimeout(1), InvalidOperationError);
  EXPECT_THROW(WebRequest::Get("http://x/")->SetTimeout(-1), ArgumentOutOfRangeError);
}

// Tells two limits apart. A stall limit measures the time without data, a time limit the whole
// request. slow.bin arrives in bursts at about 0, 1 and 2 s, so it takes twice the limit in total
// while data keeps coming.
TEST_F(IoWeb, AStallLimitEndsARequestOnlyWhenNoDataComes) {
  SilentServer silent;
  auto stalled = WebRequest::Get(silent.Url("/server.txt"));
  stalled->SetStallLimit(1);
  EXPECT_EQ(stalled->StallLimit(), 1.0);
  // Data that keeps coming, however slowly, is never given up, even long past the limit;
  // a time limit of the same length cuts it off. (All three run at once.)
  auto slow = WebRequest::Get(nginx_->Url("/slow.bin"));
  slow->SetStallLimit(1);
  auto timed = WebRequest::Get(nginx_->Url("/slow.bin"));
  timed->SetTimeout(1);
  // Sending all three before waiting for the first makes the test last as long as the slowest, not
  // as long as their sum.
  for (const auto& r : {stalled, slow, timed}) r->Send();
  for (const auto& r : {stalled, slow, timed}) ASSERT_TRUE(r->WaitBlocking(30)) << r->Url();

  EXPECT_EQ(stalled->GetResult(), Result::NetworkError);
  EXPECT_EQ(stalled->Error(), "Request stalled (no data for 1 s)");
  EXPECT_EQ(slow->GetResult(), Result::Success) << slow->Error();
  EXPECT_EQ(slow->Text(), ReadFile(content_->Path() + "/slow.bin"));
  EXPECT_EQ(timed->Error(), "Request timeout");

  EXPECT_THROW(WebRequest::Get("http://x/")->SetStallLimit(-1), ArgumentOutOfRangeError);
  EXPECT_THROW(stalled->SetStallLimit(1), InvalidOperationError);
}

// The caller names the offset and sends the Range header itself; GetIntoFileAt adds none, as the
// second case shows by getting a 200. With a 206 the body goes in at the offset, with a 200 the
// file is rewritten from byte 0. Both must end in the same whole file.
TEST_F(IoWeb, GetIntoFileAtGoesOnAfterThePartialFilesBytes) {
  const std::string big = ReadFile(content_->Path() + "/big.bin");
  const std::string part = out_ / "staging/big.ab.part";
  const struct {
    const char* name;
    const char* range;  // the Range header sent, "" for none
    long status;
  } cases[] = {
      {"a range reply goes on after the bytes held", "bytes=1000-", 206},
      {"a whole reply replaces them", "", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is longer than the offset given. What lies past byte 1000 does not count as held
    // and must not survive in the result.
    keel::testing::WriteFile(part, big.substr(0, 1000) + "stale bytes after the offset");
    auto r = WebRequest::GetIntoFileAt(nginx_->Url("/big.bin"), part, 1000);
    if (*c.range) r->SetRequestHeader("Range", c.range);
    Done(r);
    ASSERT_EQ(r->GetResult(), Result::Success) << r->Error();
    EXPECT_EQ(r->ResponseCode(), c.status);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing a megabyte of binary data, which
    // EXPECT_EQ would do.
    EXPECT_TRUE(ReadFile(part) == big);
    EXPECT_TRUE(r->Bytes().empty());
  }

  // A reply that is not the range asked for, or an error, leaves the file alone.
  const std::string held = big.substr(0, 1000);
  keel::testing::WriteFile(part, held);
  auto other = WebRequest::GetIntoFileAt(nginx_->Url("/big.bin"), part, 1000);
  // The server honours this range and starts at byte 5, while the file goes on at 1000. Written
  // there, the bytes would be shifted by 995 and the file silently corrupt, so the start in
  // Content-Range has to match the offset.
  other->SetRequestHeader("Range", "bytes=5-");
  Done(other);
  EXPECT_EQ(other->GetResult(), Result::NetworkError);
  EXPECT_EQ(other->Error(), "the server answered the range request with another range");
  EXPECT_EQ(other->ResponseHeader("Content-Range"), "bytes 5-1048575/1048576");
  EXPECT_TRUE(ReadFile(part) == held);
  auto missing = Done(WebRequest::GetIntoFileAt(nginx_->Url("/nope.ab"), part, 1000));
  EXPECT_EQ(missing->Error(), "HTTP/1.1 404 Not Found");
  // The error page is kept in memory although the request writes to a file, so a caller can still
  // read what the server said.
  EXPECT_NE(missing->Text().find("404 Not Found"), std::string::npos);
  EXPECT_TRUE(ReadFile(part) == held);
  EXPECT_TRUE(PartFiles(out_.Path()).empty());
}

// The file must not appear before there is something to put into it, because a caller could take
// an empty file for a finished one. The exception is a successful reply of zero length: there the
// empty file is the complete result.
TEST_F(IoWeb, GetIntoFileAtMakesItsFileOnlyWhenAReplyGivesItBytesOrAWholeEmptyFile) {
  const std::string big = ReadFile(content_->Path() + "/big.bin");
  const struct {
    const char* name;
    std::string url;
    const char* range;  // the Range header sent, "" for none
    bool made;          // the file exists afterwards
    const char* holds;  // what it holds then (null: the whole big file)
  } cases[] = {
      {"an error reply", nginx_->Url("/nope.ab"), "", false, ""},
      {"no server at all",
       "http://127.0.0.1:" + std::to_string(keel::testing::FreePort()) + "/x.ab", "", false, ""},
      {"a reply with another range", nginx_->Url("/big.bin"), "bytes=5-", false, ""},
      {"a whole reply without a body", nginx_->Url("/empty.bin"), "", true, ""},
      {"a reply with bytes, into folders that are not there yet", nginx_->Url("/big.bin"), "", true,
       nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a numbered folder, made/1 to made/5, that does not exist yet. This shows that
    // missing folders are created and keeps a file from one case out of the next.
    const std::string part = out_ / ("made/" + std::to_string(++n) + "/file.part");
    auto r = WebRequest::GetIntoFileAt(c.url, part, 0);
    if (*c.range) r->SetRequestHeader("Range", c.range);
    Done(r);
    // In this table success and the existence of the file go together, so one flag checks both.
    EXPECT_EQ(r->GetResult() == Result::Success, c.made) << r->Error();
    EXPECT_EQ(std::filesystem::exists(part), c.made);
    if (c.made) {
      EXPECT_TRUE(ReadFile(part) == (c.holds ? std::string(c.holds) : big));
    }
  }
}

// An aborted download into a plain partial file must keep what it received, since the next request
// goes on from there. This differs from GetToFile, which leaves no partial file behind.
TEST_F(IoWeb, GetIntoFileAtKeepsEveryByteThatArrivedWhenTheRequestEnds) {
  const std::string body = RandomBytes(100000);
  // Sends the first 40000 of the 100000 bytes and then holds the rest until Release(), so the cut
  // falls at a known place.
  keel::testing::HeldReplyServer server(body, 40000);
  const std::string part = out_ / "cut.part";
  auto r = WebRequest::GetIntoFileAt(server.Url("/cut.ab"), part, 0)->Send();
  ASSERT_TRUE(server.WaitUntilHeld(std::chrono::seconds(10)));
  // That the server has sent the bytes does not mean they have arrived. Aborting before the
  // request has counted all 40000 would leave a shorter file and make the test depend on timing.
  keel::testing::Eventually([&] { return r->DownloadedBytes() >= 40000; });
  r->Abort();
  // Once the worker has served the next request it has let go of the aborted one.
  EXPECT_EQ(Done(WebRequest::Get(nginx_->Url("/hello.txt")))->Text(), "hello from nginx\n");
  EXPECT_TRUE(ReadFile(part) == body.substr(0, 40000));

  // The next request asks for the rest and the file is whole.
  server.Release();
  // No Range header is set, so the 200 reply carries the body from byte 0. The file must not end
  // up as 40000 held bytes followed by the whole body.
  auto rest = WebRequest::GetIntoFileAt(server.Url("/cut.ab"), part, 40000);
  Done(rest);
  EXPECT_EQ(rest->ResponseCode(), 200) << "this server always sends everything";
  EXPECT_TRUE(ReadFile(part) == body);
}

TEST_F(IoWeb, TheBodyObserverSeesEveryByteWhereTheFileGetsIt) {
  const std::string big = ReadFile(content_->Path() + "/big.bin");
  const std::string part = out_ / "observed.part";
  const struct {
    const char* name;
    const char* range;  // "" for none: the server sends the whole file from byte 0
    // The position is an offset in the file, not in the reply: a range reply starts at 1000, a
    // whole reply at 0 even though the request named offset 1000.
    uint64_t first;     // where the observed bytes start
  } cases[] = {
      {"a range reply", "bytes=1000-", 1000},
      {"a whole reply to a request that went on", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keel::testing::WriteFile(part, big.substr(0, 1000));
    std::string seen;  // the file as the observer saw it
    // Marks "not called yet". Zero cannot serve for that, as it is the proper first offset of a
    // whole reply.
    uint64_t start = UINT64_MAX;
    bool inOrder = true;
    auto r = WebRequest::GetIntoFileAt(nginx_->Url("/big.bin"), part, 1000);
    if (*c.range) r->SetRequestHeader("Range", c.range);
    // The lambda refers to locals of this loop pass, so the request has to finish before the pass
    // ends; Done() waits for that.
    r->SetBodyObserver([&](uint64_t at, std::string_view bytes) {
      if (start == UINT64_MAX) start = at;
      // Each piece must begin where the one before ended, without gap or overlap. If the first
      // piece came at 1000 and held 500 bytes, the next would have to come at 1500.
      inOrder = inOrder && at == start + seen.size();
      seen.append(bytes);
    });
    Done(r);
    ASSERT_EQ(r->GetResult(), Result::Success) << r->Error();
    EXPECT_EQ(start, c.first);
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(seen == big.substr(c.first));
  }
  // An error reply writes nothing into the file, and the observer sees nothing of it.
  bool called = false;
  auto missing = WebRequest::GetToFile(nginx_->Url("/nope.ab"), out_ / "nope.ab");
  missing->SetBodyObserver([&](uint64_t, std::string_view) { called = true; });
  Done(missing);
  EXPECT_EQ(missing->GetResult(), Result::HttpError);
  EXPECT_FALSE(called);
}

TEST_F(IoWeb, TheDoneCallbackRunsOnTheWorkerAndMaySendTheNextRequest) {
  // A chain of requests each sent by the callback of the one before: what a download that
  // keeps its transfers in flight without a thread of its own does.
  struct Chain {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<WebRequest>> sent;
    std::vector<std::thread::id> threads;
    // Counts down from 5 to -1: the direct call and the first four callbacks each send a request
    // and take it to 0, and the fifth callback takes it to -1 and sends nothing.
    int left = 5;
  };
  auto chain = std::make_shared<Chain>();
  // The chain holds the requests and each request holds a copy of this function, so a shared_ptr
  // captured here would close a cycle and nothing would be freed. The function also refers to
  // itself by reference, so the local variable has to outlive the last callback.
  std::function<void()> next = [&, weak = std::weak_ptr<Chain>(chain)] {
    auto c = weak.lock();
    if (!c) return;
    // Held across Send() below. That works only because the callback runs on the worker and not
    // inside Send(): std::mutex cannot be locked twice by one thread. A callback that comes early
    // waits here until the sender has let go.
    std::lock_guard lock(c->mutex);
    // The first call comes from the test itself, before anything was sent, and is left out, so
    // only callbacks are recorded.
    if (!c->sent.empty()) c->threads.push_back(std::this_thread::get_id());
    if (c->left-- == 0) {
      c->changed.notify_all();
      return;
    }
    auto r = WebRequest::Get(nginx_->Url("/hello.txt"));
    r->SetOnDone(next);
    c->sent.push_back(r);
    r->Send();
  };
  next();
  {
    std::unique_lock lock(chain->mutex);
    // Waits for a value below 0, not for 0: at 0 the fifth request has been sent but its callback
    // has not run yet.
    ASSERT_TRUE(
        chain->changed.wait_for(lock, std::chrono::seconds(10), [&] { return chain->left < 0; }));
  }
  ASSERT_EQ(chain->sent.size(), 5u);
  for (const auto& r : chain->sent) {
    EXPECT_TRUE(r->IsDone());
    EXPECT_EQ(r->Text(), "hello from nginx\n");
  }
  ASSERT_EQ(chain->threads.size(), 5u);
  for (const auto& id : chain->threads) {
    EXPECT_NE(id, std::this_thread::get_id()) << "the worker's thread, not the sender's";
  }

  // Ended by its owner or refused at once: no callback, the owner sees it done.
  std::atomic<int> calls{0};
  SilentServer silent;
  auto aborted = WebRequest::Get(silent.Url());
  aborted->SetOnDone([&] { ++calls; });
  aborted->Send();
  aborted->Abort();
  auto refused = WebRequest::Get("ftp://127.0.0.1/x");
  refused->SetOnDone([&] { ++calls; });
  refused->Send();
  EXPECT_TRUE(refused->IsDone());
  // A finished request behind the aborted one gives a wrongly issued callback time to arrive
  // before the count is read.
  EXPECT_EQ(Done(WebRequest::Get(nginx_->Url("/hello.txt")))->Text(), "hello from nginx\n");
  EXPECT_EQ(calls.load(), 0);
}

// Two things go wrong at once: the status is 500 and the page of 20000 bytes exceeds the limit of
// 100. The status must win, because it tells the caller more than a complaint about size would.
TEST_F(IoWeb, AnErrorReplyAboveTheBodyLimitIsReportedByItsStatus) {
  const std::string page(20000, 'e');
  keel::testing::LoopbackHttpServer server([&](const keel::testing::HttpRequestRecord&) {
    return keel::testing::HttpReply{500, "Internal Server Error", {}, page};
  });
  const std::string part = out_.Write("kept.part", "kept");
  const std::shared_ptr<WebRequest> requests[] = {
      WebRequest::Get(server.Url("/a.ab")),
      WebRequest::GetToFile(server.Url("/a.ab"), out_ / "a.ab"),
      WebRequest::GetIntoFileAt(server.Url("/a.ab"), part, 4),
  };
  for (const auto& r : requests) {
    // The three requests differ in where the body goes, so the download path tells which one
    // failed; it is the memory request when the path is empty.
    SCOPED_TRACE(r->DownloadPath());
    r->SetMaxBodyBytes(100);
    Done(r);
    EXPECT_EQ(r->GetResult(), Result::HttpError);
    EXPECT_EQ(r->ResponseCode(), 500);
    EXPECT_EQ(r->Error(), "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(r->Text(), page.substr(0, 100)) << "the start of the page, within the limit";
  }
  EXPECT_FALSE(fs::exists(out_ / "a.ab"));
  // The offset equals the 4 bytes held, so an error page written by mistake would show up after
  // "kept".
  EXPECT_EQ(ReadFile(part), "kept");
}

// Nothing listens on the free port, so the connection is refused. Without a reply there is no
// status, hence code 0, and the error text has to name the host that was tried.
TEST_F(IoWeb, RefusedConnectionIsANetworkError) {
  auto r =
      Done(WebRequest::Get("http://127.0.0.1:" + std::to_string(keel::testing::FreePort()) + "/"));
  EXPECT_EQ(r->GetResult(), Result::NetworkError);
  EXPECT_NE(r->Error().find("127.0.0.1"), std::string::npos) << r->Error();
  EXPECT_EQ(r->ResponseCode(), 0);
}

TEST_F(IoWeb, PostCarriesBodyContentTypeAndHeaders) {
  keel::testing::LoopbackHttpServer server([](const keel::testing::HttpRequestRecord& req) {
    if (req.target == "/fail")
      return keel::testing::HttpReply{500, "Internal Server Error", {}, "boom"};
    // Echoing the token and the body lets the reply itself show what was sent: "def" in X-Seen
    // means the second header value replaced the first instead of joining it.
    return keel::testing::HttpReply{
        201, "Created", {{"X-Seen", req.Header("X-Token")}}, "got " + req.body};
  });
  const std::string body = R"({"cmd":"login","id":7})";
  auto r = WebRequest::Post(server.Url("/api?x=1"), body, "application/json");
  r->SetRequestHeader("X-Token", "abc");
  r->SetRequestHeader("x-token", "def");  // the same header again replaces it
  Done(r);
  ASSERT_EQ(r->GetResult(), Result::Success) << r->Error();
  EXPECT_EQ(r->ResponseCode(), 201);
  EXPECT_EQ(r->Text(), "got " + body);
  EXPECT_EQ(r->ResponseHeader("x-seen"), "def");
  const auto seen = server.Requests();
  // Exactly one request reached the server, so the post was not sent twice.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api?x=1");
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");

  // A large body goes out whole without an "Expect: 100-continue" pause.
  const std::string large(300000, 'z');
  auto big = Done(WebRequest::Post(server.Url("/big"), large, "application/octet-stream"));
  EXPECT_EQ(big->Text(), "got " + large);
  // The record gives an empty string for a header that was not sent.
  EXPECT_EQ(server.Requests().back().Header("Expect"), "");

  auto failed = Done(WebRequest::Post(server.Url("/fail"), "{}", "application/json"));
  EXPECT_TRUE(failed->IsHttpError());
  EXPECT_EQ(failed->Error(), "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(failed->Text(), "boom");
}

// The same file is reached by four spellings: a file address with and without "localhost", one
// with %20 for the spaces, and a bare absolute path. Raw spaces are accepted as well as escaped
// ones.
TEST_F(IoWeb, LocalFileAddresses) {
  const std::string file = out_.Write("dir with space/data.txt", "local bytes");
  const struct {
    std::string url;
  } cases[] = {
      {"file://" + file},
      {"file://localhost" + file},
      {"file://" + out_.Path() + "/dir%20with%20space/data.txt"},
      {file},  // a folder package's streaming location is a bare path
  };
  for (const auto& c : cases) {
    auto r = Done(WebRequest::Get(c.url));
    EXPECT_EQ(r->GetResult(), Result::Success) << c.url << ": " << r->Error();
    // A local read that succeeds reports 200, so callers can check the code without knowing where
    // the address points.
    EXPECT_EQ(r->ResponseCode(), 200) << c.url;
    EXPECT_EQ(r->Text(), "local bytes") << c.url;
  }
  auto copy = Done(WebRequest::GetToFile("file://" + file, out_ / "copy/PackageConfig.xml"));
  EXPECT_EQ(copy->GetResult(), Result::Success) << copy->Error();
  EXPECT_EQ(ReadFile(out_ / "copy/PackageConfig.xml"), "local bytes");

  // The slash operator binds tighter than the plus, so the path is joined first and the scheme is
  // put in front of the result.
  auto missing = Done(WebRequest::Get("file://" + out_ / "absent.txt"));
  EXPECT_EQ(missing->GetResult(), Result::NetworkError);
  EXPECT_NE(missing->Error().find(out_ / "absent.txt"), std::string::npos) << missing->Error();
  // A folder exists but has no content to read, so it must fail rather than give an empty success.
  auto folder = Done(WebRequest::Get("file://" + out_.Path()));
  EXPECT_EQ(folder->GetResult(), Result::NetworkError);
}

// In these addresses "!/" separates the package from the entry inside it. The package may be a zip
// file or a plain folder with the same layout, and both must read alike.
TEST_F(IoWeb, JarAddressesReadTheApplicationPackage) {
  const std::string apk = out_ / "base.apk";
  keel::testing::WriteZip(
      apk, {{"assets/emoji.txt", "😀 smile"}, {"assets/hotfix/TipsLabel.txt", "tip"}});
  out_.Write("folderpkg/assets/emoji.txt", "from a folder");

  auto r = Done(WebRequest::Get("jar:file://" + apk + "!/assets/emoji.txt"));
  EXPECT_EQ(r->GetResult(), Result::Success) << r->Error();
  EXPECT_EQ(r->Text(), "😀 smile");
  auto folder = Done(WebRequest::Get("jar:file://" + out_ / "folderpkg" + "!/assets/emoji.txt"));
  EXPECT_EQ(folder->Text(), "from a folder") << folder->Error();
  auto toFile = Done(WebRequest::GetToFile("jar:file://" + apk + "!/assets/hotfix/TipsLabel.txt",
                                           out_ / "persist/TipsLabel.txt"));
  EXPECT_EQ(ReadFile(out_ / "persist/TipsLabel.txt"), "tip") << toFile->Error();

  // Through the configured package, as the host builds the address.
  Application::Configure(apk, out_ / "persist");
  auto viaApp = Done(WebRequest::Get(Application::StreamingAssetsPath() + "/emoji.txt"));
  EXPECT_EQ(viaApp->Text(), "😀 smile") << viaApp->Error();

  // Three different failures: an entry that is not there, a path that climbs out with "..", and a
  // package that is no zip. The climbing path is refused as a path and not looked up, which its
  // error text shows.
  const struct {
    std::string url, fragment;
  } failures[] = {
      {"jar:file://" + apk + "!/assets/none.txt", "assets/none.txt"},
      {"jar:file://" + apk + "!/assets/../../etc/passwd", "refused package path"},
      {"jar:file://" + out_.Write("bad.apk", "not a zip") + "!/assets/x",
       "cannot open application package"},
  };
  for (const auto& f : failures) {
    auto bad = Done(WebRequest::Get(f.url));
    EXPECT_EQ(bad->GetResult(), Result::NetworkError) << f.url;
    EXPECT_NE(bad->Error().find(f.fragment), std::string::npos) << f.url << ": " << bad->Error();
  }
}

TEST_F(IoWeb, UnusableAddressesFailAtOnce) {
  const struct {
    const char* url;
    const char* error;
  } cases[] = {
      {"", "empty address"},
      {"ftp://127.0.0.1/x", "unsupported address: ftp://127.0.0.1/x"},
      {"jar:file:///tmp/x.apk", "package address without \"!/\": jar:file:///tmp/x.apk"},
      {"file://server/share/x", "file address needs an absolute path: file://server/share/x"},
      {"relative/path.txt", "unsupported address: relative/path.txt"},
  };
  for (const auto& c : cases) {
    // There is no wait between Send() and IsDone(): an address that cannot be used has to be
    // finished by the time Send() returns. The error is stored in the request, not thrown.
    auto r = WebRequest::Get(c.url)->Send();
    EXPECT_TRUE(r->IsDone()) << c.url;
    EXPECT_EQ(r->GetResult(), Result::NetworkError) << c.url;
    EXPECT_EQ(r->Error(), c.error);
  }
}

TEST_F(IoWeb, MisuseIsRefused) {
  auto r = WebRequest::Get(nginx_->Url("/hello.txt"));
  EXPECT_THROW(r->WaitBlocking(1), InvalidOperationError);
  // A line break in the value would end this header and start another one in the request, so such
  // text is refused in the name as well as in the value.
  EXPECT_THROW(r->SetRequestHeader("X-Bad", "a\r\nInjected: 1"), ArgumentError);
  EXPECT_THROW(r->SetRequestHeader("X-Bad\n", "a"), ArgumentError);
  EXPECT_THROW(r->SetRequestHeader("", "a"), ArgumentError);
  EXPECT_THROW(WebRequest::GetToFile(nginx_->Url("/hello.txt"), ""), ArgumentError);
  // The refused calls above must leave the request unsent and usable. Once it is done, neither
  // sending nor setting a header is possible.
  Done(r);
  EXPECT_THROW(r->Send(), InvalidOperationError);
  EXPECT_THROW(r->SetRequestHeader("X-Late", "1"), InvalidOperationError);
}

TEST_F(IoWeb, SendAndWaitReturnsTheRequestDoneOrAbortedAtItsLimit) {
  auto r = WebRequest::Get(nginx_->Url("/hello.txt"))->SendAndWait();
  EXPECT_TRUE(r->IsDone());
  EXPECT_EQ(r->GetResult(), Result::Success);
  EXPECT_EQ(r->Text(), "hello from nginx\n");
  EXPECT_THROW(r->SendAndWait(), InvalidOperationError) << "sent once only";

  SilentServer silent;
  // The limit of 50 ms runs out against a server that never replies. The call then aborts the
  // request instead of returning it unfinished, which is why the error says "aborted" and not
  // "timeout".
  auto held = WebRequest::Get(silent.Url())->SendAndWait(0.05);
  EXPECT_TRUE(held->IsDone());
  EXPECT_EQ(held->GetResult(), Result::NetworkError);
  EXPECT_EQ(held->Error(), "Request aborted");
}

// A blocking read of a local address runs in the caller: start-up reads its code bundles this
// way, one after another, and a thread hand-over for each showed in the start time.
TEST_F(IoWeb, SendAndWaitReadsLocalAddressesInTheCallerWithoutTheWorker) {
  const std::string file = out_.Write("code/a.lua.bytes.ab", "code bytes");
  const std::string apk = out_ / "local.apk";
  keel::testing::WriteZip(apk, {{"assets/lua/b.ab", "packaged bytes"}});
  // Earlier tests may have left the worker running. Stopping it first gives the check further down
  // its meaning: still not running means that none of these reads started it.
  WebRequest::ShutdownWorker();
  const struct {
    std::string url, text;
  } cases[] = {
      {file, "code bytes"},
      {"file://" + file, "code bytes"},
      {"jar:file://" + apk + "!/assets/lua/b.ab", "packaged bytes"},
  };
  for (const auto& c : cases) {
    auto r = WebRequest::Get(c.url)->SendAndWait();
    EXPECT_TRUE(r->IsDone()) << c.url;
    EXPECT_EQ(r->GetResult(), Result::Success) << c.url << ": " << r->Error();
    EXPECT_EQ(r->ResponseCode(), 200) << c.url;
    EXPECT_EQ(r->Text(), c.text) << c.url;
  }
  auto copy = WebRequest::GetToFile(file, out_ / "copy/a.ab")->SendAndWait();
  EXPECT_EQ(copy->GetResult(), Result::Success) << copy->Error();
  EXPECT_EQ(ReadFile(out_ / "copy/a.ab"), "code bytes");
  auto missing = WebRequest::Get(out_ / "absent.ab")->SendAndWait();
  EXPECT_EQ(missing->GetResult(), Result::NetworkError);
  EXPECT_NE(missing->Error().find(out_ / "absent.ab"), std::string::npos) << missing->Error();
  // The rule of sending once holds for a read done in the caller too, and after a failure as well
  // as after a success.
  EXPECT_THROW(missing->SendAndWait(), InvalidOperationError) << "sent once only";
  EXPECT_FALSE(WebRequest::IsWorkerRunning());

  // A plain Send() of the same address still completes on the worker.
  auto async = WebRequest::Get(file)->Send();
  EXPECT_TRUE(async->WaitBlocking(10));
  EXPECT_EQ(async->Text(), "code bytes");
  EXPECT_TRUE(WebRequest::IsWorkerRunning());
}

TEST_F(IoWeb, AbortEndsTheRequestAtOnce) {
  SilentServer silent;
  auto r = WebRequest::Get(silent.Url())->Send();
  // Running out of time in WaitBlocking() only ends the wait and leaves the request running,
  // unlike SendAndWait(), which aborts it.
  EXPECT_FALSE(r->WaitBlocking(0.05));
  r->Abort();
  // Checked straight after Abort() without waiting: the request is done for its owner at once,
  // whatever the worker still has to clean up.
  EXPECT_TRUE(r->IsDone());
  EXPECT_TRUE(r->WaitBlocking(0.01));
  EXPECT_EQ(r->GetResult(), Result::NetworkError);
  EXPECT_EQ(r->Error(), "Request aborted");
  r->Abort();  // once done, nothing changes
  EXPECT_EQ(r->Error(), "Request aborted");

  // Aborted before it was sent: it is done and cannot be sent any more.
  auto never = WebRequest::Get(nginx_->Url("/hello.txt"));
  never->Abort();
  EXPECT_TRUE(never->IsDone());
  EXPECT_THROW(never->Send(), InvalidOperationError);

  // The worker goes on serving others.
  EXPECT_EQ(Done(WebRequest::Get(nginx_->Url("/hello.txt")))->Text(), "hello from nginx\n");
}

TEST_F(IoWeb, RequestDestroyedWhileRunningIsDroppedCleanly) {
  SilentServer silent;
  {
    auto r = WebRequest::GetToFile(silent.Url("/big.ab"), out_ / "dl/big.ab")->Send();
    // Waits until the server has the connection, so that the request is dropped in mid-transfer
    // and not while it is still queued.
    ASSERT_TRUE(silent.WaitForConnections(1, std::chrono::seconds(10)));
  }  // the only owner goes away mid-transfer
  // The worker handles the drop before it takes the next request, so once that one is done
  // the dropped download's temp file is gone.
  EXPECT_EQ(Done(WebRequest::Get(nginx_->Url("/hello.txt")))->Text(), "hello from nginx\n");
  EXPECT_TRUE(PartFiles(out_.Path()).empty());
  EXPECT_FALSE(fs::exists(out_ / "dl/big.ab"));
}

TEST_F(IoWeb, ShutdownEndsRunningRequestsAndTheNextSendRestarts) {
  SilentServer silent;
  auto pending = WebRequest::Get(silent.Url())->Send();
  // Makes sure the shutdown meets a request that is really under way; one that had not started
  // would test less.
  ASSERT_TRUE(silent.WaitForConnections(1, std::chrono::seconds(10)));
  EXPECT_TRUE(WebRequest::IsWorkerRunning());
  WebRequest::ShutdownWorker();
  EXPECT_FALSE(WebRequest::IsWorkerRunning());
  EXPECT_TRUE(pending->IsDone());
  // The text differs from "Request aborted", so an owner can tell a stopped worker from its own
  // abort.
  EXPECT_EQ(pending->Error(), "web request worker stopped");
  WebRequest::ShutdownWorker();  // twice is fine

  EXPECT_EQ(Done(WebRequest::Get(nginx_->Url("/hello.txt")))->Text(), "hello from nginx\n");
  EXPECT_TRUE(WebRequest::IsWorkerRunning());
}

// A plain TEST without the fixture, so the process that exits has only the silent server and the
// worker to deal with.
TEST(IoWebExit, ExitWithARequestRunningIsClean) {
  // This style starts the test program afresh for the child instead of going on after a bare fork,
  // which would copy only the calling thread and leave locks of others in an unknown state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::exit() runs static destructors and exit handlers but does not destroy locals, so the
  // request is still running when the worker is torn down. Code 7 means the process came through
  // that; code 1 means the connection was never made.
  EXPECT_EXIT(
      {
        SilentServer silent;
        auto r = WebRequest::Get(silent.Url())->Send();
        if (!silent.WaitForConnections(1, std::chrono::seconds(10))) std::exit(1);
        std::exit(7);  // no hang in the exit handler, no terminate from a live thread
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace engine
