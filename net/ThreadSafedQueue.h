// ThreadSafedQueue<T>: the FIFO through which worker threads hand records to the main thread
// (received socket events, outgoing messages, idle operation records, received HTTP
// messages, waiting load callbacks). One lock, owned by the container, guards every
// operation, Count and TryPeek included: their answer is still only a hint once the lock is
// released, so consumers rely on TryDequeue for the element itself.
//
// Header-only so that every layer that hands records across threads can use it.
#pragma once

#include <deque>
#include <mutex>
#include <utility>

#include "engine/core/Errors.h"
#include "util/collections/Comparer.h"

namespace Net {

template <class T>
class ThreadSafedQueue {
 public:
  ThreadSafedQueue() = default;
  ThreadSafedQueue(const ThreadSafedQueue&) = delete;
  ThreadSafedQueue& operator=(const ThreadSafedQueue&) = delete;

  // A null item (for pointer-like T) raises engine::ArgumentNullError, before the lock.
  void Enqueue(T item) {
    if (Collections::IsNull(item)) {
      throw engine::ArgumentNullError("Items added to a ThreadSafedQueue cannot be null.");
    }
    std::lock_guard lock(_mutex);
    _queue.push_back(std::move(item));
  }

  // `item` is reset to T{} first; true when the front element was moved into it.
  bool TryDequeue(T& item) {
    item = T{};
    std::lock_guard lock(_mutex);
    if (_queue.empty()) return false;
    item = std::move(_queue.front());
    _queue.pop_front();
    return true;
  }

  // `item` is set to a copy of the front element (T{} when empty), which stays queued.
  bool TryPeek(T& item) const {
    item = T{};
    std::lock_guard lock(_mutex);
    if (_queue.empty()) return false;
    item = _queue.front();
    return true;
  }

  void Clear() {
    std::unique_lock lock(_mutex);
    // An empty queue stays as it is: a fresh deque allocates, and a thread that clears an
    // empty queue again and again (the sending thread before its connection) would allocate
    // each time.
    if (_queue.empty()) return;
    std::deque<T> dropped;
    dropped.swap(_queue);
    lock.unlock();
    // Elements die outside the lock: a destructor that enqueues again cannot deadlock.
  }

  int Count() const {
    std::lock_guard lock(_mutex);
    return static_cast<int>(_queue.size());
  }

  // The outer lock of callers that must make several operations one step (the outgoing
  // socket queue around Enqueue and Clear). Take it before any operation, never inside one.
  std::mutex& SyncRoot() const { return _syncRoot; }

 private:
  mutable std::mutex _mutex;
  mutable std::mutex _syncRoot;
  std::deque<T> _queue;
};

}  // namespace Net
