// Two games in one process, each on a thread of its own with its own game context: both run
// the whole start road (update from one content server, scripts started from what they
// installed) and then talk protocol buffers to one demo game server, at the same time. What
// one game holds (settings values, installed content, Lua state, session, log) must never show
// in the other, and a game that ends must leave the other running as before.
//
// The two games install different content: the packer builds the content twice, for the
// sub-channels "alpha" and "beta", into one content server tree; each game's sub-channel
// setting picks its folder. The content is the demo's (its modules, textures, prefab and
// atlas) with a start script that logs in under the user name its own content gives and the
// demo server's schema as a text asset.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine/io/Application.h"
#include "engine/io/IoSettings.h"
#include "engine/io/WebRequest.h"
#include "engine/player/Player.h"
#include "engine/testing/NginxServer.h"
#include "engine/testing/TempDir.h"
#include "engine/ui/UiTypes.h"
#include "host/LuaExports.h"
#include "host/Main.h"
#include "host/config/ConfigSettings.h"
#include "hotfix/HotFixManager.h"
#include "hotfix/HotFixSettings.h"
#include "hotfix/HotFixUIBehavior.h"
#include "hotfix/LoadXmlTools.h"
#include "lua/ExportRegistry.h"
#include "lua/LuaExports.h"
#include "lua/State.h"
#include "net/LuaExports.h"
#include "net/session/GameSession.h"
#include "net/sockets/SocketSettings.h"
#include "net/tests/NetPeers.h"
#include "packager/Release.h"
#include "resources/LuaExports.h"
#include "resources/ResourcesSettings.h"
#include "sdk/SdkTypes.h"
#include "util/Utils.h"
#include "widgets/WidgetTypes.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The start script of both contents. Everything it says goes to the log as
// "twogames: <user> ...", so a line in the wrong game's log names the wrong user.
const char kInitLua[] = R"LUA(
local Greeter = require "Demo.Greeter"
local Showcase = require "Demo.Showcase"
local Who = require "Game.Who"
local pb = require "pb"

local session = GameSession.Instance
states, heard, pongs = {}, {}, {}
sessionId, loggedIn, heardOther, leaving = 0, false, false, false
_G["mark_" .. Who.user] = true

local function say(fmt, ...)
  Engine.Log.Info("twogames: " .. Who.user .. " " .. string.format(fmt, ...))
end
local function send(msg) session:SendProtocol(1, pb.encode("demo.Envelope", msg)) end

function Start()
  reported = string.format("%s|%s|%d|%s", Provider.GameVersion, Provider.SubChannel,
                           Provider.GetServerType, Who.content)
  say("starts: %s", reported)
  say("%s", Greeter.Hello())
  Showcase.Run()
  local rm = ResourceManagement.ResourceManager.instance
  rm:LoadTextAssetAsync("Proto/Demo.pb", false, function(schema)
    assert(pb.load(schema.bytes))
    local ip, port = string.match(Provider.GetServerIP, "^(.*):(%d+)$")
    session:Login(ip, tonumber(port), Who.user, "secret-" .. Who.user)
  end)
end

function OnSessionStateChanged(s)
  states[#states + 1] = s
  say("session state %d", s)
  if s == GameSessionState.CONNECTED then
    send({ login = { username = session.Username, password = session.Password } })
  end
end

function Update()
  session:Update()
  local list = session:GetProtocols()
  for i = 0, list.Count - 1 do
    local env = pb.decode("demo.Envelope", list[i].Data)
    if env.login_reply and env.login_reply.ok then
      sessionId = env.login_reply.session_id
      loggedIn = true
      say("logged in as session %d", sessionId)
      send({ chat = { text = "hello from " .. Who.user } })
    elseif env.chat_message and env.chat_message.text ~= "" then
      local m = env.chat_message
      heard[#heard + 1] = string.format("%s#%d: %s", m.from, m.from_id, m.text)
      say("heard %s", heard[#heard])
      if m.from ~= Who.user then
        heardOther = true
        if string.find(m.text, "^hello") then
          send({ chat = { text = "answer from " .. Who.user } })
        end
      end
    elseif env.pong and env.pong.seq ~= 0 then
      pongs[#pongs + 1] = env.pong.seq
      say("pong %d", env.pong.seq)
      if leaving then send({ close_me = {} }) end
    end
  end
end

-- Called by the test.
function Say(text) send({ chat = { text = text } }) end
function Leave(seq)
  leaving = true
  send({ ping = { seq = seq } })
end
function LoadTips()
  ResourceManagement.ResourceManager.instance:LoadTextAssetAsync("Config/Tips.txt", false,
    function(asset) tips = asset.text end)
end
)LUA";

// What one content is: its sub-channel, the user its scripts log in as, the server type its
// server list gives, and the game version its game is started with.
struct Flavour {
  std::string sub;
  std::string user;
  int serverType;
  std::string version;
};
const Flavour kAlpha{"alpha", "luna", 3, "7.1.0"};
const Flavour kBeta{"beta", "sol", 4, "7.2.0"};

// What a game saw, read on its own thread before it ended.
struct Report {
  std::string reported;  // the scripts' "version|sub-channel|server type|content"
  std::string user;
  int64_t sessionId = 0;
  std::string states;
  std::vector<std::string> heard;
  std::string pongs;
  std::string ownMark, otherMark;  // the two users' "mark_<user>" globals
  std::string tips;
  std::string sessionUser;  // GameSession's user name, read from C++
  std::string persistent;   // the game's persistent folder, as its application says
  std::vector<std::string> log;
};

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x + "\n";
  return s;
}

// One game on a thread of its own. Everything the game holds is made on that thread, in its
// own context, and ended there when the body returns; the body runs the game's frames.
class GameThread {
 public:
  using Body = std::function<void(GameThread&)>;

  Report report;                   // written by the game's thread, read after Join()
  std::atomic<bool> ended{false};  // the game's context is gone

  GameThread(const Flavour& flavour, std::string ossPath, std::string app, std::string persistent,
             std::latch& start, Body body)
      : flavour_(flavour),
        thread_([this, oss = std::move(ossPath), app = std::move(app),
                 persistent = std::move(persistent), &start,
                 body = std::move(body)] { Run(oss, app, persistent, start, body); }) {}
  ~GameThread() { Join(); }
  GameThread(const GameThread&) = delete;
  GameThread& operator=(const GameThread&) = delete;

  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  // ---- on the game's thread ----
  // Runs frames until `done` holds; false when the deadline passed first or the game quit.
  bool RunUntil(const std::function<bool()>& done, double seconds = 120) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (Clock::now() > deadline || !player_->Step()) return done();
      // Other threads of the machine (servers, workers, the other game) get their turn.
      std::this_thread::yield();
    }
    return true;
  }
  // The value of a Lua expression in this game's scripts, through tostring ("" before the
  // scripts run).
  std::string Lua(const std::string& expr) {
    lua::State* state = HotFixManager::LuaState();
    if (!state || state->IsDisposed()) return "";
    lua_State* L = state->L();
    const int top = lua_gettop(L);
    std::string out;
    if (luaL_loadstring(L, ("return tostring(" + expr + ")").c_str()) == 0 &&
        lua_pcall(L, 0, 1, 0) == 0) {
      size_t n = 0;
      const char* s = lua_tolstring(L, -1, &n);
      out.assign(s ? s : "", n);
    }
    lua_settop(L, top);
    return out;
  }
  void Do(const std::string& code) { HotFixManager::LuaState()->DoString(code); }
  bool Started() { return log_ && log_->Contains("twogames: " + flavour_.user + " starts"); }
  bool HasLine(const std::string& fragment) { return log_ && log_->Contains(fragment); }
  // Reads everything the checks need from this game.
  void Collect(const std::string& otherUser) {
    report.reported = Lua("reported");
    report.user = Lua("require('Game.Who').user");
    report.sessionId = std::stoll("0" + Lua("sessionId"));
    report.states = Lua("table.concat(states, ',')");
    const int heard = std::stoi("0" + Lua("#heard"));
    for (int i = 1; i <= heard; ++i)
      report.heard.push_back(Lua("heard[" + std::to_string(i) + "]"));
    report.pongs = Lua("table.concat(pongs, ',')");
    report.ownMark = Lua("mark_" + flavour_.user);
    report.otherMark = Lua("mark_" + otherUser);
    report.tips = Lua("tips");
    report.sessionUser = GameSession::Instance().Username();
    report.persistent = engine::Application::PersistentDataPath();
  }

 private:
  void Run(const std::string& oss, const std::string& app, const std::string& persistent,
           std::latch& start, const Body& body) {
    // Both games set up and start their roads together.
    start.arrive_and_wait();
    try {
      engine::GameContext game;
      // What the game made goes before the game, also when the setup throws.
      struct EndFirst {
        GameThread& t;
        ~EndFirst() {
          t.player_.reset();
          t.log_.reset();
        }
      } endFirst{*this};
      engine::DefineIoSettings();
      config::DefineConfigSettings();
      hotfix::DefineHotFixSettings();
      ResourceManagement::DefineResourcesSettings();
      Net::Sockets::DefineSocketSettings();
      engine::Settings::Set("config.oss_path", oss);
      engine::Settings::Set("hotfix.download_retry_backoff_s", "0.01");
      engine::Settings::SetFromAssignment("config.sub_channel.publisher_android=" + flavour_.sub);
      engine::Settings::SetFromAssignment("config.game_version=" + flavour_.version);
      engine::Application::Configure(app, persistent);
      engine::RegisterUiTypes();
      RegisterHotFixTypes();
      RegisterHostTypes();
      RegisterSdkTypes();
      RegisterWidgetTypes();
      auto& exports = lua::ExportRegistry::Instance();
      exports.Add("engine", &lua::RegisterEngineExports);
      exports.Add("resources", &RegisterResourcesExports);
      exports.Add("net", &Net::RegisterNetExports);
      exports.Add("host", &RegisterHostExports);
      log_ = std::make_unique<engine::LogCapture>();
      player_ = std::make_unique<engine::Player>();
      if (player_->LoadFirstScene()) {
        body(*this);
      } else {
        ADD_FAILURE() << flavour_.sub << ": no first scene";
      }
      player_.reset();
      for (const auto& line : log_->Lines()) report.log.push_back(line.message);
      log_.reset();
      // The game ends here, with whatever it still had running.
    } catch (const std::exception& e) {
      ADD_FAILURE() << flavour_.sub << ": " << e.what();
    }
    ended.store(true);
  }

  Flavour flavour_;
  std::unique_ptr<engine::LogCapture> log_;
  std::unique_ptr<engine::Player> player_;
  std::thread thread_;  // last: it starts once everything above is made
};

class TwoGames : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keel::testing::NginxServer::Available()) GTEST_SKIP() << "no nginx";
    engine::Log::SetHandler(&engine::Log::Silent);
    config::DefineConfigSettings();
    demoServer_ = std::make_unique<keel::nettest::DemoServerProcess>();
    for (const Flavour* f : {&kAlpha, &kBeta}) entries_.push_back(PackFor(*f));
    nginx_ = std::make_unique<keel::testing::NginxServer>(dir_ / "out/server");
  }
  void TearDown() override { engine::WebRequest::ShutdownWorker(); }

  // The demo content with the start script above, a module that names this content and its
  // user, and the demo server's schema; packed for the flavour's sub-channel.
  std::vector<packager::PackageEntry> PackFor(const Flavour& f) {
    const std::string src = dir_ / ("src-" + f.sub);
    fs::copy(std::string(KEEL_SOURCE_DIR) + "/demo/content", src, fs::copy_options::recursive);
    keel::testing::WriteFile(src + "/Lua/Init.lua", kInitLua);
    keel::testing::WriteFile(src + "/Lua/Game/Who.lua",
                             "return { content = '" + f.sub + "', user = '" + f.user + "' }\n");
    keel::testing::WriteFile(src + "/Proto/Demo.pb", keel::testing::ReadFile(KEEL_DEMO_PB));
    packager::ReleaseOptions o;
    o.source = src;
    o.output = dir_ / "out";
    o.subChannel = f.sub;
    o.appSource = std::string(KEEL_SOURCE_DIR) + "/demo/app";
    o.hotfixSource = std::string(KEEL_SOURCE_DIR) + "/demo/hotfix";
    o.ship = packager::Ship::None;
    o.progress = nullptr;
    o.serverList =
        std::to_string(f.serverType) + ";127.0.0.1:" + std::to_string(demoServer_->Port());
    packager::ReleaseResult r = packager::PackRelease(o);
    EXPECT_TRUE(r.ok) << r.error;
    return r.entries;
  }

  std::unique_ptr<GameThread> StartGame(const Flavour& f, std::latch& start,
                                        GameThread::Body body) {
    return std::make_unique<GameThread>(f, nginx_->Url("/"), dir_ / "out/app",
                                        dir_ / ("persistent-" + f.sub), start, std::move(body));
  }

  // The game installed exactly its own content: every bundle of its sub-channel's list, with
  // the server's digest, in its own persistent folder.
  void ExpectInstalled(const Report& r, const Flavour& f,
                       const std::vector<packager::PackageEntry>& entries) {
    SCOPED_TRACE(f.sub);
    EXPECT_EQ(fs::path(r.persistent), fs::path(dir_ / ("persistent-" + f.sub)));
    const XmlDictionary local = LoadXmlTools::GetXmlInfo(r.persistent + "/PackageConfig.xml");
    ASSERT_EQ(local.Count(), entries.size());
    for (const auto& e : entries) {
      SCOPED_TRACE(e.name);
      ASSERT_TRUE(local.Find(e.name));
      EXPECT_EQ(local.Find(e.name)->md5, e.md5);
      EXPECT_EQ(Utils::GetMd5(r.persistent + "/AssetBundles/Android/" + e.name + ".ab"), e.md5);
    }
  }

  // Every line of the game's own scripts names its own user, and nothing of the other game
  // (its content's name, its user's lines) is in its log.
  void ExpectOwnLog(const Report& r, const Flavour& own, const Flavour& other) {
    SCOPED_TRACE(own.sub);
    size_t mine = 0;
    for (const auto& line : r.log) {
      EXPECT_EQ(line.find("twogames: " + other.user), std::string::npos) << line;
      EXPECT_EQ(line.find(other.sub), std::string::npos) << line;
      EXPECT_EQ(line.find("secret-"), std::string::npos) << "a password in the log: " << line;
      if (line.rfind("twogames: " + own.user + " ", 0) == 0) ++mine;
    }
    EXPECT_GT(mine, 5u) << Joined(r.log);
    EXPECT_NE(
        Joined(r.log).find("twogames: " + own.user + " hello from the demo scripts, version 1"),
        std::string::npos);
    EXPECT_NE(Joined(r.log).find("demo: prefab UI/Hello made"), std::string::npos);
    EXPECT_NE(Joined(r.log).find("twogames: " + own.user + " logged in as session " +
                                 std::to_string(r.sessionId)),
              std::string::npos);
  }

  // The game's own values: what its settings and its content say, its own session and globals.
  void ExpectOwnState(const Report& r, const Flavour& own, const Flavour& other) {
    SCOPED_TRACE(own.sub);
    EXPECT_EQ(r.reported,
              own.version + "|" + own.sub + "|" + std::to_string(own.serverType) + "|" + own.sub);
    EXPECT_EQ(r.user, own.user);
    EXPECT_EQ(r.sessionUser, own.user);
    EXPECT_EQ(r.states, "1,3") << "connected, then disconnected at its own request, once";
    EXPECT_EQ(r.ownMark, "true");
    EXPECT_EQ(r.otherMark, "nil") << "the other game's global";
    EXPECT_GT(r.sessionId, 0);
    // What it heard of itself came with its own session id.
    const std::string self =
        own.user + "#" + std::to_string(r.sessionId) + ": hello from " + own.user;
    EXPECT_NE(std::find(r.heard.begin(), r.heard.end(), self), r.heard.end()) << Joined(r.heard);
    for (const auto& h : r.heard) {
      EXPECT_TRUE(h.rfind(own.user + "#", 0) == 0 || h.rfind(other.user + "#", 0) == 0) << h;
    }
  }

  keel::testing::TempDir dir_{"twogames"};
  std::unique_ptr<keel::nettest::DemoServerProcess> demoServer_;
  std::unique_ptr<keel::testing::NginxServer> nginx_;
  std::vector<std::vector<packager::PackageEntry>> entries_;  // alpha's, beta's
};

// The session id the other game's messages came with, as this game heard them.
int64_t HeardIdOf(const Report& r, const std::string& user) {
  for (const auto& h : r.heard) {
    if (h.rfind(user + "#", 0) != 0) continue;
    return std::stoll(h.substr(user.size() + 1, h.find(':') - user.size() - 1));
  }
  return 0;
}

TEST_F(TwoGames, RunSideBySideEachSeeingOnlyItsOwnStateAndTheLastOutlivesTheFirst) {
  std::latch start(2);
  std::atomic<bool> alphaGone{false};
  // alpha: the start road, the exchange with beta, then it leaves and its game ends while
  // beta still runs.
  auto alpha = StartGame(kAlpha, start, [&](GameThread& g) {
    ASSERT_TRUE(g.RunUntil([&] { return g.Started(); })) << "alpha's scripts did not start";
    ASSERT_TRUE(g.RunUntil([&] { return g.Lua("heardOther") == "true"; }))
        << "alpha heard nothing of beta";
    g.Do("Leave(71)");
    ASSERT_TRUE(g.RunUntil([&] { return g.Lua("#states") == "2"; })) << g.Lua("#states");
    g.Collect(kBeta.user);
  });
  // beta: the same, but it stays until alpha's game has ended, then talks to the server,
  // loads an asset and leaves on its own.
  auto beta = StartGame(kBeta, start, [&](GameThread& g) {
    ASSERT_TRUE(g.RunUntil([&] { return g.Started(); })) << "beta's scripts did not start";
    ASSERT_TRUE(g.RunUntil([&] { return g.Lua("heardOther") == "true"; }))
        << "beta heard nothing of alpha";
    ASSERT_TRUE(g.RunUntil([&] { return alphaGone.load(); })) << "alpha's game did not end";
    g.Do("Say('still here') LoadTips()");
    ASSERT_TRUE(g.RunUntil([&] { return g.HasLine(": still here") && g.Lua("tips") != "nil"; }));
    g.Do("Leave(72)");
    ASSERT_TRUE(g.RunUntil([&] { return g.Lua("#states") == "2"; })) << g.Lua("#states");
    g.Collect(kAlpha.user);
  });
  alpha->Join();
  alphaGone.store(alpha->ended.load());
  beta->Join();

  const Report& a = alpha->report;
  const Report& b = beta->report;
  ExpectOwnState(a, kAlpha, kBeta);
  ExpectOwnState(b, kBeta, kAlpha);
  ExpectOwnLog(a, kAlpha, kBeta);
  ExpectOwnLog(b, kBeta, kAlpha);
  ExpectInstalled(a, kAlpha, entries_[0]);
  ExpectInstalled(b, kBeta, entries_[1]);

  // Two sessions, each known by the other only through the server.
  EXPECT_NE(a.sessionId, b.sessionId);
  EXPECT_EQ(HeardIdOf(a, kBeta.user), b.sessionId) << Joined(a.heard);
  EXPECT_EQ(HeardIdOf(b, kAlpha.user), a.sessionId) << Joined(b.heard);
  EXPECT_EQ(a.pongs, "71");
  EXPECT_EQ(b.pongs, "72");
  // beta went on as before once alpha had ended: the server echoed it, the asset loaded.
  const std::string still = "sol#" + std::to_string(b.sessionId) + ": still here";
  EXPECT_NE(std::find(b.heard.begin(), b.heard.end(), still), b.heard.end()) << Joined(b.heard);
  EXPECT_EQ(std::find_if(a.heard.begin(), a.heard.end(),
                         [](const std::string& h) { return h.find("still here") != h.npos; }),
            a.heard.end());
  EXPECT_NE(b.tips, "nil");
  EXPECT_FALSE(b.tips.empty());
  EXPECT_EQ(a.tips, "nil");
}

TEST_F(TwoGames, OneEndingInTheMiddleOfItsUpdateLeavesTheOtherUnharmed) {
  std::latch start(2);
  std::atomic<bool> alphaGone{false};
  const auto alphaBundles = [&] {
    std::istringstream log(nginx_->AccessLog());
    size_t n = 0;
    for (std::string line; std::getline(log, line);) {
      if (line.find("/alpha/alpha/AssetBundles/Android/") != std::string::npos) ++n;
    }
    return n;
  };
  // alpha ends as soon as the first of its bundles has been served, with the rest of its
  // update in flight on the shared web worker and its own download lanes.
  auto alpha = StartGame(kAlpha, start, [&](GameThread& g) {
    ASSERT_TRUE(g.RunUntil([&] { return alphaBundles() > 0; })) << "alpha fetched no bundle";
    g.Collect(kBeta.user);
  });
  auto beta = StartGame(kBeta, start, [&](GameThread& g) {
    ASSERT_TRUE(g.RunUntil([&] { return alphaGone.load(); })) << "alpha's game did not end";
    ASSERT_TRUE(g.RunUntil([&] { return g.Started(); })) << "beta's scripts did not start";
    ASSERT_TRUE(g.RunUntil([&] { return g.Lua("loggedIn") == "true" && g.Lua("#heard") == "1"; }));
    g.Do("LoadTips() Leave(72)");
    ASSERT_TRUE(g.RunUntil([&] { return g.Lua("#states") == "2" && g.Lua("tips") != "nil"; }));
    g.Collect(kAlpha.user);
  });
  alpha->Join();
  alphaGone.store(alpha->ended.load());
  beta->Join();

  const Report& a = alpha->report;
  const Report& b = beta->report;
  EXPECT_EQ(a.states, "") << "alpha's scripts never started";
  ExpectOwnState(b, kBeta, kAlpha);
  ExpectOwnLog(b, kBeta, kAlpha);
  ExpectInstalled(b, kBeta, entries_[1]);
  EXPECT_EQ(b.heard,
            std::vector<std::string>{"sol#" + std::to_string(b.sessionId) + ": hello from sol"});
  EXPECT_EQ(b.pongs, "72");
  EXPECT_FALSE(b.tips.empty());
}

}  // namespace
