// What a batch of queued socket events keeps of its storage from one round to the next: a
// round costs no allocation once the batch has grown to the traffic, and a burst does not
// hold its memory for ever.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "net/sockets/AsyncUserToken.h"
#include "net/sockets/detail/EventBatch.h"

// A namespace of its own: the jumbo build puts this file beside others with their own helpers.
namespace event_batch_test {
namespace {

using Net::Sockets::AsyncUserToken;
using Net::Sockets::detail::EventBatch;

// `frames` frames of `size` bytes each, of one connection.
void Fill(EventBatch& batch, const std::shared_ptr<AsyncUserToken>& token, int frames,
          size_t size) {
  const std::vector<uint8_t> payload(size, 0x5a);
  const int32_t source = batch.FrameSource(token);
  for (int i = 0; i < frames; ++i) {
    const size_t at = batch.AppendBytes(payload.data(), payload.size());
    batch.AddFrame(source, at, static_cast<uint32_t>(size));
  }
}

TEST(EventBatch, AGrownBatchKeepsItsStorageThroughRoundsInWhichNothingCame) {
  const auto token = std::make_shared<AsyncUserToken>();
  EventBatch batch;
  // Well above what is always kept (64 KiB of bytes, 2,048 entries).
  Fill(batch, token, 4000, 256);
  const size_t grown = batch.StorageBytes();
  ASSERT_GE(grown, size_t{4000} * 256);
  batch.Clear();  // the round handed out
  EXPECT_EQ(batch.StorageBytes(), grown);
  // The takes of the frames in which nothing came clear it again and again.
  for (int i = 0; i < 3; ++i) batch.Clear();
  EXPECT_EQ(batch.StorageBytes(), grown);
  EXPECT_TRUE(batch.Empty());
  // The same traffic again fits without growing.
  Fill(batch, token, 4000, 256);
  EXPECT_EQ(batch.StorageBytes(), grown);
}

TEST(EventBatch, ARoundFarSmallerThanABurstGivesTheBurstsStorageBack) {
  const auto token = std::make_shared<AsyncUserToken>();
  EventBatch batch;
  Fill(batch, token, 4000, 256);
  const size_t burst = batch.StorageBytes();
  batch.Clear();
  Fill(batch, token, 10, 64);
  batch.Clear();
  EXPECT_LT(batch.StorageBytes(), burst / 4);
  // A round that fills what it has keeps it.
  Fill(batch, token, 4000, 256);
  const size_t again = batch.StorageBytes();
  batch.Clear();
  EXPECT_EQ(batch.StorageBytes(), again);
}

TEST(EventBatch, ClearingDropsWhatTheBatchHeldOfItsConnections) {
  auto token = std::make_shared<AsyncUserToken>();
  const std::weak_ptr<AsyncUserToken> watch = token;
  EventBatch batch;
  Fill(batch, token, 3, 8);
  token.reset();
  EXPECT_FALSE(watch.expired());
  batch.Clear();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace event_batch_test
