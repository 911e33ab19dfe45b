/*
 * Exercises the locked queue and stack first from one thread and then under contention. The
 * single-threaded cases use shared pointers to one-byte messages, so equality there means the same
 * object. Hammer holds the load test once for both containers: it is given a put and a take
 * callable, starts producers, consumers and an observer, and then checks how often each number was
 * seen. The last test takes the queue's outer lock from two threads and calls the queue's own
 * methods while holding it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "engine/core/Errors.h"
#include "net/RawMessage.h"
#include "net/ThreadSafedQueue.h"
#include "net/ThreadSafedStack.h"

namespace Net {
namespace {

using Message = std::shared_ptr<const RawMessage>;

Message Msg(uint8_t b) {
  return std::make_shared<const RawMessage>(std::vector<uint8_t>{b});
}

TEST(ThreadSafedQueue, FifoPeekClearAndEmptyResults) {
  ThreadSafedQueue<Message> q;
  // The out parameter starts non-null, so the null check below shows that a failed take resets it
  // instead of leaving the old value.
  Message item = Msg(9);
  EXPECT_FALSE(q.TryDequeue(item));
  EXPECT_EQ(item, nullptr);
  item = Msg(9);
  EXPECT_FALSE(q.TryPeek(item));
  EXPECT_EQ(item, nullptr);

  const Message a = Msg(1), b = Msg(2);
  q.Enqueue(a);
  q.Enqueue(b);
  EXPECT_EQ(q.Count(), 2);
  EXPECT_TRUE(q.TryPeek(item));
  EXPECT_EQ(item, a);
  EXPECT_EQ(q.Count(), 2);
  EXPECT_TRUE(q.TryDequeue(item));
  EXPECT_EQ(item, a);
  EXPECT_TRUE(q.TryDequeue(item));
  EXPECT_EQ(item, b);
  q.Enqueue(a);
  q.Clear();
  EXPECT_EQ(q.Count(), 0);
  EXPECT_FALSE(q.TryDequeue(item));
  EXPECT_EQ(item, nullptr);
}

TEST(ThreadSafedStack, LifoPeekContainsAndClear) {
  ThreadSafedStack<Message> s;
  // `twin` carries the same byte as `b` but is another object and is never pushed.
  const Message a = Msg(1), b = Msg(2), twin = Msg(2);
  s.Push(a);
  s.Push(b);
  Message item;
  EXPECT_TRUE(s.TryPeek(item));
  EXPECT_EQ(item, b);
  EXPECT_TRUE(s.Contains(a));
  EXPECT_FALSE(s.Contains(twin));  // identity, not equal bytes
  EXPECT_TRUE(s.TryPop(item));
  EXPECT_EQ(item, b);
  EXPECT_EQ(s.Count(), 1);
  s.Clear();
  EXPECT_FALSE(s.TryPop(item));
  EXPECT_EQ(item, nullptr);
  EXPECT_FALSE(s.TryPeek(item));

  ThreadSafedStack<int> values;  // Contains by the element's equality
  values.Push(3);
  EXPECT_TRUE(values.Contains(3));
  EXPECT_FALSE(values.Contains(4));
}

TEST(ThreadSafedContainers, NullItemsAreRefusedWithTheirMessages) {
  ThreadSafedQueue<Message> q;
  ThreadSafedStack<Message> s;
  ThreadSafedQueue<std::function<void()>> callbacks;
  // An empty std::function counts as a null item too, although it is not a pointer.
  struct Case {
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {[&] { q.Enqueue(nullptr); }, "Items added to a ThreadSafedQueue cannot be null."},
      {[&] { s.Push(nullptr); }, "Items added to a ThreadSafedStack cannot be null."},
      {[&] { callbacks.Enqueue(std::function<void()>()); },
       "Items added to a ThreadSafedQueue cannot be null."},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const engine::ArgumentNullError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // A refused item must leave no trace, so the counts are read after all three throws.
  EXPECT_EQ(q.Count(), 0);
  EXPECT_EQ(s.Count(), 0);
  EXPECT_EQ(callbacks.Count(), 0);
  q.Enqueue(Msg(1));  // the lock was not left held
  EXPECT_EQ(q.Count(), 1);
}

// Producers hand out distinct numbers; consumers take them while an observer keeps reading
// Count and TryPeek. Every number must come out exactly once.
template <class Container, class Put, class Take>
void Hammer(Container& c, Put put, Take take) {
  // Producer p hands out p * 5000 up to p * 5000 + 4999, so producer 2 covers 10000 to 14999. The
  // 20000 numbers are distinct and index `seen` directly.
  constexpr int kProducers = 4, kConsumers = 4, kPerProducer = 5000;
  constexpr int kTotal = kProducers * kPerProducer;
  std::vector<std::atomic<int>> seen(kTotal);
  std::atomic<int> taken{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        put(c, std::make_shared<const int>(p * kPerProducer + i));
      }
    });
  }
  for (int k = 0; k < kConsumers; ++k) {
    threads.emplace_back([&] {
      std::shared_ptr<const int> item;
      // Consumers stop by the total taken, not at the first failed take: the container may be
      // empty for a moment while producers are still running.
      while (taken.load() < kTotal) {
        if (take(c, item)) {
          seen[*item].fetch_add(1);
          taken.fetch_add(1);
        } else {
          std::this_thread::yield();
        }
      }
    });
  }
  std::thread observer([&] {
    std::shared_ptr<const int> peeked;
    // A failed ASSERT returns from this lambda only, ending the observer while the other threads
    // run on.
    while (!done.load()) {
      const int n = c.Count();
      ASSERT_GE(n, 0);
      ASSERT_LE(n, kTotal);
      if (c.TryPeek(peeked)) {
        ASSERT_GE(*peeked, 0);
        ASSERT_LT(*peeked, kTotal);
      }
    }
  });
  // The workers are joined before the flag is set, so the observer reads during the whole run.
  // Joining it before setting `done` would wait for ever.
  for (auto& t : threads) t.join();
  done = true;
  observer.join();
  EXPECT_EQ(taken.load(), kTotal);
  EXPECT_EQ(c.Count(), 0);
  int wrong = 0;
  // A count of 0 is a lost number and 2 a duplicate; each adds one to `wrong`.
  for (int i = 0; i < kTotal; ++i) wrong += seen[i].load() != 1;
  EXPECT_EQ(wrong, 0) << "numbers lost or duplicated";
}

TEST(ThreadSafedContainers, ConcurrentProducersAndConsumersLoseAndDuplicateNothing) {
  using Item = std::shared_ptr<const int>;
  ThreadSafedQueue<Item> q;
  Hammer(
      q, [](auto& c, Item v) { c.Enqueue(std::move(v)); },
      [](auto& c, Item& out) { return c.TryDequeue(out); });
  ThreadSafedStack<Item> s;
  Hammer(
      s, [](auto& c, Item v) { c.Push(std::move(v)); },
      [](auto& c, Item& out) { return c.TryPop(out); });
}

TEST(ThreadSafedQueue, OuterLockComesFirstAroundEnqueueAndClear) {
  ThreadSafedQueue<Message> q;
  std::atomic<bool> stop{false};
  std::thread other([&] {
    while (!stop.load()) {
      std::lock_guard outer(q.SyncRoot());
      q.Enqueue(Msg(1));
      q.Clear();
    }
  });
  for (int i = 0; i < 2000; ++i) {
    std::lock_guard outer(q.SyncRoot());
    q.Enqueue(Msg(2));
    EXPECT_EQ(q.Count(), 1);  // nobody else enqueues or clears while the outer lock is held
    // Each holder empties the queue before it unlocks, so the next one starts from 0 and must see
    // exactly 1 after its single Enqueue.
    q.Clear();
  }
  stop = true;
  other.join();
}

}  // namespace
}  // namespace Net
