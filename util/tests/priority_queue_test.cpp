/*
 * Tests two queues that hand out their least element first: PriorityQueue, which stores the
 * elements, and IndexedPriorityQueue, which stores indices into a key vector owned by the caller.
 * Order comes from the elements, from their CompareTo or from a comparer whose negative result
 * puts the first argument in front. Random runs are checked against a sorted model or against the
 * keys themselves. With the indexed queue, lowering a key must be followed by Reorder for that
 * index before the next Dequeue.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <set>

#include "engine/core/Errors.h"
#include "util/collections/IndexedPriorityQueue.h"
#include "util/collections/PriorityQueue.h"

namespace Collections {
namespace {

template <class Q>
std::vector<int> Drain(Q& q) {
  // Takes the queue by reference and leaves it empty, so nothing can be checked on its content
  // afterwards.
  std::vector<int> out;
  while (q.Count() > 0) out.push_back(q.Dequeue());
  return out;
}

TEST(PriorityQueue, DequeuesInAscendingOrder) {
  const std::vector<std::vector<int>> inputs = {
      {5, 3, 8, 1}, {1, 4, 2, 6, 5, 3, 7}, {2, 2, 1, 1, 3, 3}, {}, {42}};
  for (const auto& in : inputs) {
    PriorityQueue<int> q;
    for (int v : in) q.Enqueue(v);
    EXPECT_EQ(q.Count(), static_cast<int>(in.size()));
    auto sorted = in;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(Drain(q), sorted);
  }
}

TEST(PriorityQueue, RandomSequencesOfEnqueueDequeueAndRemoveKeepHeapOrder) {
  std::mt19937 rng(5);
  for (int round = 0; round < 50; ++round) {
    PriorityQueue<int> q;
    // A multiset keeps duplicates in sorted order, so its first element is what Dequeue must
    // return.
    std::multiset<int> model;
    for (int step = 0; step < 300; ++step) {
      // 0 and 1 enqueue, 2 dequeues and 3 removes. A 2 on an empty model falls through to the
      // removal, which must then report false.
      const int op = static_cast<int>(rng() % 4);
      // Only 50 different values over 300 steps, so duplicates and successful removals come up
      // often.
      const int v = static_cast<int>(rng() % 50);
      if (op <= 1) {
        q.Enqueue(v);
        model.insert(v);
      } else if (op == 2 && !model.empty()) {
        ASSERT_EQ(q.Dequeue(), *model.begin());
        model.erase(model.begin());
      } else {
        const bool present = model.count(v) > 0;
        ASSERT_EQ(q.Remove(v), present);
        // Erases one copy through its iterator; erasing by value would drop all equal ones, while
        // Remove takes out a single element.
        if (present) model.erase(model.find(v));
      }
      ASSERT_EQ(q.Count(), static_cast<int>(model.size()));
    }
    EXPECT_EQ(Drain(q), std::vector<int>(model.begin(), model.end()));
  }
}

TEST(PriorityQueue, RemoveFromTheMiddleAndOfAbsentElements) {
  PriorityQueue<int> q;
  // In a binary heap kept in an array, these values are already in heap order and stay where they
  // are added. Then 4 sits at index 1 above 6 and 5, so removing it must repair the order from an
  // inner position.
  for (int v : {1, 4, 2, 6, 5, 3, 7, 9, 8}) q.Enqueue(v);
  EXPECT_TRUE(q.Remove(4));
  EXPECT_FALSE(q.Remove(4));
  EXPECT_FALSE(q.Remove(100));
  EXPECT_EQ(q.Count(), 8);
  EXPECT_TRUE(q.Remove(9));  // a last-position element
  EXPECT_EQ(Drain(q), (std::vector<int>{1, 2, 3, 5, 6, 7, 8}));
}

TEST(PriorityQueue, EmptyQueueTryDequeueAndDequeue) {
  PriorityQueue<int> q;
  // Starts at 99 so that the 0 expected below shows the failed call resetting the output.
  int item = 99;
  EXPECT_FALSE(q.TryDequeue(item));
  EXPECT_EQ(item, 0);
  EXPECT_THROW(q.Dequeue(), engine::IndexOutOfRangeError);
  q.Enqueue(3);
  q.Enqueue(1);
  EXPECT_TRUE(q.TryDequeue(item));
  EXPECT_EQ(item, 1);
  q.Clear();
  EXPECT_EQ(q.Count(), 0);
  EXPECT_FALSE(q.TryDequeue(item));
}

// A record ordered by its load time, held by reference the way the resource manager does.
struct Record {
  double loadTime;
  // Compares instead of subtracting: the difference of 1.5 and 1.0 converted to int would be 0 and
  // make the two look equal.
  int CompareTo(const Record& other) const {
    return loadTime < other.loadTime ? -1 : (loadTime > other.loadTime ? 1 : 0);
  }
};

TEST(PriorityQueue, RecordsByCompareToWithIdentityForRemoveAndNullRefused) {
  PriorityQueue<std::shared_ptr<Record>> q;
  auto a = std::make_shared<Record>(Record{3.0});
  auto b = std::make_shared<Record>(Record{1.0});
  auto twin = std::make_shared<Record>(Record{1.0});  // equal time, another record
  q.Enqueue(a);
  q.Enqueue(b);
  // Written as try and catch because the message is checked along with the type; the failure line
  // is reached only if nothing was thrown.
  try {
    q.Enqueue(nullptr);
    ADD_FAILURE() << "null accepted";
  } catch (const engine::ArgumentNullError& e) {
    EXPECT_STREQ(e.what(), "Items added to a PriorityQueue cannot be null.");
  }
  EXPECT_EQ(q.Count(), 2);
  // CompareTo calls twin and b equal, so false here shows that Remove looks for the same object
  // and not for equal order.
  EXPECT_FALSE(q.Remove(twin));
  EXPECT_EQ(q.Dequeue(), b);
  EXPECT_EQ(q.Dequeue(), a);
  // Starts as a non-null pointer so that the reset to null can be seen.
  std::shared_ptr<Record> none = a;
  EXPECT_FALSE(q.TryDequeue(none));
  EXPECT_EQ(none, nullptr);
}

TEST(PriorityQueue, CustomComparerAndNullCallbacksRefused) {
  // Swapping the operands reverses the order: for 8 and 5 the result is 5 - 8 = -3, so 8 comes
  // first.
  PriorityQueue<int, std::function<int(int, int)>> maxFirst([](int x, int y) { return y - x; });
  for (int v : {5, 3, 8, 1}) maxFirst.Enqueue(v);
  EXPECT_EQ(Drain(maxFirst), (std::vector<int>{8, 5, 3, 1}));

  struct ByName {
    int operator()(const std::function<int()>& x, const std::function<int()>& y) const {
      return x() - y();
    }
  };
  PriorityQueue<std::function<int()>, ByName> callbacks;
  // An empty std::function counts as null. It has to be refused on entry, since a comparer that
  // called it would throw std::bad_function_call.
  EXPECT_THROW(callbacks.Enqueue(std::function<int()>()), engine::ArgumentNullError);
  EXPECT_EQ(callbacks.Count(), 0);
}

TEST(IndexedPriorityQueue, ReorderAfterAKeyDecreases) {
  std::vector<int> keys = {9, 4, 7};
  IndexedPriorityQueue<int> q(&keys);
  for (int i : {0, 1, 2}) q.Enqueue(i);
  EXPECT_EQ(q.Dequeue(), 1);
  // The queue was given the vector's address, so it sees the new key, but an index moves only when
  // Reorder is called.
  keys[2] = 0;
  q.Reorder(2);
  EXPECT_EQ(q.Dequeue(), 2);
  EXPECT_EQ(q.Dequeue(), 0);
  EXPECT_EQ(q.Count(), 0);
  EXPECT_THROW(q.Dequeue(), engine::IndexOutOfRangeError);
  q.Reorder(1);  // already dequeued: nothing to move
  EXPECT_EQ(q.Count(), 0);
}

TEST(IndexedPriorityQueue, RandomDecreasesKeepTheLeastKeyInFront) {
  std::mt19937 rng(9);
  std::vector<int> keys(200);
  for (auto& k : keys) k = static_cast<int>(rng() % 10000);
  IndexedPriorityQueue<int> q(&keys);
  for (int i = 0; i < 200; ++i) q.Enqueue(i);
  for (int step = 0; step < 500; ++step) {
    const int i = static_cast<int>(rng() % 200);
    // Subtracts 0 to 499, so keys only fall, as Reorder expects here. They may go below zero, by
    // at most 500 * 499 = 249500 in all, far from overflow.
    keys[i] -= static_cast<int>(rng() % 500);
    q.Reorder(i);
  }
  int last = INT32_MIN;
  while (q.Count() > 0) {
    // Checks keys and not indices, because indices with equal keys may come out in either order.
    const int k = keys[q.Dequeue()];
    ASSERT_GE(k, last);
    last = k;
  }
}

TEST(IndexedPriorityQueue, RefusesMissingKeysAndBadIndices) {
  try {
    IndexedPriorityQueue<int> q(nullptr);
    ADD_FAILURE() << "null keys accepted";
  } catch (const engine::ArgumentNullError& e) {
    EXPECT_STREQ(e.what(), "Keys cannot be null.");
  }
  std::vector<int> keys = {1, 2};
  IndexedPriorityQueue<int> q(&keys);
  // With two keys the valid indices are 0 and 1, so 2 is the first one past the end.
  EXPECT_THROW(q.Enqueue(2), engine::ArgumentOutOfRangeError);
  EXPECT_THROW(q.Enqueue(-1), engine::ArgumentOutOfRangeError);
  // An index that was never in the queue is an error, unlike one that was already dequeued, which
  // Reorder ignores.
  EXPECT_THROW(q.Reorder(0), engine::ArgumentError);  // never enqueued
  EXPECT_EQ(q.Count(), 0);
}

}  // namespace
}  // namespace Collections
