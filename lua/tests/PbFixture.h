// The pb module's test fixture: a Lua state with `pb` opened and the test schemas (protoc's
// descriptor set of lua/tests/proto) loaded, a few Lua helpers (check, deq) for comparing
// tables, and libprotobuf's view of the same schema as the reference the module is checked
// against.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>
#include <lua.hpp>

#include <memory>
#include <string>

#include "engine/testing/TempDir.h"
#include "lua/State.h"
#include "lua/pb/Pb.h"

namespace pbtest {
namespace gp = google::protobuf;

inline constexpr char kPrelude[] = R"(
pb = require "pb"
function deq(a, b, path)
  path = path or "t"
  if type(a) ~= type(b) then
    return false, path .. ": " .. type(a) .. " " .. tostring(a) .. " vs " .. type(b) .. " " .. tostring(b)
  end
  if type(a) ~= "table" then
    if a == b then return true end
    return false, path .. ": " .. tostring(a) .. " vs " .. tostring(b)
  end
  for k, v in pairs(a) do
    local ok, why = deq(v, rawget(b, k), path .. "." .. tostring(k))
    if not ok then return false, why end
  end
  for k in pairs(b) do
    if rawget(a, k) == nil then return false, path .. "." .. tostring(k) .. " unexpected" end
  end
  return true
end
function check(got, want)
  local ok, why = deq(got, want)
  if not ok then error(why, 2) end
end
)";

// Libprotobuf's view of the same schema: the reference the Lua module is checked against.
class Reference {
 public:
  explicit Reference(const std::string& set) {
    gp::FileDescriptorSet fds;
    EXPECT_TRUE(fds.ParseFromString(set));
    for (const auto& f : fds.file()) EXPECT_NE(pool_.BuildFile(f), nullptr);
  }
  std::unique_ptr<gp::Message> Parse(const std::string& type, const std::string& text) {
    auto m = New(type);
    EXPECT_TRUE(gp::TextFormat::ParseFromString(text, m.get())) << text;
    return m;
  }
  std::unique_ptr<gp::Message> New(const std::string& type) {
    const gp::Descriptor* d = pool_.FindMessageTypeByName(type);
    EXPECT_NE(d, nullptr) << type;
    return std::unique_ptr<gp::Message>(factory_.GetPrototype(d)->New());
  }

 private:
  gp::DescriptorPool pool_;
  gp::DynamicMessageFactory factory_;
};

class PbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    luaopen_pb(s.L());
    lua_pop(s.L(), 1);
    schema = keel::testing::ReadFile(KEEL_LUA_TEST_PB);
    ASSERT_FALSE(schema.empty());
    s.DoString(kPrelude);
    lua_pushlstring(s.L(), schema.data(), schema.size());
    lua_setglobal(s.L(), "schema");
    s.DoString("assert(pb.load(schema))");
  }
  std::string Run(const std::string& code) {
    try {
      s.DoString(code);
      return "";
    } catch (const lua::Error& e) {
      return e.Message();
    }
  }
  void SetBytes(const char* name, const std::string& bytes) {
    lua_pushlstring(s.L(), bytes.data(), bytes.size());
    lua_setglobal(s.L(), name);
  }
  std::string GetBytes(const char* name) {
    lua_getglobal(s.L(), name);
    size_t n = 0;
    const char* p = lua_tolstring(s.L(), -1, &n);
    std::string out = p ? std::string(p, n) : "";
    lua_pop(s.L(), 1);
    return out;
  }

  lua::State s;
  std::string schema;
};

}  // namespace pbtest
