// GameSession as the scripts see it: the exported classes, driven from Lua, with state
// changes arriving in "_G.OnSessionStateChanged" through LuaCaller.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <lua.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/LuaCaller.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine/testing/Ports.h"
#include "engine/testing/TempDir.h"
#include "engine/testing/Wait.h"
#include "lua/Error.h"
#include "lua/State.h"
#include "net/LuaExports.h"
#include "net/session/GameSession.h"
#include "net/sockets/SocketSettings.h"
#include "net/tests/NetPeers.h"

namespace {

using Bytes = std::vector<uint8_t>;
using keel::testing::PumpUntil;

using keel::nettest::WirePeer;

// Records each state change in a global table, so the tests can read both the number of changes
// and their order.
const char kInit[] = R"LUA(
states = {}
function OnSessionStateChanged(s) states[#states + 1] = s end
)LUA";

class SessionLua : public ::testing::Test {
 protected:
  // The exports and the Init module are in place before LuaCaller is pointed at the state, since
  // LuaCaller is what calls the script's global.
  void SetUp() override {
    Net::Sockets::DefineSocketSettings();
    state_.Start();
    Net::RegisterNetExports(state_);
    state_.SetBundleMode(true);
    state_.AddModule("Init", kInit);
    LuaCaller::Instance().Init(&state_);
  }
  // The session is a singleton that outlives the test, so it is shut down before the Lua state it
  // reports to is disposed.
  void TearDown() override {
    GameSession::Instance().Shutdown();
    state_.Dispose();
  }
  void Run(const std::string& code) { state_.DoString(code); }
  // The result travels through the global `__v`, and the pop keeps the Lua stack balanced. A value
  // that Lua cannot convert to a number reads as 0.
  double Number(const std::string& expr) {
    Run("__v = " + expr);
    lua_getglobal(state_.L(), "__v");
    const double v = lua_tonumber(state_.L(), -1);
    lua_pop(state_.L(), 1);
    return v;
  }
  // tostring lets booleans be compared as "true" and "false". The explicit length keeps embedded
  // zero bytes, and the copy is made before the pop, after which Lua may free the string.
  std::string Text(const std::string& expr) {
    Run("__v = tostring(" + expr + ")");
    lua_getglobal(state_.L(), "__v");
    size_t n = 0;
    const char* s = lua_tolstring(state_.L(), -1, &n);
    std::string out(s ? s : "", n);
    lua_pop(state_.L(), 1);
    return out;
  }
  // Calls the session's Update from Lua on each turn until the Lua expression `condition` is true.
  bool Pump(const std::string& condition) {
    return PumpUntil([&] { Run("GameSession.Instance:Update()"); },
                     [&] { return Text(condition) == "true"; });
  }

  engine::LogCapture log_;
  lua::State state_;
};

TEST_F(SessionLua, StatesReachTheScriptGlobalAndFramesGoOutExactly) {
  WirePeer peer;
  EXPECT_EQ(Text("GameSession.Instance:IsConnecting()"), "false");
  Run("s = GameSession.Instance\n"
      "s:Login('127.0.0.1', " +
      std::to_string(peer.Port()) + ", 'alice', 'top-secret-pw')");
  // Login returns while the connection is still being made; the connected state arrives only
  // through the pumping below.
  EXPECT_EQ(Text("s:IsConnecting()"), "true");
  EXPECT_EQ(Text("s.Username .. ':' .. s.Ip .. ':' .. s.Port"),
            "alice:127.0.0.1:" + std::to_string(peer.Port()));
  ASSERT_TRUE(Pump("#states == 1"));
  EXPECT_EQ(Number("states[1]"), 1);
  EXPECT_EQ(Text("s:IsConnected()"), "true");

  Run("s:SendProtocol(1001, '\\10\\11')");
  // The pump step is empty on purpose: a sent frame must go out without any further Update.
  ASSERT_TRUE(PumpUntil([] {}, [&] { return peer.Got().size() >= 6; }));
  // Four length bytes, most significant first, hold 2, and the two data bytes follow. Lua's
  // decimal escapes \10 and \11 are 0x0A and 0x0B. The id 1001 does not appear in the frame.
  EXPECT_EQ(peer.Got(), (Bytes{0, 0, 0, 2, 0x0A, 0x0B}));

  peer.Hangup();
  ASSERT_TRUE(Pump("#states == 2"));
  EXPECT_EQ(Number("states[2]"), 3);
  EXPECT_EQ(Number("GameSessionState.DISCONNECT"), 3);
  EXPECT_EQ(Text("s:IsConnected()"), "false");
  // The login password must not show up in any captured log line.
  for (const auto& line : log_.Lines()) {
    EXPECT_EQ(line.message.find("top-secret-pw"), std::string::npos) << line.message;
  }
}

TEST_F(SessionLua, GetProtocolsIsTheSessionsOwnList) {
  WirePeer peer;
  Run("s = GameSession.Instance\n"
      "s:Login('127.0.0.1', " +
      std::to_string(peer.Port()) + ", 'alice', 'pw')");
  ASSERT_TRUE(Pump("#states == 1"));
  peer.Write({0, 0, 0, 3, 0x61, 0x62, 0x63});
  // Update and GetProtocols run in one step, and the check follows at once, because another
  // GetProtocols call would empty the list in `held`.
  ASSERT_TRUE(PumpUntil([&] { Run("s:Update() held = s:GetProtocols()"); },
                        [&] { return Number("held.Count") == 1; }));
  // The frame carried no id, yet the received protocol reports 1. The list is indexed from 0,
  // unlike a Lua table.
  EXPECT_EQ(Number("held[0].Id"), 1);
  EXPECT_EQ(Text("held[0].Data"), "abc");
  Run("again = s:GetProtocols()");
  EXPECT_EQ(Number("again.Count"), 0);
  EXPECT_EQ(Number("held.Count"), 0);  // the first list was emptied by the second call
  Run("s:ClearReceivedProtocols()");
}

TEST_F(SessionLua, ExportedHelpersAndRefusals) {
  // The same framing as on the wire: a length of 2, the two bytes, and no trace of the id.
  EXPECT_EQ(Text("PB.Protocol.SerializeWithLength(1001, 'ab') == '\\0\\0\\0\\2ab'"), "true");
  Run("p = CS2LuaProtocol.New(2, 'xy')");
  EXPECT_EQ(Number("p.Id"), 2);
  EXPECT_EQ(Text("p.Data"), "xy");
  // The C++ refusal must reach the script as an ordinary Lua error that pcall can catch, with its
  // message kept.
  Run("ok, err = pcall(function() GameSession.Instance:SendProtocol(1, nil) end)");
  EXPECT_EQ(Text("ok"), "false");
  EXPECT_NE(Text("err").find("protocol cannot be null."), std::string::npos);
  Run("ok, err = pcall(function() GameSession.Instance:Login('not-an-ip', 1, 'a', 'b') end)");
  EXPECT_EQ(Text("ok"), "false");
  // The address is stored before it is checked, so it stays readable after the failed Login.
  EXPECT_EQ(Text("GameSession.Instance.Ip"), "not-an-ip");
  Run("GameSession.Instance.Password = 'x' GameSession.Instance.ServerName = 'S1'");
  EXPECT_EQ(Text("GameSession.Instance.ServerName"), "S1");
  // Sending without a connection, or HTTP without LoginByHttp, does nothing.
  Run("GameSession.Instance:Send('abc')\n"
      "GameSession.Instance:SendHttp('http://127.0.0.1:1/', nil)\n"
      "GameSession.Instance:Send('http://127.0.0.1:1/', 'x', true)");
  EXPECT_EQ(Number("GameSession.Instance:GetProtocols().Count"), 0);
}

// What the demo game's scripts do: pb messages over the session, against the demo server.
const char kDemoInit[] = R"LUA(
local pb = require "pb"
assert(pb.load(DEMO_SCHEMA))
states, log = {}, {}
local session = GameSession.Instance
local function send(msg) session:SendProtocol(1, pb.encode("demo.Envelope", msg)) end
function OnSessionStateChanged(s)
  states[#states + 1] = s
  if s == GameSessionState.CONNECTED then
    send({ login = { username = session.Username, password = session.Password } })
  end
end
function Tick()
  session:Update()
  local list = session:GetProtocols()
  for i = 0, list.Count - 1 do
    local env = pb.decode("demo.Envelope", list[i].Data)
    if env.login_reply and env.login_reply.ok then
      log[#log + 1] = "login " .. env.login_reply.motd
      send({ chat = { text = "hi all" } })
    elseif env.chat_message and env.chat_message.text ~= "" then
      log[#log + 1] = "chat " .. env.chat_message.from .. ": " .. env.chat_message.text
      send({ ping = { seq = 7 } })
    elseif env.pong and env.pong.seq ~= 0 then
      log[#log + 1] = "pong " .. tostring(env.pong.seq)
      send({ close_me = {} })
    end
  end
end
)LUA";

TEST_F(SessionLua, DemoScriptsTalkPbToTheDemoServer) {
  keel::nettest::DemoServerProcess server;
  lua::State demo;
  demo.Start();
  Net::RegisterNetExports(demo);
  const std::string schema = keel::testing::ReadFile(KEEL_DEMO_PB);
  // Pushed with its length because a compiled schema is binary and may contain zero bytes. It has
  // to be a global before the Init module runs, as that module loads it straight away.
  lua_pushlstring(demo.L(), schema.data(), schema.size());
  lua_setglobal(demo.L(), "DEMO_SCHEMA");
  demo.SetBundleMode(true);
  demo.AddModule("Init", kDemoInit);
  // State changes now go to `demo` instead of the fixture's state, so its script can send the
  // login when it hears of the connection.
  LuaCaller::Instance().Init(&demo);
  demo.DoString("GameSession.Instance:Login('127.0.0.1', " + std::to_string(server.Port()) +
                ", 'luna', 'moon-secret')");
  // Reads the length of a global Lua table by way of `__n`.
  const auto count = [&](const char* table) {
    demo.DoString(std::string("__n = #") + table);
    lua_getglobal(demo.L(), "__n");
    const int n = static_cast<int>(lua_tonumber(demo.L(), -1));
    lua_pop(demo.L(), 1);
    return n;
  };
  // Each reply triggers the next message: login, chat, ping, then close_me. The second state is
  // the disconnect that ends the talk, so by then the log is complete.
  ASSERT_TRUE(PumpUntil([&] { demo.DoString("Tick()"); }, [&] { return count("states") == 2; }));
  demo.DoString("__s = table.concat(states, ',') .. '|' .. table.concat(log, '|')");
  lua_getglobal(demo.L(), "__s");
  // States 1 and 3 are connected and disconnected. The three log entries follow in the order of
  // the exchange, and 7 is the ping's own number sent back.
  EXPECT_STREQ(lua_tostring(demo.L(), -1), "1,3|login welcome, luna|chat luna: hi all|pong 7");
  lua_pop(demo.L(), 1);
  // `demo` is destroyed when this body ends, before TearDown runs, so the session has to stop
  // here. TearDown then shuts it down a second time.
  GameSession::Instance().Shutdown();
  LuaCaller::Instance().Init(&state_);  // the fixture's state again, before `demo` goes
}

}  // namespace
