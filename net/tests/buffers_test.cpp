/*
 * Pins down how BufferManager lends fixed slices of one slab and how DynamicBufferManager keeps
 * its valid bytes at the front of storage that grows on demand. The slab tests lend to a plain
 * Record, so they need no socket, and they read the offsets to tell which slice was lent. The
 * buffer tests compare the valid bytes and the storage size separately, since clearing changes the
 * first but not the second.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "engine/core/Errors.h"
#include "net/BufferManager.h"
#include "net/DynamicBufferManager.h"

namespace Net {
namespace {

// The slice an operation record holds.
struct Record {
  uint8_t* buffer = nullptr;
  int offset = 0;
  int count = 0;
  void SetBuffer(uint8_t* b, int o, int c) {
    buffer = b;
    offset = o;
    count = c;
  }
  const uint8_t* Buffer() const { return buffer; }
  int Offset() const { return offset; }
};

TEST(BufferManager, HandsOutEachSliceOnceAndReusesFreedOnesFirst) {
  BufferManager slab(2 * 8192, 8192);
  slab.InitBuffer();
  Record a, b, c;
  ASSERT_TRUE(slab.SetBuffer(a));
  ASSERT_TRUE(slab.SetBuffer(b));
  EXPECT_EQ(a.offset, 0);
  EXPECT_EQ(b.offset, 8192);
  EXPECT_EQ(a.count, 8192);
  EXPECT_EQ(a.buffer, b.buffer);  // one slab
  // Both slices are out, so the slab reports false instead of throwing; ReceiveSlices::Lease
  // relies on that to fall back to a slice of its own.
  EXPECT_FALSE(slab.SetBuffer(c));
  EXPECT_EQ(c.buffer, nullptr);  // left unchanged

  // The slab is zero-filled and slices do not overlap.
  EXPECT_EQ(std::accumulate(a.buffer, a.buffer + 2 * 8192, 0), 0);

  slab.FreeBuffer(a);
  EXPECT_EQ(a.buffer, nullptr);
  EXPECT_EQ(a.offset, 0);
  EXPECT_EQ(a.count, 0);
  slab.FreeBuffer(a);  // freeing again gives nothing back twice
  ASSERT_TRUE(slab.SetBuffer(c));
  EXPECT_EQ(c.offset, 0);
  // Had the second free put offset 0 back twice, this call would succeed and a and c would share a
  // slice.
  EXPECT_FALSE(slab.SetBuffer(a));
}

TEST(BufferManager, MostRecentlyFreedFirstAndPartialSlicesRefused) {
  // 350 bytes at 100 each give slices at 0, 100 and 200.
  BufferManager slab(3 * 100 + 50, 100);  // the last 50 bytes make no slice
  slab.InitBuffer();
  Record r[4];
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(slab.SetBuffer(r[i]));
  EXPECT_FALSE(slab.SetBuffer(r[3]));
  slab.FreeBuffer(r[0]);
  slab.FreeBuffer(r[2]);
  // Offset 0 was freed first and 200 last, so 200 is lent first and 0 after it.
  ASSERT_TRUE(slab.SetBuffer(r[3]));
  EXPECT_EQ(r[3].offset, 200);
  ASSERT_TRUE(slab.SetBuffer(r[0]));
  EXPECT_EQ(r[0].offset, 0);
}

TEST(BufferManager, RefusesBadSizesAndUseBeforeInit) {
  EXPECT_THROW(BufferManager(-1, 10), engine::ArgumentOutOfRangeError);
  EXPECT_THROW(BufferManager(100, 0), engine::ArgumentOutOfRangeError);
  BufferManager slab(100, 10);
  EXPECT_EQ(slab.BufferSize(), 10);
  EXPECT_THROW(slab.SetBufferSize(0), engine::ArgumentOutOfRangeError);
  // The slice size can still change here because InitBuffer has not run; the count of 50 below
  // shows that the slab was cut with the new size.
  slab.SetBufferSize(50);
  EXPECT_EQ(slab.BufferSize(), 50);
  Record r;
  EXPECT_THROW(slab.SetBuffer(r), engine::InvalidOperationError);
  slab.InitBuffer();
  EXPECT_TRUE(slab.SetBuffer(r));
  EXPECT_EQ(r.count, 50);
}

std::vector<uint8_t> Valid(const DynamicBufferManager& d) {
  // Only the first DataBytes() bytes count; storage beyond them may hold leftovers.
  return {d.Buffer().begin(), d.Buffer().begin() + d.DataBytes()};
}

TEST(DynamicBufferManager, AppendsInPlaceOrGrowsToExactlyWhatIsNeeded) {
  DynamicBufferManager d(8);
  EXPECT_EQ(d.Buffer().size(), 8u);
  EXPECT_EQ(d.DataBytes(), 0);
  EXPECT_EQ(d.GetReserveBytes(), 8);
  const std::vector<uint8_t> six = {1, 2, 3, 4, 5, 6}, four = {7, 8, 9, 10};
  d.Copy(six);
  const uint8_t* before = d.Buffer().data();
  d.Copy(std::vector<uint8_t>{});  // nothing changes
  EXPECT_EQ(d.DataBytes(), 6);
  EXPECT_EQ(d.Buffer().data(), before);
  // 6 valid bytes and 4 new ones exceed the 8 of storage, so it grows to exactly 10.
  d.Copy(four);
  EXPECT_EQ(d.Buffer().size(), 10u);  // no rounding up, no doubling
  EXPECT_EQ(Valid(d), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(d.GetReserveBytes(), 0);

  // Drops all 10 valid bytes but keeps the storage, so the next copies have room.
  d.Clear(10);
  d.Copy(four, 1, 2);  // fits: no new storage
  EXPECT_EQ(d.Buffer().size(), 10u);
  EXPECT_EQ(Valid(d), (std::vector<uint8_t>{8, 9}));
  // Source and destination are the same storage: bytes 0 and 1 are appended at 2 and 3, and 4 of
  // 10 bytes are then in use.
  d.Copy(d.Buffer().data(), 0, 2);  // from its own storage
  EXPECT_EQ(Valid(d), (std::vector<uint8_t>{8, 9, 8, 9}));
}

TEST(DynamicBufferManager, ClearMovesTheRestToTheFront) {
  struct Case {
    int count;
    std::vector<uint8_t> left;
  } cases[] = {{0, {1, 2, 3, 4, 5}}, {2, {3, 4, 5}}, {4, {5}}, {5, {}}, {9, {}}};
  // A count of 9 is more than the 5 valid bytes and simply empties the buffer, the same as 5.
  for (const auto& c : cases) {
    DynamicBufferManager d(5);
    d.Copy(std::vector<uint8_t>{1, 2, 3, 4, 5});
    d.Clear(c.count);
    EXPECT_EQ(Valid(d), c.left) << "Clear(" << c.count << ")";
    EXPECT_EQ(d.Buffer().size(), 5u);  // never shrinks
  }
}

TEST(DynamicBufferManager, RefusesMissingSourcesAndBadRanges) {
  DynamicBufferManager d(4);
  try {
    // Null is refused even for a count of zero, where no byte would be read.
    d.Copy(static_cast<const uint8_t*>(nullptr), 0, 0);
    ADD_FAILURE() << "null source accepted";
  } catch (const engine::ArgumentNullError& e) {
    EXPECT_STREQ(e.what(), "src cannot be null.");
  }
  const std::vector<uint8_t> src = {1, 2, 3};
  // Starting at 2, only one of the 3 source bytes is left, so a count of 2 runs past the end.
  EXPECT_THROW(d.Copy(src, 2, 2), engine::ArgumentOutOfRangeError);
  EXPECT_THROW(d.Copy(src, -1, 1), engine::ArgumentOutOfRangeError);
  EXPECT_THROW(d.Copy(src, 0, -1), engine::ArgumentOutOfRangeError);
  EXPECT_THROW(d.Clear(-1), engine::ArgumentOutOfRangeError);
  // The storage has 4 bytes, so 5 cannot be valid.
  EXPECT_THROW(d.SetDataBytes(5), engine::ArgumentOutOfRangeError);
  EXPECT_THROW(DynamicBufferManager(-1), engine::ArgumentOutOfRangeError);
  // None of the refused calls above changed the count of valid bytes.
  EXPECT_EQ(d.DataBytes(), 0);
  d.SetDataBytes(3);
  // The new storage holds 2 bytes while 3 were marked valid, so the count drops to 2.
  d.SetBuffer(std::vector<uint8_t>{9, 9});
  EXPECT_EQ(d.DataBytes(), 2);  // never beyond the storage
}

}  // namespace
}  // namespace Net
