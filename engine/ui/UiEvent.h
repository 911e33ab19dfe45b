// UI events: a list of listeners that a control raises (a click, a new value).
//
// AddListener returns an id for RemoveListener. A listener may also carry a key (the object
// that added it and which slot), so that the same handler added twice is kept once and can be
// removed by that key, the way components add their handlers on enable and remove them on
// disable. Raising calls the listeners present when it starts, in the order they were added;
// one removed meanwhile is skipped. A listener's exception goes to the caller.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace engine {

template <class... Args>
class UiEvent {
 public:
  using Listener = std::function<void(Args...)>;

  int AddListener(Listener fn, const void* key = nullptr, int slot = 0) {
    if (key) {
      for (auto& e : list_->items) {
        if (e->alive && e->key == key && e->slot == slot) return e->id;
      }
    }
    auto e = std::make_shared<Entry>(Entry{list_->next++, key, slot, std::move(fn), true});
    list_->items.push_back(e);
    return e->id;
  }
  void RemoveListener(int id) {
    std::erase_if(list_->items, [id](const auto& e) {
      if (e->id != id) return false;
      e->alive = false;
      return true;
    });
  }
  void RemoveListener(const void* key, int slot) {
    std::erase_if(list_->items, [key, slot](const auto& e) {
      if (e->key != key || e->slot != slot) return false;
      e->alive = false;
      return true;
    });
  }
  void RemoveAllListeners() {
    for (auto& e : list_->items) e->alive = false;
    list_->items.clear();
  }
  int ListenerCount() const { return static_cast<int>(list_->items.size()); }

  void Invoke(Args... args) const {
    auto snapshot = list_->items;
    for (auto& e : snapshot) {
      if (e->alive && e->fn) e->fn(args...);
    }
  }

 private:
  struct Entry {
    int id;
    const void* key;
    int slot;
    Listener fn;
    bool alive;
  };
  struct List {
    std::vector<std::shared_ptr<Entry>> items;
    int next = 1;
  };
  // Shared so that copies of an event (script handles) raise the same listeners.
  std::shared_ptr<List> list_ = std::make_shared<List>();
};

}  // namespace engine
