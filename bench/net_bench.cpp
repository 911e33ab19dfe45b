// The network layer against its baselines, in one run:
//   receive path    frames cut into events and drained by the node's Update, for 64-byte and
//                   4 KiB frames, against a memcpy of the same bytes
//   round trip      one 64-byte frame through GameSession to a loopback echo peer and back,
//                   p50 and p99, against a plain blocking-socket client doing the same;
//                   apart, and side by side (the two in turn, the ratio from blocks of them)
//   after idle      the first message after 1 s of silence: send to the peer's receipt, and
//                   the whole round trip
//   idle memory     resident memory of an idle connected client, against the same client
//                   with the two 5 MiB receive accumulators reserved up front
//   idle sessions   1,000 sessions connected and idle in one fresh process: resident memory
//                   and threads per session, without traffic, after one frame received and
//                   after 1,000 frames received in one burst
//   HTTP post       through GameSession against libcurl's easy interface with a reused handle,
//                   same body, same nginx on loopback
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/testing/ChildProcess.h"
#include "engine/testing/NginxServer.h"
#include "engine/testing/Ports.h"
#include "engine/testing/TempDir.h"
#include "net/DynamicBufferManager.h"
#include "net/pb/Protocol.h"
#include "net/session/GameSession.h"
#include "net/sockets/Node.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// Latency figures kept for the summary printed after the run.
std::map<std::string, std::pair<double, double>> g_latency;  // name -> (p50, p99) in us

void Percentiles(benchmark::State& state, const std::string& name, std::vector<double> us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  const double p50 = us[us.size() / 2];
  const double p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = p99;
  g_latency[name] = {p50, p99};
}

// ---- receive path -------------------------------------------------------------------------

// `frames` frames of `size` payload bytes, cut into 8 KiB receives as the socket delivers them.
std::vector<Bytes> Receives(int size, int frames) {
  Bytes stream;
  const Bytes payload(static_cast<size_t>(size), 0x42);
  for (int i = 0; i < frames; ++i) {
    const Bytes f = PB::Protocol::SerializeWithLength(0, payload);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  std::vector<Bytes> out;
  for (size_t i = 0; i < stream.size(); i += 8192) {
    out.emplace_back(stream.begin() + static_cast<long>(i),
                     stream.begin() + static_cast<long>(std::min(stream.size(), i + 8192)));
  }
  return out;
}

void BM_ReceivePath(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const int frames = std::max(1, (1 << 20) / (size + 4));
  const auto receives = Receives(size, frames);
  Net::Sockets::ClientNode node("127.0.0.1", 1);
  size_t delivered = 0;
  node.OnReceiveMessageEvent.Add([&](Net::Sockets::Node&, const Net::Sockets::NetworkEventArgs& a) {
    delivered += a.Payload().size();
  });
  auto token = std::make_shared<Net::Sockets::AsyncUserToken>();
  auto& processor = node.GetMessageProcessor();
  size_t bytes = 0;
  for (const auto& r : receives) bytes += r.size();
  for (auto _ : state) {
    for (const auto& r : receives) {
      processor.ReceiveBytes(token, r.data(), static_cast<int>(r.size()));
    }
    node.Update();  // the main thread's drain
  }
  benchmark::DoNotOptimize(delivered);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ReceivePathMemcpy(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const int frames = std::max(1, (1 << 20) / (size + 4));
  const auto receives = Receives(size, frames);
  size_t bytes = 0;
  for (const auto& r : receives) bytes += r.size();
  Bytes sink(bytes);
  for (auto _ : state) {
    size_t at = 0;
    for (const auto& r : receives) {
      std::memcpy(sink.data() + at, r.data(), r.size());
      at += r.size();
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

BENCHMARK(BM_ReceivePath)->Arg(64)->Arg(4096);
BENCHMARK(BM_ReceivePathMemcpy)->Arg(64)->Arg(4096);

// ---- a loopback echo peer -----------------------------------------------------------------

class EchoPeer {
 public:
  EchoPeer() {
    listener_ = keel::testing::ListenOnLoopback(&port_);
    thread_ = std::thread([this] {
      for (;;) {
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        conns_.emplace_back([this, fd] {
          char buf[65536];
          for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) {
            lastReceipt_.store(Clock::now().time_since_epoch().count());
            for (ssize_t off = 0; off < n;) {
              const ssize_t w = send(fd, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
              if (w <= 0) break;
              off += w;
            }
          }
          close(fd);
        });
        fds_.push_back(fd);
      }
    });
  }
  ~EchoPeer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
    for (auto& t : conns_) t.join();
    close(listener_);
  }
  int Port() const { return port_; }
  Clock::time_point LastReceipt() const {
    return Clock::time_point(Clock::duration(lastReceipt_.load()));
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<std::thread> conns_;
  std::vector<int> fds_;
  std::atomic<Clock::rep> lastReceipt_{0};
};

bool WaitConnected(GameSession& s) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!s.IsConnected() && Clock::now() < deadline) {
    s.Update();
    std::this_thread::yield();
  }
  return s.IsConnected();
}

// Sends one framed 64-byte message and polls Update until its echo is fetched.
void SessionExchange(GameSession& s, const Bytes& payload) {
  s.SendProtocol(1, &payload);
  for (;;) {
    s.Update();
    if (!s.GetProtocols()->empty()) return;
    std::this_thread::yield();
  }
}

void BM_RoundTripSession(benchmark::State& state) {
  EchoPeer echo;
  GameSession s;
  s.Login("127.0.0.1", echo.Port(), "bench", "x");
  if (!WaitConnected(s)) {
    state.SkipWithError("no connection");
    return;
  }
  const Bytes payload(64, 0x33);
  for (int i = 0; i < 100; ++i) SessionExchange(s, payload);
  std::vector<double> us, toPeer;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    SessionExchange(s, payload);
    const auto d = Clock::now() - t0;
    us.push_back(Micros(d));
    toPeer.push_back(Micros(echo.LastReceipt() - t0));
    state.SetIterationTime(std::chrono::duration<double>(d).count());
  }
  std::sort(toPeer.begin(), toPeer.end());
  state.counters["to_peer_p50_us"] = toPeer[toPeer.size() / 2];
  Percentiles(state, "round trip / GameSession", us);
}

// A plain blocking-socket client of the echo peer: one 64-byte frame out, its echo back.
class BlockingClient {
 public:
  explicit BlockingClient(int port) : fd_(keel::testing::ConnectToLoopback(port)) {
    connected_ = fd_ >= 0;
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~BlockingClient() {
    if (fd_ >= 0) close(fd_);
  }
  BlockingClient(const BlockingClient&) = delete;
  BlockingClient& operator=(const BlockingClient&) = delete;

  bool Connected() const { return connected_; }
  void Exchange() {
    (void)!send(fd_, frame_.data(), frame_.size(), MSG_NOSIGNAL);
    for (size_t got = 0; got < sizeof back_;) {
      const ssize_t n = recv(fd_, back_ + got, sizeof back_ - got, 0);
      if (n <= 0) return;
      got += static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
  bool connected_ = false;
  const Bytes frame_ = PB::Protocol::SerializeWithLength(1, Bytes(64, 0x33));
  uint8_t back_[68];
};

void BM_RoundTripBlockingSocket(benchmark::State& state) {
  EchoPeer echo;
  BlockingClient client(echo.Port());
  if (!client.Connected()) {
    state.SkipWithError("no connection");
    return;
  }
  for (int i = 0; i < 100; ++i) client.Exchange();
  std::vector<double> us, toPeer;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    client.Exchange();
    const auto d = Clock::now() - t0;
    us.push_back(Micros(d));
    toPeer.push_back(Micros(echo.LastReceipt() - t0));
    state.SetIterationTime(std::chrono::duration<double>(d).count());
  }
  std::sort(toPeer.begin(), toPeer.end());
  state.counters["to_peer_p50_us"] = toPeer[toPeer.size() / 2];
  Percentiles(state, "round trip / blocking socket", us);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The ratio of the two round trips from one stretch of time: a machine whose load changes
// between two benchmarks makes their separate figures incomparable.
struct SideBySide {
  double median = 0, low = 0, high = 0;
  size_t blocks = 0;
};
SideBySide g_sideBySide;

// The GameSession round trip and the blocking-socket one in turn, each iteration one of
// each (which goes first alternates), on two connections to the same echo peer. Every block
// of 1,000 iterations gives one ratio of the two p50s; the median of the blocks' ratios and
// their range are the figure.
void BM_RoundTripSideBySide(benchmark::State& state) {
  EchoPeer echo;
  GameSession s;
  s.Login("127.0.0.1", echo.Port(), "bench", "x");
  BlockingClient client(echo.Port());
  if (!WaitConnected(s) || !client.Connected()) {
    state.SkipWithError("no connection");
    return;
  }
  const Bytes payload(64, 0x33);
  for (int i = 0; i < 100; ++i) {
    SessionExchange(s, payload);
    client.Exchange();
  }
  constexpr size_t kBlock = 1000;
  std::vector<double> session, blocking, ratios;
  const auto timed = [](auto&& exchange) {
    const auto t0 = Clock::now();
    exchange();
    return Clock::now() - t0;
  };
  for (auto _ : state) {
    const bool sessionFirst = session.size() % 2 == 0;
    Clock::duration ds{}, db{};
    if (sessionFirst) ds = timed([&] { SessionExchange(s, payload); });
    db = timed([&] { client.Exchange(); });
    if (!sessionFirst) ds = timed([&] { SessionExchange(s, payload); });
    session.push_back(Micros(ds));
    blocking.push_back(Micros(db));
    state.SetIterationTime(std::chrono::duration<double>(ds + db).count());
    if (session.size() % kBlock == 0) {
      const auto last = [&](const std::vector<double>& v) {
        return Median(std::vector<double>(v.end() - static_cast<long>(kBlock), v.end()));
      };
      ratios.push_back(last(session) / last(blocking));
    }
  }
  if (ratios.empty()) return;
  const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  g_sideBySide = {Median(ratios), *low, *high, ratios.size()};
  state.counters["session_p50_us"] = Median(session);
  state.counters["blocking_p50_us"] = Median(blocking);
  state.counters["p50_ratio"] = g_sideBySide.median;
}

BENCHMARK(BM_RoundTripSession)->UseManualTime()->Iterations(20000);
BENCHMARK(BM_RoundTripBlockingSocket)->UseManualTime()->Iterations(20000);
BENCHMARK(BM_RoundTripSideBySide)->UseManualTime()->Iterations(20000);

void BM_FirstMessageAfterIdle(benchmark::State& state) {
  EchoPeer echo;
  GameSession s;
  s.Login("127.0.0.1", echo.Port(), "bench", "x");
  if (!WaitConnected(s)) {
    state.SkipWithError("no connection");
    return;
  }
  const Bytes payload(64, 0x33);
  SessionExchange(s, payload);
  std::vector<double> toPeer, roundTrip;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the idle period being measured
    const auto t0 = Clock::now();
    SessionExchange(s, payload);
    const auto d = Clock::now() - t0;
    toPeer.push_back(Micros(echo.LastReceipt() - t0));
    roundTrip.push_back(Micros(d));
    state.SetIterationTime(std::chrono::duration<double>(d).count());
  }
  std::sort(toPeer.begin(), toPeer.end());
  state.counters["to_peer_max_us"] = toPeer.back();
  Percentiles(state, "first message after 1 s idle / round trip", roundTrip);
  g_latency["first message after 1 s idle / send to peer (max)"] = {toPeer[toPeer.size() / 2],
                                                                    toPeer.back()};
}

// The same silence before a plain blocking-socket exchange: what waking the machine costs.
void BM_FirstMessageAfterIdleBlockingSocket(benchmark::State& state) {
  EchoPeer echo;
  BlockingClient client(echo.Port());
  if (!client.Connected()) {
    state.SkipWithError("no connection");
    return;
  }
  std::vector<double> toPeer, roundTrip;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto t0 = Clock::now();
    client.Exchange();
    const auto d = Clock::now() - t0;
    toPeer.push_back(Micros(echo.LastReceipt() - t0));
    roundTrip.push_back(Micros(d));
    state.SetIterationTime(std::chrono::duration<double>(d).count());
  }
  std::sort(toPeer.begin(), toPeer.end());
  state.counters["to_peer_max_us"] = toPeer.back();
  Percentiles(state, "first message after 1 s idle / blocking socket round trip", roundTrip);
}

BENCHMARK(BM_FirstMessageAfterIdle)->UseManualTime()->Iterations(5);
BENCHMARK(BM_FirstMessageAfterIdleBlockingSocket)->UseManualTime()->Iterations(5);

// ---- idle memory --------------------------------------------------------------------------

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

constexpr int kIdleClients = 8;

void BM_IdleClientMemory(benchmark::State& state) {
  EchoPeer echo;
  const bool eager = state.range(0) == 1;
  for (auto _ : state) {
    const long before = ResidentKiB();
    std::vector<std::unique_ptr<GameSession>> sessions;
    std::vector<std::unique_ptr<Net::DynamicBufferManager>> upFront;
    for (int i = 0; i < kIdleClients; ++i) {
      sessions.push_back(std::make_unique<GameSession>());
      sessions.back()->Login("127.0.0.1", echo.Port(), "bench", "x");
      // What each client held when both receive accumulators were reserved at creation.
      if (eager) {
        for (int k = 0; k < 2; ++k)
          upFront.push_back(std::make_unique<Net::DynamicBufferManager>(5242880));
      }
    }
    for (auto& s : sessions) WaitConnected(*s);
    const long after = ResidentKiB();
    state.counters["KiB_per_client"] = static_cast<double>(after - before) / kIdleClients;
    benchmark::DoNotOptimize(upFront);
  }
}

BENCHMARK(BM_IdleClientMemory)->Arg(0)->Arg(1)->Iterations(1);

// Accepts connections, writes `greeting` (if any) on each, and holds them open reading
// nothing: the far end of idle sessions. One thread for all, and one descriptor per
// connection, reserved before the measurement starts.
class HoldingPeer {
 public:
  HoldingPeer(int expected, Bytes greeting) {
    listener_ = keel::testing::ListenOnLoopback(&port_);
    // Room for every handshake at once: 1,000 sessions connect in a burst.
    listen(listener_, 4096);
    fds_.reserve(static_cast<size_t>(expected));
    thread_ = std::thread([this, greeting = std::move(greeting)] {
      for (int fd; (fd = accept(listener_, nullptr, nullptr)) >= 0;) {
        if (!greeting.empty()) (void)!send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
        std::lock_guard lock(mutex_);
        fds_.push_back(fd);
      }
    });
  }
  ~HoldingPeer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    for (int fd : fds_) close(fd);
    close(listener_);
  }
  int Port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<int> fds_;
  std::thread thread_;
};

// Updates `s` until it has fetched `count` messages; false after 10 s without them.
bool Fetch(GameSession& s, int count) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  int fetched = 0;
  while (fetched < count && Clock::now() < deadline) {
    s.Update();
    fetched += static_cast<int>(s.GetProtocols()->size());
    if (fetched < count) std::this_thread::yield();
  }
  return fetched >= count;
}

// `count` framed 64-byte messages back to back: what a peer writes to greet each session.
Bytes Greeting(int count) {
  Bytes out;
  const Bytes frame = PB::Protocol::SerializeWithLength(0, Bytes(64, 0x21));
  for (int i = 0; i < count; ++i) out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

int ThreadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return 0;
}

constexpr int kIdleSessions = 1000;
constexpr int kIdleFrames = 100;  // Updates of an idle session before it is measured
constexpr const char* kIdleSessionsFlag = "--idle-sessions-child";
constexpr const char* kIdleSessionsLine = "idle sessions: ";

// Updates `s` as an idle game does, frame after frame: the scripts let go of what they
// fetched, and nothing new comes.
void IdleFrames(GameSession& s) {
  for (int frame = 0; frame < kIdleFrames; ++frame) {
    s.Update();
    s.GetProtocols();
  }
}

// The child's part: 1,000 sessions connected and idle, then one line with the resident KiB and
// the threads that each added, or "failed". Each has first received and fetched `frames`
// 64-byte frames, written by the peer in one piece: one, so that its receive has run once, or
// many, so that it has cut frames split across receives. Sessions that receive one frame or
// none connect all at once; those that receive many connect one after another, each idle
// before the next connects, as sessions that have each had their traffic: a thousand bursts
// in flight at once would measure the allocator's high-water mark, not what a session keeps.
int MeasureIdleSessions(int frames) {
  engine::GameContext game;
  engine::Log::SetHandler(&engine::Log::Silent);
  HoldingPeer peer(kIdleSessions, Greeting(frames));
  std::vector<std::unique_ptr<GameSession>> sessions;
  sessions.reserve(kIdleSessions);
  const long before = ResidentKiB();
  const int threadsBefore = ThreadCount();
  const bool oneByOne = frames > 1;
  bool ok = true;
  for (int i = 0; i < kIdleSessions; ++i) {
    sessions.push_back(std::make_unique<GameSession>());
    GameSession& s = *sessions.back();
    s.Login("127.0.0.1", peer.Port(), "bench", "x");
    if (oneByOne) {
      ok = WaitConnected(s) && Fetch(s, frames) && ok;
      IdleFrames(s);
    }
  }
  if (!oneByOne) {
    for (auto& s : sessions) ok = WaitConnected(*s) && Fetch(*s, frames) && ok;
    for (auto& s : sessions) IdleFrames(*s);
  }
  // Let every sending thread pass one idle wait, so each has run as it does when idle.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const long after = ResidentKiB();
  const int threadsAfter = ThreadCount();
  if (!ok) {
    std::printf("%sfailed\n", kIdleSessionsLine);
  } else {
    std::printf("%s%.3f %.3f\n", kIdleSessionsLine,
                static_cast<double>(after - before) / kIdleSessions,
                static_cast<double>(threadsAfter - threadsBefore) / kIdleSessions);
  }
  std::fflush(stdout);
  // The sessions end with the process: joining 2,000 threads measures nothing.
  std::_Exit(ok ? 0 : 1);
}

// 1,000 sessions connected and idle in one process: what each costs in resident memory and
// threads, with every thread the session starts running. Measured in a fresh process of its
// own, so that memory the benchmarks before it freed cannot serve the sessions unseen.
// The argument: how many frames each session has received and fetched first (0, 1, 1,000).
void BM_IdleSessions(benchmark::State& state) {
  const std::string frames = std::to_string(state.range(0));
  for (auto _ : state) {
    keel::testing::ChildProcess child({"/proc/self/exe", kIdleSessionsFlag, frames},
                                      {.pipeStdout = true});
    const std::string line = child.ReadLineWith(kIdleSessionsLine, std::chrono::seconds(120));
    double kib = 0, threads = 0;
    if (std::sscanf(line.c_str() + std::min(line.size(), std::strlen(kIdleSessionsLine)), "%lf %lf",
                    &kib, &threads) != 2) {
      state.SkipWithError("the idle sessions' process failed");
      return;
    }
    state.counters["KiB_per_session"] = kib;
    state.counters["threads_per_session"] = threads;
  }
}

BENCHMARK(BM_IdleSessions)->Arg(0)->Arg(1)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- HTTP post ----------------------------------------------------------------------------

struct Nginx {
  keel::testing::TempDir root{"net-bench"};
  std::unique_ptr<keel::testing::NginxServer> server;
  Nginx() {
    keel::testing::NginxServer::Options o;
    o.serverDirectives = "location = /post { return 200 \"{\\\"ok\\\":true}\"; }";
    server = std::make_unique<keel::testing::NginxServer>(root.Path(), o);
  }
};

const Bytes kBody = [] {
  const std::string json =
      "{\"op\":\"login\",\"user\":\"bench\",\"payload\":\"" + std::string(200, 'x') + "\"}";
  return Bytes(json.begin(), json.end());
}();

void BM_HttpPostSession(benchmark::State& state) {
  Nginx nginx;
  GameSession s;
  s.LoginByHttp("127.0.0.1", nginx.server->Port(), "bench", "x");
  const std::string url = nginx.server->Url("/post");
  size_t replies = 0;
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    s.Send(url, &kBody, false);
    s.Update();
    replies += s.GetProtocols()->size();
    const auto d = Clock::now() - t0;
    us.push_back(Micros(d));
    state.SetIterationTime(std::chrono::duration<double>(d).count());
  }
  if (replies != static_cast<size_t>(state.iterations())) state.SkipWithError("a post failed");
  Percentiles(state, "HTTP post / GameSession", us);
}

void BM_HttpPostCurlEasy(benchmark::State& state) {
  Nginx nginx;
  const std::string url = nginx.server->Url("/post");
  CURL* easy = curl_easy_init();
  std::string reply;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, kBody.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(kBody.size()));
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(
      easy, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
        static_cast<std::string*>(u)->append(p, s * n);
        return s * n;
      });
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    reply.clear();
    if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("a post failed");
    const auto d = Clock::now() - t0;
    us.push_back(Micros(d));
    state.SetIterationTime(std::chrono::duration<double>(d).count());
  }
  Percentiles(state, "HTTP post / curl easy, reused handle", us);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
}

BENCHMARK(BM_HttpPostSession)->UseManualTime()->Iterations(3000);
BENCHMARK(BM_HttpPostCurlEasy)->UseManualTime()->Iterations(3000);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kIdleSessionsFlag) == 0) {
    return MeasureIdleSessions(std::atoi(argv[2]));
  }
  engine::GameContext game;  // the benchmarks' game
  engine::Log::SetHandler(&engine::Log::Silent);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Fewer repetitions than elsewhere: the idle benchmarks wait whole seconds per iteration.
  keel::bench::Initialize(&argc, argv, {.repetitions = 5});
  keel::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string roundTrip = "BM_RoundTripSession/iterations:20000/manual_time";
  const std::string roundTripBase = "BM_RoundTripBlockingSocket/iterations:20000/manual_time";
  const std::string post = "BM_HttpPostSession/iterations:3000/manual_time";
  const std::string postBase = "BM_HttpPostCurlEasy/iterations:3000/manual_time";
  reporter.PrintRatios({{"BM_ReceivePath/64", "BM_ReceivePathMemcpy/64"},
                        {"BM_ReceivePath/4096", "BM_ReceivePathMemcpy/4096"},
                        {roundTrip, roundTripBase, "p50_us"},
                        {roundTrip, roundTripBase, "p99_us"},
                        {post, postBase, "p50_us"},
                        {post, postBase, "p99_us"}});
  std::printf("\n%-52s %10s %10s\n", "latency (last repetition)", "p50 us", "p99 us");
  for (const auto& [name, v] : g_latency) {
    std::printf("%-52s %10.1f %10.1f\n", name.c_str(), v.first, v.second);
  }
  if (g_sideBySide.blocks > 0) {
    std::printf(
        "round trip side by side, p50 GameSession / blocking socket per block of 1,000: "
        "median %.2fx, range %.2f-%.2fx over %zu blocks\n",
        g_sideBySide.median, g_sideBySide.low, g_sideBySide.high, g_sideBySide.blocks);
  }
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
