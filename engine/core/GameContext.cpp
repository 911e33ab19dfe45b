#include "engine/core/GameContext.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "engine/core/Errors.h"
#include "engine/core/detail/ContextCore.h"

namespace engine {
namespace detail {

thread_local constinit GameContext* tCurrentGame = nullptr;

void ThrowNoCurrentGame() {
  throw InvalidOperationError("no game context is current on this thread");
}

}  // namespace detail

size_t ContextSlots::NextIndex() {
  static std::atomic<size_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed);
}

ContextSlots::ContextSlots() = default;

void* ContextSlots::Make(size_t index, void* (*create)(), void (*destroy)(void*)) {
  if (index >= kMaxSlotTypes) {
    std::fprintf(stderr, "keel: more than %zu game slot types\n", kMaxSlotTypes);
    std::abort();
  }
  std::lock_guard lock(mutex_);
  // Another thread of the game may have made it while this one waited for the lock.
  if (void* object = objects_[index].load(std::memory_order_acquire)) return object;
  void* object = create();
  order_.emplace_back(index, destroy);
  objects_[index].store(object, std::memory_order_release);
  return object;
}

void ContextSlots::Clear() {
  // One slot at a time, newest first: a destructor may still reach older slots, or make a new
  // one, which then goes before the older slots do. The lock is not held while a slot ends, so
  // that its destructor may make slots and join threads that look slots up.
  for (;;) {
    void* object = nullptr;
    void (*destroy)(void*) = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (order_.empty()) return;
      const auto [index, fn] = order_.back();
      order_.pop_back();
      object = objects_[index].exchange(nullptr, std::memory_order_acq_rel);
      destroy = fn;
    }
    if (object) destroy(object);
  }
}

GameContext::GameContext()
    : previous_(detail::tCurrentGame),
      log_(std::make_unique<detail::LogState>()),
      settings_(std::make_unique<detail::SettingValues>()) {
  detail::tCurrentGame = this;
}

GameContext::~GameContext() {
  // The game stays current while it ends, so that what its pieces do on the way out (log a
  // line, stop a task, flush a file) reaches this game and no other.
  GameContext* const outer = detail::tCurrentGame;
  detail::tCurrentGame = this;
  script_.Clear();
  game_.Clear();
  script_.Clear();
  detail::tCurrentGame = outer == this ? previous_ : outer;
}

void GameContext::ReplaceScriptPart() {
  script_.Clear();
  ++scriptGeneration_;
}

#ifndef NDEBUG
void AssertMainThread(const char* where) {
  GameContext* game = detail::tCurrentGame;
  if (!game || game->MainThread() == std::this_thread::get_id()) return;
  std::fprintf(stderr, "keel: %s runs on a thread other than its game's main thread\n", where);
  std::abort();
}
#endif

GameContext::Activation::Activation(GameContext& context) : previous_(detail::tCurrentGame) {
  detail::tCurrentGame = &context;
}

GameContext::Activation::~Activation() {
  detail::tCurrentGame = previous_;
}

}  // namespace engine
