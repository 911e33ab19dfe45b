// PriorityQueue<T>: a binary min-heap of elements in array layout (the parent of position i
// is (i - 1) / 2). The resource manager keeps its released records in one, ordered by load
// time, and evicts from the front. Not locked: one thread at a time.
//
// The passes move a hole instead of swapping pairs; the elements end in the same positions
// as with pairwise swaps, with half the writes.
#pragma once

#include <utility>
#include <vector>

#include "engine/core/Errors.h"
#include "util/collections/Comparer.h"

namespace Collections {

template <class T, class Compare = DefaultComparer<T>>
class PriorityQueue {
 public:
  PriorityQueue() = default;
  explicit PriorityQueue(Compare compare) : _compare(std::move(compare)) {}

  // A null element (for pointer-like T) raises engine::ArgumentNullError and changes nothing.
  void Enqueue(T item) {
    if (IsNull(item)) {
      throw engine::ArgumentNullError("Items added to a PriorityQueue cannot be null.");
    }
    _heap.push_back(std::move(item));
    ReorderUpwards(_heap.size() - 1);
  }

  // Removes and returns a least element; an empty queue raises engine::IndexOutOfRangeError.
  T Dequeue() {
    if (_heap.empty()) {
      throw engine::IndexOutOfRangeError(
          "Index was out of range. Must be non-negative and less than the size of the "
          "collection.");
    }
    T front = std::move(_heap.front());
    T last = std::move(_heap.back());
    _heap.pop_back();
    if (!_heap.empty()) {
      _heap.front() = std::move(last);
      ReorderDownwards(0);
    }
    return front;
  }

  // False with `item` reset to T{} when empty.
  bool TryDequeue(T& item) {
    item = T{};
    if (_heap.empty()) return false;
    item = Dequeue();
    return true;
  }

  // Removes the first element equal to `item` (operator==: identity for shared_ptr).
  bool Remove(const T& item) {
    size_t i = 0;
    while (i < _heap.size() && !(_heap[i] == item)) ++i;
    if (i == _heap.size()) return false;
    if (i + 1 != _heap.size()) std::swap(_heap[i], _heap.back());
    _heap.pop_back();
    if (i < _heap.size()) {
      if (i > 0 && _compare(_heap[i], _heap[(i - 1) / 2]) < 0) {
        ReorderUpwards(i);
      } else {
        ReorderDownwards(i);
      }
    }
    return true;
  }

  void Clear() { _heap.clear(); }
  int Count() const { return static_cast<int>(_heap.size()); }

 private:
  void ReorderUpwards(size_t i) {
    T moving = std::move(_heap[i]);
    while (i > 0) {
      const size_t p = (i - 1) / 2;
      if (_compare(_heap[p], moving) <= 0) break;
      _heap[i] = std::move(_heap[p]);
      i = p;
    }
    _heap[i] = std::move(moving);
  }

  void ReorderDownwards(size_t i) {
    const size_t n = _heap.size();
    T moving = std::move(_heap[i]);
    for (;;) {
      size_t c = 2 * i + 1;
      if (c >= n) break;
      if (c + 1 < n && _compare(_heap[c + 1], _heap[c]) < 0) ++c;  // equal: the left one
      if (_compare(moving, _heap[c]) <= 0) break;
      _heap[i] = std::move(_heap[c]);
      i = c;
    }
    _heap[i] = std::move(moving);
  }

  std::vector<T> _heap;
  [[no_unique_address]] Compare _compare;
};

}  // namespace Collections
