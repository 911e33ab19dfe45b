/*
 * Checks percent-encoding in both directions from one table: the raw path must encode to its
 * partner, and the partner must decode back to the raw path. A second test gives the decoder
 * malformed escapes, which must come through unchanged.
 */
#include <gtest/gtest.h>

#include "engine/io/PercentEncoding.h"

namespace engine::io {
namespace {

TEST(PercentEncoding, EachSegmentIsEncodedAndTheSlashesStay) {
  const struct {
    const char* raw;
    const char* encoded;
  } cases[] = {
      {"data/hello.txt.ab", "data/hello.txt.ab"},
      {"data/with space.txt.ab", "data/with%20space.txt.ab"},
      {"ui/#1 hash.ab", "ui/%231%20hash.ab"},
      {"data/100%.ab", "data/100%25.ab"},
      {"data/what?.ab", "data/what%3F.ab"},
      {"data/a+b&c=d;e.ab", "data/a%2Bb%26c%3Dd%3Be.ab"},
      {"音效/中文.ab", "%E9%9F%B3%E6%95%88/%E4%B8%AD%E6%96%87.ab"},
      {"Mixed-Case_~.ab", "Mixed-Case_~.ab"},
      {"a//b/", "a//b/"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(PercentEncodePath(c.raw), c.encoded);
    EXPECT_EQ(PercentDecode(c.encoded), c.raw);
  }
  // A lone segment has no separators, so here the slash itself becomes %2F.
  EXPECT_EQ(PercentEncodeSegment("a/b"), "a%2Fb");
}

TEST(PercentEncoding, DecodingKeepsWhatIsNoEscape) {
  EXPECT_EQ(PercentDecode("100%"), "100%");
  // "zz" is not hex and "%4" ends one digit short.
  EXPECT_EQ(PercentDecode("%zz%4"), "%zz%4");
  EXPECT_EQ(PercentDecode("%41%62c"), "Abc");
}

}  // namespace
}  // namespace engine::io
