// CallbackList<Args...>: the subscriber lists of the nodes and networks. Callbacks run in
// subscription order on the thread that invokes the list (the main thread in this system).
// Subscribing and unsubscribing are safe against each other and against an invocation in
// progress: Invoke calls a snapshot, so a callback may subscribe or unsubscribe (itself
// included) without disturbing the round it runs in.
//
// std::function has no identity, so Add returns a subscription id that Remove takes.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Net {

template <class... Args>
class CallbackList {
 public:
  using Callback = std::function<void(Args...)>;

  // Returns the id of the new subscription (never 0). An empty callback is ignored (0).
  int Add(Callback callback) {
    if (!callback) return 0;
    std::lock_guard lock(_mutex);
    const int id = ++_lastId;
    auto next = std::make_shared<Entries>(_entries ? *_entries : Entries{});
    next->emplace_back(id, std::make_shared<Callback>(std::move(callback)));
    _entries = std::move(next);
    return id;
  }

  // Removes one subscription; an unknown id does nothing.
  void Remove(int id) {
    std::lock_guard lock(_mutex);
    if (!_entries) return;
    auto next = std::make_shared<Entries>();
    for (const auto& e : *_entries) {
      if (e.first != id) next->push_back(e);
    }
    _entries = next->empty() ? nullptr : std::move(next);
  }

  bool HasSubscribers() const {
    std::lock_guard lock(_mutex);
    return _entries != nullptr;
  }

  void Invoke(Args... args) const {
    std::shared_ptr<const Entries> snapshot;
    {
      std::lock_guard lock(_mutex);
      snapshot = _entries;
    }
    if (!snapshot) return;
    for (const auto& e : *snapshot) (*e.second)(args...);
  }

 private:
  using Entries = std::vector<std::pair<int, std::shared_ptr<Callback>>>;
  mutable std::mutex _mutex;
  std::shared_ptr<const Entries> _entries;
  int _lastId = 0;
};

}  // namespace Net
