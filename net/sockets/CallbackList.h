// CallbackList<Args...>: the subscriber lists of the nodes and networks. Callbacks run in
// subscription order on the thread that invokes the list (the main thread in this system).
// Subscribing and unsubscribing are safe against each other and against an invocation in
// progress: Invoke calls a snapshot, so a callback may subscribe or unsubscribe (itself
// included) without disturbing the round it runs in.
//
// std::function has no identity, so Add returns a subscription id that Remove takes.
//
// A Caller makes many calls in a row through one list (a node handing out every frame of a
// receive): it looks the list up again only when a subscription changed since its previous
// call, so a call costs no lock and no reference count, and still sees every change made
// before it, as Invoke does.
#pragma once

#include <atomic>
#include <cstdint>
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
    _version.fetch_add(1, std::memory_order_release);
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
    _version.fetch_add(1, std::memory_order_release);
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

 public:
  // Calls through `list`, which must outlive it. One thread only; a callback may call the
  // same Caller again (its round keeps the callbacks it started with).
  class Caller {
   public:
    explicit Caller(const CallbackList& list) : _list(&list) {}
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    void operator()(Args... args) {
      if (_list->_version.load(std::memory_order_acquire) != _version) Refresh();
      const Entries* entries = _snapshot.get();
      if (!entries) return;
      ++_depth;
      const Leave leave{*this};
      for (const auto& e : *entries) (*e.second)(args...);
    }
    // Lets go of the callbacks held since the last call (the next call looks the list up).
    void Release() {
      Retire();
      _version = kNone;
    }

   private:
    static constexpr uint64_t kNone = ~uint64_t{0};
    struct Leave {
      Caller& c;
      ~Leave() {
        if (--c._depth == 0) c._retired.clear();
      }
    };
    void Refresh() {
      Retire();
      std::lock_guard lock(_list->_mutex);
      _snapshot = _list->_entries;
      _version = _list->_version.load(std::memory_order_relaxed);
    }
    // A round further up the stack may still walk the old callbacks: they stay until it ends.
    void Retire() {
      if (_depth > 0 && _snapshot) _retired.push_back(std::move(_snapshot));
      _snapshot.reset();
    }

    const CallbackList* _list;
    uint64_t _version = kNone;
    std::shared_ptr<const Entries> _snapshot;
    std::vector<std::shared_ptr<const Entries>> _retired;
    int _depth = 0;
  };

 private:
  mutable std::mutex _mutex;
  std::shared_ptr<const Entries> _entries;
  std::atomic<uint64_t> _version{0};
  int _lastId = 0;
};

}  // namespace Net
