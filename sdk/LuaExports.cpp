// Thin wrappers: the binder checks the arguments, these call the bridges. The one piece of
// conversion of our own is OnEvent's properties table.
#include "sdk/LuaExports.h"

#include <lua.hpp>

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/scene/Component.h"
#include "lua/Class.h"
#include "sdk/IAPManager.h"
#include "sdk/TapDBMgr.h"
#include "sdk/Xiao7Controller.h"

namespace {

// Deep enough for any event's properties; a table that contains itself stops here.
constexpr int kMaxDepth = 32;

// Declared ahead because TableToJson and ToJson call each other, going one depth further for each
// nested table.
nlohmann::json ToJson(lua_State* L, int index, int arg, int depth);

// Compares the table's length with its number of keys. { 'a', 'b' } has length 2 and 2 keys, so it
// is a list; with k = 'v' added it has 3 keys and becomes an object, and so does {}, whose length
// is 0. The index must be absolute, since the pushes here would shift a relative one.
bool IsSequence(lua_State* L, int index, size_t& n) {
  n = lua_objlen(L, index);
  size_t keys = 0;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    // Drops the value but leaves the key, from which lua_next finds the following pair.
    lua_pop(L, 1);
    ++keys;
  }
  return n > 0 && keys == n;
}

// A table of text keys becomes an object; a nested 1..n sequence an array.
nlohmann::json TableToJson(lua_State* L, int index, int arg, int depth, bool objectOnly) {
  // The outermost table has depth 0, so 33 nested tables pass and the 34th, at depth 33, throws. A
  // table that contains itself always gets there.
  if (depth > kMaxDepth) {
    throw lua::ArgumentError(arg, "properties are nested too deeply (a table contains itself?)");
  }
  // Each level keeps up to two slots in use while it recurses, and Lua promises a C function only
  // a small fixed number, so room is requested at every level.
  if (!lua_checkstack(L, 4)) throw lua::ArgumentError(arg, "properties are nested too deeply");
  size_t n = 0;
  // With objectOnly set, a list such as { 1, 2 } takes the object branch and fails there on its
  // first number key.
  if (!objectOnly && IsSequence(L, index, n)) {
    nlohmann::json out = nlohmann::json::array();
    for (size_t i = 1; i <= n; ++i) {
      lua_rawgeti(L, index, static_cast<int>(i));
      // lua_gettop gives an absolute position, which stays right while deeper levels push their
      // own entries.
      out.push_back(ToJson(L, lua_gettop(L), arg, depth + 1));
      lua_pop(L, 1);
    }
    return out;
  }
  nlohmann::json out = nlohmann::json::object();
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    // Tests the real type, since lua_isstring would also accept numbers, and lua_tolstring would
    // turn a number key into a string in place and upset lua_next.
    if (lua_type(L, -2) != LUA_TSTRING) {
      lua_pop(L, 2);
      throw lua::ArgumentError(arg, "properties keys must be texts");
    }
    size_t len = 0;
    const char* key = lua_tolstring(L, -2, &len);  // a string key: no conversion in place
    nlohmann::json value = ToJson(L, lua_gettop(L), arg, depth + 1);
    // Building the key from its length keeps embedded zero bytes.
    out[std::string(key, len)] = std::move(value);
    lua_pop(L, 1);
  }
  return out;
}

nlohmann::json ToJson(lua_State* L, int index, int arg, int depth) {
  switch (lua_type(L, index)) {
    case LUA_TBOOLEAN:
      return lua_toboolean(L, index) != 0;
    case LUA_TNUMBER: {
      // Scripts have only doubles; whole numbers go out as integers, as the SDK would see them.
      const double d = lua_tonumber(L, index);
      // 3.0 goes out as 3 and 0.5 stays a double. The bound is 2^53: below it whole doubles are
      // exact and fit int64_t. Infinities and NaN fail the first test, so they never reach the
      // cast.
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.007199254740992e15) {
        return static_cast<int64_t>(d);
      }
      return d;
    }
    case LUA_TSTRING: {
      size_t len = 0;
      const char* s = lua_tolstring(L, index, &len);
      return std::string(s, len);
    }
    case LUA_TTABLE:
      return TableToJson(L, index, arg, depth, false);
    default:
      throw lua::ArgumentError(arg, std::string("properties values must be texts, numbers, "
                                                "booleans or tables, got ") +
                                        luaL_typename(L, index));
  }
}

// TapDBMgr:OnEvent(eventCode, properties or nil)
int OnEvent(lua_State* L) {
  TapDBMgr& self = lua::Stack<TapDBMgr>::Check(L, 1);
  const std::string code = lua::Stack<std::string>::Check(L, 2);
  // A missing argument and nil both go on as null, while {} goes on as an empty object.
  if (lua_isnoneornil(L, 3)) {
    self.OnEvent(code, nullptr);
    return 0;
  }
  if (lua_type(L, 3) != LUA_TTABLE) {
    // Position 3 counts the object itself as 1, so a script that used a colon call sees this
    // reported as argument #2.
    throw lua::ArgumentError(3, std::string("table expected, got ") + luaL_typename(L, 3));
  }
  // Converted before TapDBMgr looks at its switch, so a bad table is a script error even with
  // analytics off.
  const nlohmann::json properties = TableToJson(L, 3, 3, 0, true);
  self.OnEvent(code, &properties);
  return 0;
}

}  // namespace

// The game's instance outlives its scripts (it ends with the game, after the script part).
template <>
struct lua::Lifetime<TapDBMgr> : lua::OutlivesTheScripts {};

void RegisterSdkExports(lua::State& s) {
  lua::Class<TapDBMgr>(s, "TapDBMgr")
      .Constructor<>()
      .StaticProperty("Instance", [] { return &TapDBMgr::Instance(); })
      .Method("OnStart", &TapDBMgr::OnStart)
      .Method("SetUser", &TapDBMgr::SetUser)
      .Method("SetLevel", &TapDBMgr::SetLevel)
      .Method("SetServer", &TapDBMgr::SetServer)
      .Method("OnResume", &TapDBMgr::OnResume)
      .Method("OnStop", &TapDBMgr::OnStop)
      .Method("SetHost", &TapDBMgr::SetHost)
      .Method("SetCustomEventHost", &TapDBMgr::SetCustomEventHost)
      .Raw("OnEvent", &OnEvent);

  // No constructor is exported for the two components; scripts fetch them from their scene object.
  lua::Class<Xiao7Controller, engine::Component>(s, "Xiao7Controller")
      .Method("ToLogin", &Xiao7Controller::ToLogin)
      .Method("ToLoginout", &Xiao7Controller::ToLoginout)
      .Method("ToExitGame", &Xiao7Controller::ToExitGame)
      .Method("ToPayment", &Xiao7Controller::ToPayment)
      .Method("RoleChange", &Xiao7Controller::RoleChange)
      .Method("OnLoginSuccess", &Xiao7Controller::OnLoginSuccess)
      .Method("OnXiao7LoginFailed", &Xiao7Controller::OnXiao7LoginFailed)
      .Method("OnXiao7LoginCancell", &Xiao7Controller::OnXiao7LoginCancell)
      .Method("OnXiao7Loginout", &Xiao7Controller::OnXiao7Loginout)
      .Method("OnXiao7ExitSuccess", &Xiao7Controller::OnXiao7ExitSuccess);

  // Scripts can replace productInfo as well as read it, and its indices start at 0: productInfo[1]
  // is the second entry.
  lua::Class<IAPManager, engine::Component>(s, "IAPManager")
      .Property("productInfo", &IAPManager::productInfo)
      .Method("InitApplePay", &IAPManager::InitApplePay)
      .Method("CanPayProduct", &IAPManager::CanPayProduct)
      .Method("GetProductInfo", &IAPManager::GetProductInfo)
      .Method("BuyProducts", &IAPManager::BuyProducts)
      .Method("TestMessage", &IAPManager::TestMessage)
      .Method("SendTextMessge", &IAPManager::SendTextMessge)
      .Method("IOS2Host", &IAPManager::IOS2Host)
      .Method("ShowProductList", &IAPManager::ShowProductList)
      .Method("ProvideContent", &IAPManager::ProvideContent);
}
