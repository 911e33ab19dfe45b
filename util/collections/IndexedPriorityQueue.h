// IndexedPriorityQueue<T>: a binary min-heap of indices into a caller-owned list of keys,
// which the queue reads and never changes. After the caller decreases a key, Reorder moves
// its index towards the front. Not locked: one thread at a time.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/Errors.h"
#include "util/collections/Comparer.h"

namespace Collections {

template <class T, class Compare = DefaultComparer<T>>
class IndexedPriorityQueue {
 public:
  // `keys` must outlive the queue; nullptr raises engine::ArgumentNullError.
  explicit IndexedPriorityQueue(const std::vector<T>* keys, Compare compare = Compare())
      : _keys(keys), _compare(std::move(compare)) {
    if (keys == nullptr) throw engine::ArgumentNullError("Keys cannot be null.");
  }

  // An index outside the keys raises engine::ArgumentOutOfRangeError.
  void Enqueue(int index) {
    if (index < 0 || static_cast<size_t>(index) >= _keys->size()) {
      throw engine::ArgumentOutOfRangeError("key index " + std::to_string(index) +
                                            " is outside the keys (" +
                                            std::to_string(_keys->size()) + ")");
    }
    _heap.push_back(index);
    _invHeap[index] = static_cast<int>(_heap.size()) - 1;
    ReorderUpwards(static_cast<int>(_heap.size()) - 1);
  }

  // The index of a least key; an empty queue raises engine::IndexOutOfRangeError. The
  // position record of the returned index is kept (a later Reorder of it does nothing).
  int Dequeue() {
    if (_heap.empty()) {
      throw engine::IndexOutOfRangeError(
          "Index was out of range. Must be non-negative and less than the size of the "
          "collection.");
    }
    const int front = _heap.front();
    Swap(0, static_cast<int>(_heap.size()) - 1);
    _heap.pop_back();
    if (!_heap.empty()) ReorderDownwards(0);
    return front;
  }

  // Call after the key at `index` has decreased. An index never enqueued raises
  // engine::ArgumentError; one already dequeued is left alone.
  void Reorder(int index) {
    auto it = _invHeap.find(index);
    if (it == _invHeap.end()) {
      throw engine::ArgumentError("key index " + std::to_string(index) + " was never enqueued");
    }
    const int pos = it->second;
    if (pos < static_cast<int>(_heap.size()) && _heap[pos] == index) ReorderUpwards(pos);
  }

  int Count() const { return static_cast<int>(_heap.size()); }

 private:
  int CompareAt(int a, int b) const { return _compare((*_keys)[_heap[a]], (*_keys)[_heap[b]]); }

  void ReorderUpwards(int i) {
    while (i > 0) {
      const int p = (i - 1) / 2;
      if (CompareAt(p, i) <= 0) return;
      Swap(i, p);
      i = p;
    }
  }

  void ReorderDownwards(int i) {
    const int n = static_cast<int>(_heap.size());
    for (;;) {
      int c = 2 * i + 1;
      if (c >= n) return;
      if (c + 1 < n && CompareAt(c + 1, c) < 0) ++c;
      if (CompareAt(i, c) <= 0) return;
      Swap(i, c);
      i = c;
    }
  }

  void Swap(int a, int b) {
    std::swap(_heap[a], _heap[b]);
    _invHeap[_heap[a]] = a;
    _invHeap[_heap[b]] = b;
  }

  const std::vector<T>* _keys;
  std::vector<int> _heap;
  std::unordered_map<int, int> _invHeap;
  [[no_unique_address]] Compare _compare;
};

}  // namespace Collections
