// Thin wrappers only: the binder checks the arguments, the session does the work. Scripts
// reach the session through GameSession.Instance; there is no constructor.
//
//   local s = GameSession.Instance
//   s:Login("127.0.0.1", 7000, "alice", secret)
//   s:Update()                                  -- each frame
//   local list = s:GetProtocols()               -- list.Count, list[0] .. list[list.Count - 1]
//   s:SendProtocol(1001, bytes)                 -- framed: 4-byte length, then the bytes
#include "net/LuaExports.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lua/Class.h"
#include "net/pb/Protocol.h"
#include "net/session/GameSession.h"

namespace {

using Bytes = std::vector<uint8_t>;
using OptBytes = std::optional<Bytes>;

// Turns an optional argument into the pointer form the session takes, with null for an absent
// value. The pointer leads into the optional itself, so it is good only as long as that lives,
// here the duration of the bound call.
const Bytes* Ptr(const OptBytes& b) {
  return b ? &*b : nullptr;
}

// The list GetProtocols hands out, seen by the scripts as that very list (not a copy), so
// that it changes exactly when the session changes it.
struct ProtocolListView {
  // Shared ownership keeps the list alive for as long as a script holds on to it.
  std::shared_ptr<GameSession::ProtocolList> list;
};

// Adapts the session's list to the list interface of the binder. The overrides work directly on
// the shared list, so a Set, Add or Clear from a script changes what the session itself sees.
struct ProtocolListAccess final : lua::detail::ListBase {
  using Element = std::shared_ptr<CS2LuaProtocol>;
  explicit ProtocolListAccess(std::shared_ptr<GameSession::ProtocolList> l) : list(std::move(l)) {}
  int Count() const override { return static_cast<int>(list->size()); }
  void Get(lua_State* L, int i) const override {
    lua::Stack<Element>::Push(L, (*list)[static_cast<size_t>(i)]);
  }
  void Set(lua_State* L, int i, int v) override {
    (*list)[static_cast<size_t>(i)] = lua::Stack<Element>::Check(L, v);
  }
  // The script value is converted before the list is touched, so one that Check refuses leaves the
  // list unchanged.
  void Add(lua_State* L, int v) override { list->push_back(lua::Stack<Element>::Check(L, v)); }
  void Clear() override { list->clear(); }
  const void* ElementTag() const override { return &lua::detail::TypeTag<Element>::key; }
  std::shared_ptr<GameSession::ProtocolList> list;
};

}  // namespace

namespace lua {
// The game's session outlives its scripts (it ends with the game, after the script part).
template <>
struct Lifetime<GameSession> : OutlivesTheScripts {};

// Lets a bound function return a ProtocolListView. There is a Push but no Check, so the view
// serves as a result and not as a parameter.
template <>
struct Stack<ProtocolListView> {
  static std::string ScriptType(lua_State* L) {
    return "List<" + detail::TypeName<CS2LuaProtocol>(L) + ">";
  }
  // Each push wraps the list in a new adapter; the adapters share the one list and copy no
  // elements.
  static void Push(lua_State* L, const ProtocolListView& v) {
    detail::PushList(L, std::make_unique<ProtocolListAccess>(v.list));
  }
};
}  // namespace lua

namespace Net {

// Makes the network types known to a Lua state. Methods whose C++ signature suits the binder are
// passed directly; the others go through lambdas without captures, which the leading + turns into
// plain function pointers.
void RegisterNetExports(lua::State& state) {
  lua::Enum<GameSessionState>(state, "GameSessionState")
      .Value("DEFAULT", GameSessionState::DEFAULT)
      .Value("CONNECTED", GameSessionState::CONNECTED)
      .Value("CONNECT_FAILED", GameSessionState::CONNECT_FAILED)
      .Value("DISCONNECT", GameSessionState::DISCONNECT);

  // A script can build a protocol from an id and bytes but cannot alter it through these entries,
  // as Id and Data have no setter.
  lua::Class<CS2LuaProtocol>(state, "CS2LuaProtocol")
      .Constructor<int, Bytes>()
      .ReadOnly("Id", &CS2LuaProtocol::Id)
      .ReadOnly("Data", &CS2LuaProtocol::Data);

  // Only the static function is offered, without a constructor. The bytes are optional, and Ptr
  // passes an absent value on as null.
  lua::Class<PB::Protocol>(state, "PB.Protocol")
      .Static(
          "SerializeWithLength", +[](int id, const OptBytes& protocol) {
            return PB::Protocol::SerializeWithLength(id, Ptr(protocol));
          });

  // Instance hands out a pointer to the single session, which is why the Lifetime entry above has
  // to state that it outlives the scripts. Send is registered twice under one name, and the
  // arguments tell the two apart: bytes alone, or a URL, optional bytes and a flag. The string
  // properties use lambdas as setters, while Port passes its setter directly.
  lua::Class<GameSession>(state, "GameSession")
      .StaticProperty(
          "Instance", +[]() { return &GameSession::Instance(); })
      .Method("Login", &GameSession::Login)
      .Method("LoginByHttp", &GameSession::LoginByHttp)
      .Method("IsConnecting", &GameSession::IsConnecting)
      .Method("IsConnected", &GameSession::IsConnected)
      .Method("Update", &GameSession::Update)
      .Method(
          "SendProtocol", +[](GameSession& s, int id,
                              const OptBytes& message) { s.SendProtocol(id, Ptr(message)); })
      .Method(
          "Send", +[](GameSession& s, const Bytes& message) { s.Send(message); })
      .Method(
          "Send", +[](GameSession& s, const std::string& url, const OptBytes& message,
                      bool isKeepSession) { s.Send(url, Ptr(message), isKeepSession); })
      .Method(
          "SendProtocolByHttp",
          +[](GameSession& s, const std::string& url, int id, const OptBytes& message,
              bool isKeepSession) { s.SendProtocolByHttp(url, id, Ptr(message), isKeepSession); })
      .Method(
          "SendHttp",
          +[](GameSession& s, const std::string& url, const std::optional<std::string>& param) {
            // Follows the same rule as Ptr: an absent parameter reaches the session as null, which
            // stays distinct from an empty string.
            s.SendHttp(url, param ? &*param : nullptr);
          })
      .Method("Close", &GameSession::Close)
      .Method(
          "GetProtocols", +[](GameSession& s) { return ProtocolListView{s.GetProtocols()}; })
      .Method("ClearReceivedProtocols", &GameSession::ClearReceivedProtocols)
      .Property(
          "Ip", &GameSession::Ip, +[](GameSession& s, const std::string& v) { s.SetIp(v); })
      .Property("Port", &GameSession::Port, &GameSession::SetPort)
      .Property(
          "Username", &GameSession::Username,
          +[](GameSession& s, const std::string& v) { s.SetUsername(v); })
      .Property(
          "Password", &GameSession::Password,
          +[](GameSession& s, const std::string& v) { s.SetPassword(v); })
      .Property(
          "ServerName", &GameSession::ServerName,
          +[](GameSession& s, const std::string& v) { s.SetServerName(v); });
}

}  // namespace Net
