// The parts of the pb API that scripts written for the common Lua protobuf module rely on
// beyond encode and decode: the int64 string options.
#include <gtest/gtest.h>

#include <string>

#include "lua/tests/PbFixture.h"

namespace {
using pbtest::PbTest;

TEST_F(PbTest, Int64StringOptionsGiveNumbersWhereTheyAreExact) {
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
