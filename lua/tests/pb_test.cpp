/*
 * Runs Lua scripts against the pb module and uses libprotobuf as the independent judge of its
 * bytes. Data goes both ways: libprotobuf serializes messages for pb.decode, and what pb.encode
 * writes is parsed and compared by libprotobuf. Binary data crosses between C++ and Lua as globals
 * through SetBytes and GetBytes, and Run returns the script's error text, so an empty string means
 * its asserts held. Loaded types, options and globals outlast a Run call, so tests that change
 * them must restore them or rely on the order of their steps.
 */
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>

#include "engine/testing/TempDir.h"
#include "lua/tests/PbFixture.h"

namespace {
using pbtest::PbTest;
using pbtest::Reference;
namespace gp = google::protobuf;

// The rows give libprotobuf a message in text form and state the table that decoding its bytes
// must produce. The integer rows turn on 2^53: 9007199254740992 stays a number and
// 9007199254740993 becomes a '#' string. In hex a negative value shows its 64-bit two's
// complement, so -(2^53 + 1) reads '#0xffdfffffffffffff'.
TEST_F(PbTest, DecodesLibprotobufBytesToTheExpectedTables) {
  struct Case {
    const char* type;
    const char* text;     // the message, in libprotobuf's text format
    const char* options;  // Lua run before decoding
    // A Lua table constructor that is pasted into the script, so backslashes are doubled:
    // '\\0\\255' here reaches Lua as '\0\255', two bytes.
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
      {"t2.All", "i64: -9223372036854775808 s64: 9223372036854775807 sf64: -9223372036854775808",
       "",
       "{ i64 = '#-9223372036854775808', s64 = '#9223372036854775807', "
       "sf64 = '#-9223372036854775808' }"},
      // The string options keep numbers where they are exact, and strings where they would not be.
      {"t2.All", "i64: -1 u64: 18446744073709551615 s64: -9007199254740993",
       "pb.option 'int64_as_string'",
       "{ i64 = -1, u64 = '#18446744073709551615', s64 = '#-9007199254740993' }"},
      {"t2.All", "i64: 255 sf64: -1 u64: 9007199254740993 s64: -9007199254740993",
       "pb.option 'int64_as_hexstring'",
       "{ i64 = 255, sf64 = -1, u64 = '#0x20000000000001', s64 = '#0xffdfffffffffffff' }"},
      {"t3.Player", "", "pb.option 'int64_as_string'",
       "{ id = 0, name = '', kind = 'NONE', scores = {}, path = {}, tags = {}, blob = '', "
       "online = false, ratio = 0, big = 0, speed = 0, kinds = {} }"},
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
  // The reference messages are built from the fixture's schema, so the text rows can use its type
  // and field names.
  Reference ref(schema);
  for (const auto& c : cases) {
    // All rows fail at the same source line, so the trace is what tells which one went wrong.
    SCOPED_TRACE(std::string(c.type) + " {" + c.text + "} " + c.options);
    auto m = ref.Parse(c.type, c.text);
    // Passing the bytes as a global avoids having to escape zeros and high bytes inside Lua
    // source.
    SetBytes("bytes", m->SerializeAsString());
    // The options go first in the same chunk, so they are in effect when decode runs. The newline
    // keeps them apart from the call to check.
    const std::string code =
        std::string(c.options) + "\ncheck(pb.decode('" + c.type + "', bytes), " + c.expected + ")";
    EXPECT_EQ(Run(code), "");
    // The options are reset in a Run of their own, because a failing check ends its chunk and
    // would skip anything placed after it. 'auto_default_values' undoes both 'use_default_values'
    // and 'no_default_values'. A new row that sets an option from another group needs its reset
    // added here, or later rows inherit it.
    Run("pb.option 'enum_as_name' pb.option 'auto_default_values' pb.option 'int64_as_number' "
        "pb.option 'no_decode_default_array' pb.option 'no_decode_default_message'");
  }
}

// Encoded tables are judged by what libprotobuf reads from them and not by their bytes, since Lua
// gives no fixed order for the keys of a map. Enums may be given by name or number, so { 'FIRST',
// 2 } must read as FIRST, SECOND. The key 'contact' names a oneof, which decode adds to its
// tables, so encode has to accept and ignore it.
TEST_F(PbTest, EncodesWhatLibprotobufReadsBack) {
  struct Case {
    const char* type;
    // A Lua table constructor, pasted in as the second argument of pb.encode.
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
      // The ends of the 64-bit ranges, as decode gives them back.
      {"t2.All",
       "{ i64 = '#-9223372036854775808', s64 = '#-9223372036854775808', "
       "sf64 = '#-9223372036854775808', u64 = '#18446744073709551615' }",
       "i64: -9223372036854775808 s64: -9223372036854775808 sf64: -9223372036854775808 "
       "u64: 18446744073709551615"},
      {"t2.All", "{ i64 = '#9223372036854775807', s64 = '#-0x8000000000000000' }",
       "i64: 9223372036854775807 s64: -9223372036854775808"},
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
  // One reference serves all rows, both for parsing what pb wrote and for building the expected
  // messages.
  Reference ref(schema);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    // This must stop the test on failure: the global 'out' would still hold the bytes of the
    // previous row, and the comparison below would judge those.
    ASSERT_EQ(Run(std::string("out = pb.encode('") + c.type + "', " + c.table + ")"), "");
    auto got = ref.New(c.type);
    // Bytes that do not parse would leave a partial message, so there is no point in comparing
    // further.
    ASSERT_TRUE(got->ParseFromString(GetBytes("out")));
    auto want = ref.Parse(c.type, c.text);
    std::string diff;
    gp::util::MessageDifferencer d;
    // The report has to be attached before Compare, which writes to it as it finds differences.
    // The string is declared ahead of the differencer so that it outlives it.
    d.ReportDifferencesToString(&diff);
    EXPECT_TRUE(d.Compare(*want, *got)) << diff;
    // And back: decoding libprotobuf's bytes gives what encoding ours gives.
    SetBytes("theirs", want->SerializeAsString());
    // With 'no_default_values' the two tables hold what the bytes carry, so a field missing from
    // one side cannot be hidden by a filled-in zero. The option is put back at the end of the same
    // script.
    EXPECT_EQ(Run("pb.option 'no_default_values' check(pb.decode('" + std::string(c.type) +
                  "', theirs), pb.decode('" + c.type + "', out)) pb.option 'auto_default_values'"),
              "");
  }
  // Without maps, the bytes are libprotobuf's own, byte for byte (both go in field order).
  ASSERT_EQ(Run("out = pb.encode('t3.Point', { y = 5, x = 300 })"), "");
  // The table names y first, yet the output must be 08 AC 02 10 05: field 1 with 300 as a two-byte
  // varint, then field 2 with 5.
  EXPECT_EQ(GetBytes("out"), ref.Parse("t3.Point", "x: 300 y: 5")->SerializeAsString());
}

// Offsets in the messages count from 1 and point at the value or tag that failed. In '\16\1' the
// tag 16 is field 2 with wire type 0, so the mismatch is at 2. In '\18\10abc' the length 10 is
// read and the missing bytes are reported from 3. '\15' is field 1 with wire type 7, which does
// not exist. Inside a nested message the offset still counts from the start of the whole input, as
// with the cut id at 5.
TEST_F(PbTest, ErrorsCarryTheirMessages) {
  struct Case {
    const char* code;
    // A part of the expected error and not the whole, since an error text may also carry a script
    // position.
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
      // Below the smallest int64, and signs where no digits are.
      {"pb.encode('t2.All', { i64 = '#-9223372036854775809' })",
       "integer format error for field 'i64'"},
      {"pb.encode('t2.All', { s64 = '#-18446744073709551615' })",
       "integer format error for field 's64'"},
      {"pb.encode('t2.All', { sf64 = '#0x-1' })", "integer format error for field 'sf64'"},
      // Enum numbers must be int32 values, as integers must be finite.
      {"pb.encode('t2.All', { color = 0/0 })",
       "number has no integer representation for field 'color'"},
      {"pb.encode('t2.All', { color = math.huge })",
       "number has no integer representation for field 'color'"},
      {"pb.encode('t2.All', { rcolor = { -math.huge } })",
       "number has no integer representation for field 'rcolor'"},
      {"pb.encode('t2.All', { color = 1e300 })", "number out of range for field 'color'"},
      {"pb.encode('t2.All', { color = 2147483648 })", "number out of range for field 'color'"},
      {"pb.encode('t3.Player', { kinds = { -2147483649 } })",
       "number out of range for field 'kinds'"},
      // field 2 (label, a string) sent as a varint: value at offset 2
      {"pb.decode('t2.Inner', '\\16\\1')",
       "type mismatch for field 'label' at offset 2, bytes expected for type string, got varint"},
      {"pb.decode('t2.Inner', '\\8\\255')", "invalid varint value at offset 2"},
      {"pb.decode('t2.Inner', '\\18\\10abc')", "unfinished bytes (len 10 at offset 3)"},
      {"pb.decode('t2.Inner', '\\15')", "invalid tag at offset 1"},
      // Field number 0, and numbers past 2^29 - 1 (here 2^32 + 1, which would alias field 1),
      // are invalid wherever a tag is read: in messages, map entries and skipped groups.
      {"pb.decode('t2.Inner', '\\136\\128\\128\\128\\128\\1\\5')", "invalid tag at offset 1"},
      {"pb.decode('t2.All', '\\202\\1\\2\\0\\0')", "invalid tag at offset 4"},
      {"pb.decode('t2.All', '\\202\\1\\8\\138\\128\\128\\128\\128\\1\\1a')",
       "invalid tag at offset 4"},
      {"pb.decode('t2.Inner', '\\43\\0\\0\\44')", "invalid tag at offset 2"},
      {"pb.decode('t2.All', '\\138\\1\\2\\8\\255')",
       "invalid varint value at offset 5"},  // inner { id: <cut> }
      {"pb.option 'fast'", "bad argument #1 to 'option' (invalid option 'fast')"},
      {"local n = {} n.next = n pb.encode('t2.Node', n)", "message nesting too deep"},
      {"pb.decode('t2.Node', nested)", "message nesting too deep"},
  };
  // 200 levels of next { next { ... } }, built inside out.
  std::string nested;
  // Each pass wraps the bytes so far in the tag 0x12, which is field 2 with wire type 2, and their
  // length. The first pass gives 12 00 and the second 12 02 12 00. Lengths must be exact at all
  // levels, or decoding would stop at a length error before it reaches the depth limit.
  for (int i = 0; i < 200; ++i) {
    std::string outer = "\x12";
    // One byte holds a length up to 127. For longer contents the 0 is a placeholder, dropped when
    // the block below starts the prefix again.
    outer.push_back(static_cast<char>(nested.size() < 128 ? nested.size() : 0));
    // After 64 passes the contents are 128 bytes long, and from then on the length needs a varint
    // of more than one byte.
    if (nested.size() >= 128) {
      outer = "\x12";
      size_t n = nested.size();
      // Writes seven bits at a time, lowest first, with the high bit set to say that more follow.
      // The cast drops the bits above the lowest eight. A length of 131 becomes 83 01.
      while (n >= 0x80) {
        outer.push_back(static_cast<char>(n | 0x80));
        n >>= 7;
      }
      outer.push_back(static_cast<char>(n));
    }
    nested = outer + nested;
  }
  // Must be set before the loop, as the last row decodes this global.
  SetBytes("nested", nested);
  for (const auto& c : cases) {
    // A script that raises nothing returns an empty string, which contains no message, so a
    // missing error fails the row as well.
    const std::string err = Run(c.code);
    EXPECT_NE(err.find(c.message), std::string::npos) << c.code << " -> " << err;
  }
  // The ends of the int32 range are enum numbers still (unknown ones decode as numbers).
  EXPECT_EQ(Run("check(pb.decode('t2.All', pb.encode('t2.All', { color = -2147483648, "
                "rcolor = { 2147483647, 2.5 } })), { color = -2147483648, rcolor = { 2147483647, "
                "'GREEN' } })"),
            "");
}

// The steps run against one pb state and depend on their order: redefine a type, restore it,
// remove a field, a type and then everything, and load again from a file. Moving a step changes
// what the later ones find loaded.
TEST_F(PbTest, ReloadRedefinesAndClearForgets) {
  // A second file redefining t3.Point with another field pushes the first definition out.
  gp::FileDescriptorSet fds;
  // The descriptor set is built in memory, as a .proto compiler would emit it, with a single
  // message that has the same full name as one already loaded.
  auto* f = fds.add_file();
  f->set_name("other.proto");
  f->set_package("t3");
  // Under proto3 rules decode fills absent fields with zeros, so an x or y left over from the
  // first definition would show up in the decoded table as an extra key.
  f->set_syntax("proto3");
  auto* m = f->add_message_type();
  m->set_name("Point");
  auto* fd = m->add_field();
  fd->set_name("z");
  fd->set_number(3);
  fd->set_type(gp::FieldDescriptorProto::TYPE_INT32);
  fd->set_label(gp::FieldDescriptorProto::LABEL_OPTIONAL);
  SetBytes("other", fds.SerializeAsString());
  // The key x no longer names a field, so encode skips it without an error and z alone survives
  // the round trip.
  EXPECT_EQ(Run("assert(pb.load(other)) "
                "check(pb.decode('t3.Point', pb.encode('t3.Point', { x = 1, z = 2 })), { z = 2 })"),
            "");
  // Loading the original file again brings x and y back.
  EXPECT_EQ(Run("assert(pb.load(schema)) "
                "check(pb.decode('t3.Point', pb.encode('t3.Point', { x = 1, z = 2 })), "
                "{ x = 1, y = 0 })"),
            "");
  // Clearing a field makes encode skip it: label is gone and id stays. Clearing the type takes
  // away its name, so pb.type gives nil, but the inner field of t2.All keeps its link to the
  // definition and still round-trips { id = 4 }.
  EXPECT_EQ(Run("pb.clear('t2.Inner', 'label') "
                "check(pb.decode('t2.Inner', pb.encode('t2.Inner', { id = 1, label = 'x' })), "
                "{ id = 1 }) "
                "pb.clear('t2.Inner') assert(pb.type('t2.Inner') == nil) "
                "check(pb.decode('t2.All', pb.encode('t2.All', { inner = { id = 4 } })), "
                "{ inner = { id = 4 } })"),
            "");
  // By contrast, looking the cleared type up by name fails, with the same error as for a type that
  // was never loaded.
  EXPECT_NE(Run("pb.encode('t2.Inner', {})").find("type 't2.Inner' does not exists"),
            std::string::npos);
  // Without arguments pb.clear drops all types, so the iterator yields nothing. Loading the schema
  // again also brings back t2.Inner, which was cleared by name before.
  EXPECT_EQ(Run("pb.clear() assert(pb.type('t2.All') == nil) local n = 0 "
                "for _ in pb.types() do n = n + 1 end assert(n == 0, n) "
                "assert(pb.load(schema)) assert(pb.type('t2.Inner'))"),
            "");
  // The same schema from a file.
  keel::testing::TempDir dir("pbload");
  // lua_pushstring makes its own copy, so the temporary path string may go away at the end of this
  // statement. The directory object has to stay alive until the script has read the file.
  lua_pushstring(s.L(), dir.Write("schema.pb", schema).c_str());
  lua_setglobal(s.L(), "schemaPath");
  // The types are cleared first so that t3.Player can come from nowhere but the file. A file that
  // cannot be opened gives nil and a message instead of raising an error, so the script can
  // inspect both.
  EXPECT_EQ(Run("pb.clear() assert(pb.loadfile(schemaPath)) assert(pb.type('t3.Player')) "
                "local none, err = pb.loadfile(schemaPath .. '.missing') "
                "assert(none == nil and err:find('cannot open'))"),
            "");
  // Not a descriptor set: false and the offset where the bytes stop making sense.
  EXPECT_EQ(Run("local ok, pos = pb.load('\\10\\200') assert(ok == false and pos == 1, pos) "
                "local ok2, pos2 = pb.load('') assert(ok2 == true and pos2 == 1)"),
            "");
}

// Three layers are at work: the descriptor of descriptors is loaded, used to encode a schema
// written as a Lua table, and that schema is loaded in turn to encode an ordinary message.
TEST_F(PbTest, ScriptSideCompilerCanRoundTripDescriptorProto) {
  // What a pure-Lua .proto compiler does: load descriptor.proto's own descriptor, encode a
  // FileDescriptorSet table with it, and load the result.
  gp::FileDescriptorSet self;
  // descriptor.proto describes itself and imports nothing, so this one file makes a complete set.
  gp::FileDescriptorSet::descriptor()->file()->CopyTo(self.add_file());
  SetBytes("descriptor", self.SerializeAsString());
  // Labels and types are given by enum name, which works because encode looks them up in the
  // descriptor just loaded. The second load adds shop.Item beside the types already there, which
  // is why FileDescriptorSet can still be used afterwards to decode the same bytes. Reading the
  // label back as 'LABEL_REPEATED' checks the deepest level of the nesting.
  EXPECT_EQ(Run(R"(
    assert(pb.load(descriptor))
    local set = {
      file = { {
        name = "shop.proto", package = "shop", syntax = "proto3",
        message_type = { {
          name = "Item",
          field = {
            { name = "id", number = 1, label = "LABEL_OPTIONAL", type = "TYPE_INT32", json_name = "id" },
            { name = "tags", number = 2, label = "LABEL_REPEATED", type = "TYPE_STRING" },
          },
        } },
      } },
    }
    local bytes = pb.encode(".google.protobuf.FileDescriptorSet", set)
    assert(pb.load(bytes))
    check(pb.decode("shop.Item", pb.encode("shop.Item", { id = 5, tags = { "a" } })),
          { id = 5, tags = { "a" } })
    local back = pb.decode(".google.protobuf.FileDescriptorSet", bytes)
    assert(back.file[1].message_type[1].field[2].label == "LABEL_REPEATED")
  )"),
            "");
}

// Lookups accept names with or without the leading dot but report them with it. Fields are found
// by name or number and enum values by name or number, and an unknown one gives nil and no error.
TEST_F(PbTest, ReflectionAndHelpers) {
  // A map field has an entry type of its own, here MEntry, which is reported as 'map' and not
  // 'message'. The fields of Point come in number order, giving x1int32,y2int32. pb.pack takes its
  // values in that order without names, so (3, 4) must produce the same bytes as { x = 3, y = 4 }.
  // pb.result takes an inclusive range counted from 1: 2 to 3 of 'abcdef' is 'bc'.
  EXPECT_EQ(Run(R"(
    assert(select('#', pb.type('t2.All')) == 3)
    local name, base, kind = pb.type('t2.All')
    assert(name == '.t2.All' and base == 'All' and kind == 'message', name)
    assert(select(3, pb.type('.t2.Color')) == 'enum')
    assert(select(3, pb.type('t2.All.MEntry')) == 'map')
    local seen = {}
    for n, b, k in pb.types() do seen[n] = k end
    assert(seen['.t3.Player'] == 'message' and seen['.t3.Kind'] == 'enum')
    local fields = {}
    for n, num, t in pb.fields('t3.Point') do fields[#fields + 1] = n .. num .. t end
    assert(table.concat(fields, ',') == 'x1int32,y2int32', table.concat(fields, ','))
    local fn, fnum, ftype, fdef, flabel = pb.field('t2.All', 'withdef')
    assert(fn == 'withdef' and fnum == 22 and ftype == 'int32' and fdef == 42 and flabel == 'optional')
    assert(select(5, pb.field('t3.Player', 5)) == 'packed')
    assert(select(5, pb.field('t2.All', 'ri')) == 'repeated')
    local _, _, _, _, _, oneof, index = pb.field('t2.All', 'os')
    assert(oneof == 'choice' and index == 1)
    assert(select(3, pb.field('t2.All', 'inner')) == '.t2.Inner')
    assert(pb.enum('t2.Color', 'BLUE') == 3 and pb.enum('t2.Color', 2) == 'GREEN')
    assert(pb.enum('t2.Color', 9) == nil and pb.field('t2.All', 'nope') == nil)
    check(pb.defaults('t3.Point'), { x = 0, y = 0 })
    check(pb.defaults('t2.Inner'), { id = 0, label = '' })

    assert(pb.tohex('\1\171') == '01 AB')
    assert(pb.fromhex('01 ab ff') == '\1\171\255')
    assert(pb.result('abcdef', 2, 3) == 'bc')

    local packed = pb.pack('t3.Point', 3, 4)
    assert(packed == pb.encode('t3.Point', { x = 3, y = 4 }))
    local x, y = pb.unpack('t3.Point', packed)
    assert(x == 3 and y == 4)
  )"),
            "");
  // Three digits cannot form whole bytes, so the text is refused and not padded or cut.
  EXPECT_NE(Run("pb.fromhex('abc')").find("odd number of hex digits"), std::string::npos);
}

// Registering a hook and switching hooks on are separate steps, and decode and encode have
// separate hooks and switches.
TEST_F(PbTest, HooksAndDefaultMetatables) {
  // A decode hook sees the table after defaults are filled in: for the nested { x = 5 } the hook
  // adds t.y, which was never sent, and gets 5. An encode hook returns the table to write in place
  // of the one passed, so x = 2 goes out as 20. With the default metatable x is read through the
  // metatable as 0 but is not stored in the table. A proto3 zero is normally left out, for 0
  // bytes, and with 'encode_default_values' it is sent as 08 00.
  EXPECT_EQ(Run(R"(
    pb.hook('t3.Point', function(t) t.sum = t.x + t.y return t end)
    local bytes = pb.encode('t3.Point', { x = 1, y = 2 })
    assert(pb.decode('t3.Point', bytes).sum == nil)  -- hooks are off by default
    pb.option 'enable_hooks'
    assert(pb.decode('t3.Point', bytes).sum == 3)
    assert(pb.decode('t3.Player', pb.encode('t3.Player', { pos = { x = 5 } })).pos.sum == 5)
    pb.hook('t3.Point', nil)
    pb.option 'disable_hooks'

    pb.encode_hook('t3.Point', function(t) return { x = t.x * 10 } end)
    pb.option 'enable_enchooks'
    check(pb.decode('t3.Point', pb.encode('t3.Point', { x = 2 })), { x = 20, y = 0 })
    pb.option 'disable_enchooks'

    pb.option 'use_default_metatable'
    local p = pb.decode('t3.Point', pb.encode('t3.Point', { y = 7 }))
    assert(rawget(p, 'x') == nil and p.x == 0 and p.y == 7)
    pb.option 'auto_default_values'

    pb.option 'encode_default_values'
    assert(#pb.encode('t3.Point', { x = 0 }) == 2)
    pb.option 'no_encode_default_values'
    assert(#pb.encode('t3.Point', { x = 0 }) == 0)
  )"),
            "");
}

// Covers the helper modules in one script, in which slices read back what buffers wrote and
// conversions are checked against their inverses.
TEST_F(PbTest, StatesSlicesBuffersConvAndIo) {
  keel::testing::TempDir dir("pb");
  // This gives just a path inside the temporary directory; the script creates the file with
  // pio.dump and then reads it back.
  lua_pushstring(s.L(), (dir / "dump.bin").c_str());
  lua_setglobal(s.L(), "path");
  // The first pack writes 08 96 01 02 68 69, as 150 takes two bytes and 's' adds a length, and
  // '(vv)' writes 02 08 01, nine bytes in all. Entering that value and leaving it puts the cursor
  // at 10, one past the end. A negative int32 is sign-extended to 64 bits as on the wire, so -1
  // becomes 2^64 - 1, which needs a '#' string. Decoding keeps the low 32 bits, so 4294967295 is
  // -1 again. pb.encode with a buffer appends, so the '\1' already there stays in front.
  EXPECT_EQ(Run(R"(
    local old = pb.state(nil)          -- a fresh, empty state
    assert(pb.type('t2.All') == nil)
    pb.state(old)
    assert(pb.type('t2.All'))

    local buffer, slice, conv = require 'pb.buffer', require 'pb.slice', require 'pb.conv'
    local b = buffer.new()
    b:pack('vvs', 8, 150, 'hi')
    b:pack('(vv)', 8, 1)
    assert(pb.tohex(b:result()) == '08 96 01 02 68 69 02 08 01', pb.tohex(b:result()))
    assert(#b == 9)
    local s = slice.new(b:result())
    local tag, v, str = s:unpack('vvs')
    assert(tag == 8 and v == 150 and str == 'hi')
    s:enter()
    assert(s:level() == 2)
    local t2, v2 = s:unpack('vv')
    assert(t2 == 8 and v2 == 1)
    s:leave()
    assert(s:level() == 1 and #s == 0)
    assert(s:unpack('@') == 10)

    local f = buffer.new():pack('fFdqjJ', 1.5, -2.5, 7, 9, -3, -4):result()
    local a1, a2, a3, a4, a5, a6 = slice.new(f):unpack('fFdqjJ')
    assert(a1 == 1.5 and a2 == -2.5 and a3 == 7 and a4 == 9 and a5 == -3 and a6 == -4)

    assert(conv.encode_sint32(-1) == 1 and conv.decode_sint32(1) == -1)
    assert(conv.encode_sint64(-2) == 3 and conv.decode_sint64(3) == -2)
    assert(conv.decode_float(conv.encode_float(0.5)) == 0.5)
    assert(conv.decode_double(conv.encode_double(-0.25)) == -0.25)
    assert(conv.encode_int32(-1) == '#18446744073709551615')
    assert(conv.decode_int32(4294967295) == -1)
    assert(conv.encode_uint32(-1) == 4294967295)

    local pio = require 'pb.io'
    assert(pio.dump(path, 'ab', 'c'))
    assert(pio.read(path) == 'abc')
    local none, err = pio.read(path .. '.missing')
    assert(none == nil and err:find('cannot open'))

    -- decode accepts slices and encode appends to buffers
    local into = buffer.new('\1')
    pb.encode('t3.Point', { x = 1 }, into)
    assert(into:result() == '\1\8\1')
    check(pb.decode('t3.Point', slice.new('\8\2')), { x = 2, y = 0 })
  )"),
            "")
      << "";
}

}  // namespace
