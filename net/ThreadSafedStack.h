// ThreadSafedStack<T>: the LIFO of idle records (free resources, pooled scene objects,
// operation records), guarded by one lock owned by the container. Count and TryPeek also
// read under it; their answer is a hint once the lock is released.
//
// Header-only so that every layer that pools records can use it.
#pragma once

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/core/Errors.h"
#include "util/collections/Comparer.h"

namespace Net {

template <class T>
class ThreadSafedStack {
 public:
  ThreadSafedStack() = default;
  ThreadSafedStack(const ThreadSafedStack&) = delete;
  ThreadSafedStack& operator=(const ThreadSafedStack&) = delete;

  // A null item (for pointer-like T) raises engine::ArgumentNullError, before the lock.
  void Push(T item) {
    if (Collections::IsNull(item)) {
      throw engine::ArgumentNullError("Items added to a ThreadSafedStack cannot be null.");
    }
    std::lock_guard lock(_mutex);
    _stack.push_back(std::move(item));
  }

  // `item` is reset to T{} first; true when the top element was moved into it.
  bool TryPop(T& item) {
    item = T{};
    std::lock_guard lock(_mutex);
    if (_stack.empty()) return false;
    item = std::move(_stack.back());
    _stack.pop_back();
    return true;
  }

  bool TryPeek(T& item) const {
    item = T{};
    std::lock_guard lock(_mutex);
    if (_stack.empty()) return false;
    item = _stack.back();
    return true;
  }

  void Clear() {
    std::vector<T> dropped;
    {
      std::lock_guard lock(_mutex);
      dropped.swap(_stack);
    }
  }

  // By T's operator== (identity for shared_ptr).
  bool Contains(const T& item) const {
    std::lock_guard lock(_mutex);
    return std::find(_stack.begin(), _stack.end(), item) != _stack.end();
  }

  int Count() const {
    std::lock_guard lock(_mutex);
    return static_cast<int>(_stack.size());
  }

 private:
  mutable std::mutex _mutex;
  std::vector<T> _stack;
};

}  // namespace Net
