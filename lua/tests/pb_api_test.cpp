// The parts of the pb API that scripts written for the common Lua protobuf module call beyond
// encode and decode: pb.typefmt, the container metatables of pb.defaults, ranged slice views,
// the buffer's length prefix, what pb.option returns, and the int64 string options.
#include <gtest/gtest.h>

#include <string>

#include "lua/tests/PbFixture.h"

namespace {
using pbtest::PbTest;

TEST_F(PbTest, TypefmtGivesTheFormatThatReadsEachFieldType) {
  // The round trip encodes one field at a time, so the bytes are a tag followed by a value and 'v'
  // plus the format reads both. The low three bits of a tag are the wire type, hence floor(tag /
  // 8) for the field number. A wrong letter would read the value with the wrong width or sign, as
  // with zigzag 's32' against plain 'i32'.
  EXPECT_EQ(Run(R"(
    local slice = require 'pb.slice'
    local formats = { i32 = 'i', i64 = 'I', u32 = 'u', u64 = 'U', s32 = 'j', s64 = 'J',
                      f32 = 'x', f64 = 'X', sf32 = 'y', sf64 = 'Y', fl = 'f', db = 'F', b = 'b',
                      s = 's', by = 's', color = 'i', inner = 's' }
    for name, fmt in pairs(formats) do
      local _, _, type = pb.field('t2.All', name)
      assert(pb.typefmt(type) == fmt, name .. ': ' .. tostring(pb.typefmt(type)))
    end
    -- The format of a field's type reads back what encode wrote for it.
    local values = { i32 = -5, i64 = -7, u32 = 4000000000, u64 = 9, s32 = -3, s64 = -4,
                     f32 = 7, f64 = 8, sf32 = -9, sf64 = -10, fl = 1.5, db = -2.25, b = true,
                     s = 'x', by = '\0\1', color = 3 }
    for name, value in pairs(values) do
      local _, number, type = pb.field('t2.All', name)
      local tag, got = slice.new(pb.encode('t2.All', { [name] = value })):unpack('v' .. pb.typefmt(type))
      assert(math.floor(tag / 8) == number and got == value, name .. ': ' .. tostring(got))
    end
    -- And the other way: a format names its type.
    local names = { i = 'int32', I = 'int64', u = 'uint32', U = 'uint64', j = 'sint32',
                    J = 'sint64', x = 'fixed32', X = 'fixed64', y = 'sfixed32', Y = 'sfixed64',
                    f = 'float', F = 'double', b = 'bool', s = 'string' }
    for fmt, name in pairs(names) do assert(pb.typefmt(fmt) == name, fmt) end
    assert(pb.typefmt('.t2.Color') == 'i' and pb.typefmt('t2.Inner') == 's')
  )"),
            "");
  // A name that is neither a format nor a loaded type raises an error, which Run hands back as
  // text.
  EXPECT_NE(Run("pb.typefmt('t2.Nope')").find("unknown type 't2.Nope'"), std::string::npos);
}

// The metatables mark a table as array or map, which an empty Lua table cannot tell by itself.
// Messages stay unmarked, including those held inside a repeated field.
TEST_F(PbTest, ArrayAndMapMetatablesGoOnEveryContainerADecodeMakes) {
  // The number of arguments matters to pb.defaults: with the key alone it reads the metatable,
  // while an explicit nil removes it and returns the old one. The steps share one pb state and
  // build on each other, so the options are put back before the next part. In the
  // use_default_metatable part, id is found through the metatable and rawget sees nothing, yet
  // scores is a real table that keeps the array mark.
  EXPECT_EQ(Run(R"(
    local array, map = { kind = 'array' }, { kind = 'map' }
    assert(pb.defaults('*array') == nil and pb.defaults('*array', array) == nil)
    pb.defaults('*map', map)
    assert(pb.defaults('*array') == array and pb.defaults('*map') == map)

    local t = pb.decode('t2.All', pb.encode('t2.All', {
      ri = { 1 }, packed = { 2 }, rs = { 'a' }, rinner = { { id = 1 } }, rcolor = { 'RED' },
      m = { a = 1 }, mi = { [1] = { id = 2 } } }))
    for _, name in ipairs({ 'ri', 'packed', 'rs', 'rinner', 'rcolor' }) do
      assert(getmetatable(t[name]) == array, name)
    end
    assert(getmetatable(t.m) == map and getmetatable(t.mi) == map)
    assert(getmetatable(t) == nil and getmetatable(t.rinner[1]) == nil)

    -- The empty containers that the defaults fill in, and those of messages inside maps.
    local p = pb.decode('t3.Player', '')
    assert(getmetatable(p.scores) == array and getmetatable(p.path) == array)
    assert(getmetatable(p.tags) == map and getmetatable(p.kinds) == array)
    pb.option 'no_default_values' pb.option 'decode_default_array'
    assert(getmetatable(pb.decode('t2.All', '').ri) == array)
    assert(getmetatable(pb.decode('t2.All', '').m) == map)
    pb.option 'auto_default_values' pb.option 'no_decode_default_array'

    -- With default metatables on, messages get theirs and containers keep these.
    pb.option 'use_default_metatable'
    local q = pb.decode('t3.Player', pb.encode('t3.Player', { scores = { 5 } }))
    assert(getmetatable(q.scores) == array and q.id == 0 and rawget(q, 'id') == nil)
    pb.option 'auto_default_values'

    -- They belong to the state, not to the schema: a reload keeps them.
    assert(pb.load(schema))
    assert(getmetatable(pb.decode('t2.All', pb.encode('t2.All', { m = { a = 1 } })).m) == map)

    -- nil takes one away and returns it.
    assert(pb.defaults('*array', nil) == array and pb.defaults('*array') == nil)
    assert(getmetatable(pb.decode('t2.All', pb.encode('t2.All', { ri = { 1 } })).ri) == nil)
    local old = pb.state(nil)
    assert(pb.defaults('*map') == nil)
    pb.state(old)
    assert(pb.defaults('*map') == map)
  )"),
            "");
  // A value that is neither a table nor nil is refused.
  EXPECT_NE(Run("pb.defaults('*map', 5)").find("table expected"), std::string::npos);
}

// A slice is a stack of views, and level(n) gives the cursor, first and last byte of view n,
// counted from the start of the whole data. Positions passed to enter, '*' and '@' count inside
// the current view instead.
TEST_F(PbTest, SliceEntersARangeAndReportsEachLevel) {
  // After one read the cursor is 2, and enter(3, 5) opens bytes 3 to 5 with its own cursor.
  // Reading three values leaves that at 6, one past the end, while the view below still stands at
  // 2. '*+v' with 1 and 2 goes to position 1, skips two bytes and reads 5. In the second half the
  // data is 01 03 08 96 01 09: enter() takes the length 03 at byte 2, so the view is bytes 3 to 5
  // and the level below already stands at 6.
  EXPECT_EQ(Run(R"(
    local slice, buffer = require 'pb.slice', require 'pb.buffer'
    local s = slice.new('\1\2\3\4\5\6\7\8')
    assert(s:unpack('v') == 1)
    assert(s:enter(3, 5) == s)
    assert(s:level() == 2 and #s == 3)
    assert(s:unpack('@') == 1)  -- positions count from the start of the view
    local p, i, j = s:level(2)
    assert(p == 3 and i == 3 and j == 5, p .. ' ' .. i .. ' ' .. j)
    p, i, j = s:level(1)
    assert(p == 2 and i == 1 and j == 8, p .. ' ' .. i .. ' ' .. j)
    assert(select('#', s:level(-1)) == 3 and s:level(-1) == 3)
    local a, b, c = s:unpack('vvv')
    assert(a == 3 and b == 4 and c == 5 and #s == 0 and s:level(2) == 6)
    -- '*' and '+' move inside the view.
    assert(s:unpack('*v', 1) == 3 and s:unpack('*+v', 1, 2) == 5)
    assert(not pcall(s.unpack, s, '*', 5))
    -- Leaving a range does not move the cursor of the view below.
    s:leave()
    assert(s:level() == 1 and s:unpack('v') == 2)
    -- Without an end the range runs to the end of the view; negative positions count from it.
    s:enter(-2)
    assert(#s == 2 and s:unpack('v') == 7)
    s:enter(2, 2)
    assert(s:level() == 3 and s:unpack('v') == 8)
    assert(select(2, s:leave(2)) == 1)

    -- Entering a value: the level below resumes after it.
    local v = slice.new(buffer.new():pack('v(vv)v', 1, 8, 150, 9):result())
    assert(v:unpack('v') == 1)
    v:enter()
    p, i, j = v:level(1)
    assert(p == 6 and i == 1 and j == 6, p .. ' ' .. i .. ' ' .. j)
    p, i, j = v:level(2)
    assert(p == 3 and i == 3 and j == 5, p .. ' ' .. i .. ' ' .. j)
    assert(v:unpack('@') == 1)
    local tag, value = v:unpack('vv')
    assert(tag == 8 and value == 150)
    v:leave()
    assert(v:unpack('v') == 9)
  )"),
            "");
  // A new slice has a single level, so asking for a third is an error and not a nil result.
  EXPECT_NE(Run("local s = require('pb.slice').new('ab') s:level(3)").find("level 3 out of range"),
            std::string::npos);
}

// '#' allows a message body to be written first and its length inserted in front afterwards, when
// its size is known.
TEST_F(PbTest, BufferHashPrependsTheLengthOfWhatFollowsAPosition) {
  // Tag 138 takes two bytes, so the body starts at 3. Its five bytes 08 01 12 01 78 get 05 put
  // before them. With 200 characters the body is 1 + 2 + 200 = 203 bytes, whose length needs two
  // bytes, CB 01. The argument #b2 + 1 is evaluated before pack runs and so still means 3. In the
  // last case '#' turns 01 02 into 02 01 02, and the open '(' must shift from 2 to 3 for ')' to
  // insert its 01 in the right place.
  EXPECT_EQ(Run(R"(
    local buffer = require 'pb.buffer'
    local b = buffer.new():pack('v', 17 * 8 + 2)  -- t2.All.inner, length-delimited
    local at = #b + 1
    b:pack('vvvs', 8, 1, 18, 'x')
    assert(b:pack('#', at) == b)
    assert(b:result() == pb.encode('t2.All', { inner = { id = 1, label = 'x' } }), b:tohex())

    -- A value of 128 bytes or more gets a longer length, in the same call as what it wraps.
    local long = string.rep('y', 200)
    local b2 = buffer.new():pack('v', 17 * 8 + 2)
    b2:pack('vs#', 18, long, #b2 + 1)
    check(pb.decode('t2.All', b2:result()), { inner = { label = long } })

    assert(buffer.new('\1'):pack('#', 2):result() == '\1\0')
    -- A '(' still open moves with the bytes it started at.
    assert(buffer.new():pack('v(v', 1, 2):pack('#', 1):pack(')'):result() == '\2\1\1\2')
  )"),
            "");
  // For two bytes the valid positions are 1 to 3, where 3 means nothing follows and gives length
  // 0. The cases sit just outside both ends.
  for (const char* code : {"require('pb.buffer').new('ab'):pack('#', 4)",
                           "require('pb.buffer').new('ab'):pack('#', 0)"}) {
    EXPECT_NE(Run(code).find("invalid position"), std::string::npos) << code;
  }
}

// Returning the replaced name lets a script change an option and later restore it without knowing
// what it was.
TEST_F(PbTest, OptionReturnsTheSettingInEffectAndTheOneItReplaced) {
  // The second call of the loop passes the returned name back, which tests the restore and also
  // leaves the defaults in place for the next row. The int64 and default-value groups have three
  // or more settings, so the old name cannot be worked out from the new one.
  EXPECT_EQ(Run(R"(
    local cases = {
      { 'enum_as_value', 'enum_as_name' },
      { 'int64_as_string', 'int64_as_number' },
      { 'int64_as_hexstring', 'int64_as_number' },
      { 'use_default_metatable', 'auto_default_values' },
      { 'no_default_values', 'auto_default_values' },
      { 'use_default_values', 'auto_default_values' },
      { 'encode_default_values', 'no_encode_default_values' },
      { 'decode_default_array', 'no_decode_default_array' },
      { 'decode_default_message', 'no_decode_default_message' },
      { 'encode_order', 'no_encode_order' },
      { 'enable_hooks', 'disable_hooks' },
      { 'enable_enchooks', 'disable_enchooks' },
    }
    for _, c in ipairs(cases) do
      local now, before = pb.option(c[1])
      assert(now == c[1] and before == c[2], c[1] .. ': ' .. tostring(now) .. ', ' .. tostring(before))
      now, before = pb.option(before)
      assert(now == c[2] and before == c[1], c[2] .. ': ' .. tostring(before))
    end
    -- Setting what is in effect changes nothing.
    local now, before = pb.option('enum_as_name')
    assert(now == 'enum_as_name' and before == 'enum_as_name')
  )"),
            "");
}

// The string options affect just those integers that a Lua number may not hold exactly, so
// ordinary ids stay usable in arithmetic.
TEST_F(PbTest, Int64StringOptionsGiveNumbersWhereTheyAreExact) {
  // 2^53 is still given as a number, while 2^64 - 1 comes back as a '#' string, in decimal or in
  // hex by option. Adding 1 to t.id would raise an error if it were '#41'. Slices and pb.conv
  // follow the same rule, and so do filled-in defaults, which must be the number 0. The second
  // pass replaces the first option, and the last line restores plain numbers.
  EXPECT_EQ(Run(R"(
    local slice, conv = require 'pb.slice', require 'pb.conv'
    for _, option in ipairs({ 'int64_as_string', 'int64_as_hexstring' }) do
      pb.option(option)
      local t = pb.decode('t3.Player', pb.encode('t3.Player', { id = 41, big = 2 ^ 53 }))
      assert(t.id + 1 == 42 and t.big == 2 ^ 53, option)
      local d = pb.decode('t3.Player', '')
      assert(d.id == 0 and d.big == 0, option)
      assert(slice.new('\5'):unpack('I') == 5 and conv.encode_sint64(-2) == 3, option)
      local huge = pb.decode('t3.Player', pb.encode('t3.Player', { big = '#18446744073709551615' }))
      assert(huge.big == (option == 'int64_as_string' and '#18446744073709551615'
                          or '#0xffffffffffffffff'), option .. ': ' .. tostring(huge.big))
    end
    pb.option 'int64_as_number'
  )"),
            "");
}

}  // namespace
