#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>
#include <lua.hpp>

#include <fstream>
#include <sstream>

#include "lua/State.h"
#include "lua/pb/Pb.h"

namespace {
namespace gp = google::protobuf;

std::string ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const char kPrelude[] = R"(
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
    schema = ReadAll(KEEL_LUA_TEST_PB);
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

TEST_F(PbTest, DecodesLibprotobufBytesToTheExpectedTables) {
  struct Case {
    const char* type;
    const char* text;     // the message, in libprotobuf's text format
    const char* options;  // Lua run before decoding
    const char* expected;
  } cases[] = {
      // proto2: absent fields stay nil, present ones decode by type.
      {"t2.All", "i32: -5 s32: -7 u32: 4000000000 b: true s: 'héllo' by: '\\000\\377'", "",
       "{ i32 = -5, s32 = -7, u32 = 4000000000, b = true, s = 'héllo', by = '\\0\\255' }"},
      {"t2.All", "f32: 7 sf32: -8 fl: 1.5 db: -2.25 sf64: -9 f64: 10", "",
       "{ f32 = 7, sf32 = -8, fl = 1.5, db = -2.25, sf64 = -9, f64 = 10 }"},
      {"t2.All",
       "color: BLUE inner { id: 3 label: 'x' } ri: [1, 2, 3] packed: [4, 5] rs: ['a', 'b']", "",
       "{ color = 'BLUE', inner = { id = 3, label = 'x' }, ri = {1, 2, 3}, packed = {4, 5}, "
       "rs = {'a', 'b'} }"},
      {"t2.All", "rinner { id: 1 } rinner { label: 'two' } rcolor: [RED, GREEN]", "",
       "{ rinner = { {id = 1}, {label = 'two'} }, rcolor = {'RED', 'GREEN'} }"},
      {"t2.All", "color: GREEN", "pb.option 'enum_as_value'", "{ color = 2 }"},
      {"t2.All", "m { key: 'a' value: 1 } m { key: 'b' value: 2 } mi { key: 7 value { id: 9 } }",
       "", "{ m = { a = 1, b = 2 }, mi = { [7] = { id = 9 } } }"},
      {"t2.All", "oi: 5", "", "{ oi = 5, choice = 'oi' }"},
      {"t2.All", "om { id: 2 }", "", "{ om = { id = 2 }, choice = 'om' }"},
      // Declared defaults appear only when asked for.
      {"t2.All", "", "pb.option 'use_default_values'",
       "{ i32 = 0, i64 = 0, u32 = 0, u64 = 0, s32 = 0, s64 = 0, f32 = 0, f64 = 0, sf32 = 0, "
       "sf64 = 0, fl = 0, db = 0, b = false, s = '', by = '', color = 'RED', withdef = 42, "
       "sdef = 'hi', cdef = 'GREEN', ri = {}, packed = {}, rs = {}, rinner = {}, m = {}, "
       "mi = {}, rcolor = {} }"},
      {"t2.All", "", "pb.option 'decode_default_array'",
       "{ ri = {}, packed = {}, rs = {}, rinner = {}, m = {}, mi = {}, rcolor = {} }"},
      {"t2.All", "", "pb.option 'decode_default_message'", "{ inner = {} }"},
      // int64 near 2^53 and the "#" strings.
      {"t2.All", "i64: 9007199254740992 u64: 9007199254740993 s64: -9007199254740993", "",
       "{ i64 = 9007199254740992, u64 = '#9007199254740993', s64 = '#-9007199254740993' }"},
      {"t2.All", "i64: -1 u64: 18446744073709551615", "pb.option 'int64_as_string'",
       "{ i64 = '#-1', u64 = '#18446744073709551615' }"},
      {"t2.All", "i64: 255 sf64: -1", "pb.option 'int64_as_hexstring'",
       "{ i64 = '#0xff', sf64 = '#0xffffffffffffffff' }"},
      // proto3: absent scalars are their zero, enums the name of 0, repeated and maps {}.
      {"t3.Player", "", "",
       "{ id = 0, name = '', kind = 'NONE', scores = {}, path = {}, tags = {}, blob = '', "
       "online = false, ratio = 0, big = 0, speed = 0, kinds = {} }"},
      {"t3.Player",
       "id: 7 name: 'n' kind: SECOND pos { x: 1 } scores: [3, 4] tags { key: 'k' "
       "value: 'v' } email: 'e@x' kinds: [FIRST]",
       "pb.option 'no_default_values'",
       "{ id = 7, name = 'n', kind = 'SECOND', pos = { x = 1 }, scores = {3, 4}, tags = { k = 'v' "
       "},"
       " email = 'e@x', contact = 'email', kinds = {'FIRST'} }"},
      {"t3.Player", "pos { }", "pb.option 'no_default_values'", "{ pos = {} }"},
      {"t3.Player", "pos { y: 2 }", "",
       "{ id = 0, name = '', kind = 'NONE', pos = { x = 0, y = 2 }, scores = {}, path = {}, "
       "tags = {}, blob = '', online = false, ratio = 0, big = 0, speed = 0, kinds = {} }"},
  };
  Reference ref(schema);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " {" + c.text + "} " + c.options);
    auto m = ref.Parse(c.type, c.text);
    SetBytes("bytes", m->SerializeAsString());
    const std::string code =
        std::string(c.options) + "\ncheck(pb.decode('" + c.type + "', bytes), " + c.expected + ")";
    EXPECT_EQ(Run(code), "");
    Run("pb.option 'enum_as_name' pb.option 'auto_default_values' pb.option 'int64_as_number' "
        "pb.option 'no_decode_default_array' pb.option 'no_decode_default_message'");
  }
}

TEST_F(PbTest, EncodesWhatLibprotobufReadsBack) {
  struct Case {
    const char* type;
    const char* table;
    const char* text;  // what libprotobuf must see
  } cases[] = {
      {"t2.All", "{ i32 = -5, i64 = -1, u32 = 4000000000, s32 = -7, s64 = '#-9007199254740993' }",
       "i32: -5 i64: -1 u32: 4000000000 s32: -7 s64: -9007199254740993"},
      {"t2.All", "{ u64 = '#18446744073709551615', f64 = '#0xffffffffffffffff', sf32 = -3 }",
       "u64: 18446744073709551615 f64: 18446744073709551615 sf32: -3"},
      {"t2.All", "{ fl = 0.5, db = 1e300, b = true, s = 'x\\0y', by = '\\1\\2' }",
       "fl: 0.5 db: 1e300 b: true s: 'x\\000y' by: '\\001\\002'"},
      {"t2.All", "{ color = 'BLUE', cdef = 1, inner = { id = 1, label = 'in' } }",
       "color: BLUE cdef: RED inner { id: 1 label: 'in' }"},
      {"t2.All", "{ ri = {1, -2}, packed = {3, 4}, rs = {'a'}, rinner = {{id = 1}, {id = 2}} }",
       "ri: [1, -2] packed: [3, 4] rs: 'a' rinner { id: 1 } rinner { id: 2 }"},
      {"t2.All", "{ m = { a = 1, b = 2 }, mi = { [3] = { label = 'three' } }, os = 'o' }",
       "m { key: 'a' value: 1 } m { key: 'b' value: 2 } mi { key: 3 value { label: 'three' } } "
       "os: 'o'"},
      {"t2.All", "{ i32 = 0, s = '' }", "i32: 0 s: ''"},  // proto2 presence: zeros are sent
      {"t3.Player", "{ id = 0, name = '', kind = 'NONE', online = false, email = '' }",
       "email: ''"},  // proto3: zeros are not, oneof members are
      {"t3.Player",
       "{ id = 12, name = 'p', kind = 'SECOND', pos = { x = 1, y = -1 }, scores = {1, 2, 300}, "
       "path = {{x = 1}, {y = 2}}, tags = { a = 'b' }, blob = '\\255', online = true, ratio = 0.25,"
       " big = '#18446744073709551615', speed = 2.5, kinds = {'FIRST', 2}, contact = 'ignored' }",
       "id: 12 name: 'p' kind: SECOND pos { x: 1 y: -1 } scores: [1, 2, 300] path { x: 1 } "
       "path { y: 2 } tags { key: 'a' value: 'b' } blob: '\\377' online: true ratio: 0.25 "
       "big: 18446744073709551615 speed: 2.5 kinds: [FIRST, SECOND]"},
  };
  Reference ref(schema);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    ASSERT_EQ(Run(std::string("out = pb.encode('") + c.type + "', " + c.table + ")"), "");
    auto got = ref.New(c.type);
    ASSERT_TRUE(got->ParseFromString(GetBytes("out")));
    auto want = ref.Parse(c.type, c.text);
    std::string diff;
    gp::util::MessageDifferencer d;
    d.ReportDifferencesToString(&diff);
    EXPECT_TRUE(d.Compare(*want, *got)) << diff;
    // And back: decoding libprotobuf's bytes gives what encoding ours gives.
    SetBytes("theirs", want->SerializeAsString());
    EXPECT_EQ(Run("pb.option 'no_default_values' check(pb.decode('" + std::string(c.type) +
                  "', theirs), pb.decode('" + c.type + "', out)) pb.option 'auto_default_values'"),
              "");
  }
  // Without maps, the bytes are libprotobuf's own, byte for byte (both go in field order).
  ASSERT_EQ(Run("out = pb.encode('t3.Point', { y = 5, x = 300 })"), "");
  EXPECT_EQ(GetBytes("out"), ref.Parse("t3.Point", "x: 300 y: 5")->SerializeAsString());
}

TEST_F(PbTest, ErrorsCarryTheirMessages) {
  struct Case {
    const char* code;
    const char* message;
  } cases[] = {
      {"pb.encode('Foo', {})", "type 'Foo' does not exists"},
      {"pb.decode('.t2.Nope', '')", "type '.t2.Nope' does not exists"},
      {"pb.encode('t2.Inner', { label = true })", "string expected for field 'label', got boolean"},
      {"pb.encode('t2.Inner', { id = {} })", "number expected for field 'id', got table"},
      {"pb.encode('t2.All', { inner = 3 })", "table expected for field 'inner', got number"},
      {"pb.encode('t2.All', { color = 'foo' })",
       "can not encode unknown enum 'foo' at field 'color'"},
      {"pb.encode('t2.All', { ri = 1 })", "table expected for field 'ri', got number"},
      {"pb.encode('t2.All', { i64 = '#12x' })", "integer format error for field 'i64'"},
      // field 2 (label, a string) sent as a varint: value at offset 2
      {"pb.decode('t2.Inner', '\\16\\1')",
       "type mismatch for field 'label' at offset 2, bytes expected for type string, got varint"},
      {"pb.decode('t2.Inner', '\\8\\255')", "invalid varint value at offset 2"},
      {"pb.decode('t2.Inner', '\\18\\10abc')", "unfinished bytes (len 10 at offset 3)"},
      {"pb.decode('t2.Inner', '\\15')", "invalid tag at offset 1"},
      {"pb.decode('t2.All', '\\138\\1\\2\\8\\255')",
       "invalid varint value at offset 5"},  // inner { id: <cut> }
      {"pb.option 'fast'", "bad argument #1 to 'option' (invalid option 'fast')"},
      {"local n = {} n.next = n pb.encode('t2.Node', n)", "message nesting too deep"},
      {"pb.decode('t2.Node', nested)", "message nesting too deep"},
  };
  // 200 levels of next { next { ... } }, built inside out.
  std::string nested;
  for (int i = 0; i < 200; ++i) {
    std::string outer = "\x12";
    outer.push_back(static_cast<char>(nested.size() < 128 ? nested.size() : 0));
    if (nested.size() >= 128) {
      outer = "\x12";
      size_t n = nested.size();
      while (n >= 0x80) {
        outer.push_back(static_cast<char>(n | 0x80));
        n >>= 7;
      }
      outer.push_back(static_cast<char>(n));
    }
    nested = outer + nested;
  }
  SetBytes("nested", nested);
  for (const auto& c : cases) {
    const std::string err = Run(c.code);
    EXPECT_NE(err.find(c.message), std::string::npos) << c.code << " -> " << err;
  }
}

}  // namespace
