// What a batch of queued socket events keeps of its storage from one round to the next: a
// round costs no allocation once the batch has grown to the traffic, and a burst does not
// hold its memory for ever.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "net/sockets/AsyncUserToken.h"
#include "net/sockets/MessageProcessor.h"
#include "net/sockets/detail/EventBatch.h"
#include "net/tests/SocketClient.h"

// A namespace of its own: the jumbo build puts this file beside others with their own helpers.
namespace event_batch_test {
namespace {

using Net::Sockets::AsyncUserToken;
using Net::Sockets::MessageProcessor;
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

// A processor fed `frames` frames of `size` bytes by one connection, then drained.
void Burst(MessageProcessor& processor, const std::shared_ptr<AsyncUserToken>& token, int frames,
           size_t size) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < frames; ++i) {
    const std::vector<uint8_t> f = keel::nettest::Frame(std::vector<uint8_t>(size, 0x33));
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  ASSERT_TRUE(processor.ReceiveBytes(token, bytes.data(), static_cast<int>(bytes.size())));
  int delivered = 0;
  processor.DeliverEvents([&](const Net::Sockets::NetworkEventArgs&) { ++delivered; });
  ASSERT_EQ(delivered, frames);
}

TEST(EventBatch, AConnectionGoneQuietGivesBothBatchesStorageBack) {
  const auto token = std::make_shared<AsyncUserToken>();
  MessageProcessor processor;
  const auto quietDrains = [&](int n) {
    for (int i = 0; i < n; ++i) processor.DeliverEvents([](const auto&) { FAIL(); });
  };
  // Two rounds, so that both batches have grown.
  Burst(processor, token, 2000, 100);
  Burst(processor, token, 2000, 100);
  const size_t grown = processor.StorageBytes();
  ASSERT_GE(grown, size_t{2} * 2000 * 100);
  // Each drain above ended with one take that found nothing: quiet drains count from there.
  quietDrains(MessageProcessor::kQuietRounds - 2);
  EXPECT_EQ(processor.StorageBytes(), grown);
  // Traffic before the last quiet take starts the count again.
  Burst(processor, token, 2000, 100);
  quietDrains(MessageProcessor::kQuietRounds - 2);
  EXPECT_EQ(processor.StorageBytes(), grown);
  quietDrains(1);
  EXPECT_EQ(processor.StorageBytes(), 0u);
  // More quiet drains change nothing, and the next traffic is delivered as before.
  quietDrains(MessageProcessor::kQuietRounds);
  EXPECT_EQ(processor.StorageBytes(), 0u);
  Burst(processor, token, 10, 64);
  EXPECT_GT(processor.StorageBytes(), 0u);
}

}  // namespace
}  // namespace event_batch_test
