// One running game: the owner of every piece of state that belongs to a game rather than to the
// process (the world and its player, settings values, the log's listeners, caches and pools,
// the update state, the session, the stores, the SDK bridges) and of the script part (the Lua
// state and everything bound into it).
//
// Why a context and not statics: a process may hold several games (headless bots, the two-games
// test, a reload that replaces the script part), a test must be able to start from nothing
// without knowing an order of resets, and destroying a game must end it completely. So each
// subsystem keeps its state in a slot of the current context instead of a static, and the
// static facades the scripts and callers use (`Instance()`, `instance()`, `Current()`) are
// one-line forwards to the current context.
//
// Slots are created on first use, one per type (as the singletons they replace were), and are
// destroyed in the reverse order of their creation when their part ends, so a piece that was
// built on another goes first. A slot created while its part is being torn down is torn down too.
//
// Threads: a context is current on the thread that created it until it is destroyed, or on the
// thread that holds an `Activation` of it. Threads that a game starts for itself (socket io and
// sending threads) activate their game's context; process-wide workers (the web worker, the
// archive worker) never touch a context. Everything else is main thread only, as the slots'
// owners say.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace engine {

class GameContext;

namespace detail {
struct LogState;
struct SettingValues;
// The context current on this thread, read inline by Current(): the static facades sit on
// per-frame paths (the bridge's calls into the scripts), where a function call per lookup shows.
extern thread_local constinit GameContext* tCurrentGame;
[[noreturn]] void ThrowNoCurrentGame();
}  // namespace detail

// Typed objects created on first use and destroyed in reverse creation order.
//
// Threads: slots are made on the game's main thread as a rule, but the game's other threads
// (the Java side posting platform messages, socket threads, download lanes) look up slots that
// exist while the main thread goes on making new ones. So the table never moves: it has a fixed
// number of entries, each published with release order once its object is made, and a lookup
// is a single acquire load. Making and ending slots take the table's lock (recursive: a slot's
// constructor may make other slots). What a slot holds is its owner's to guard.
class ContextSlots {
 public:
  ContextSlots();
  ~ContextSlots() { Clear(); }
  ContextSlots(const ContextSlots&) = delete;
  ContextSlots& operator=(const ContextSlots&) = delete;

  // The slot of type T, default-constructed on first use.
  template <class T>
  T& Get() {
    const size_t index = IndexOf<T>();
    if (void* object = Load(index)) [[likely]]
      return *static_cast<T*>(object);
    return MakeSlot<T>(index);
  }

  // The slot of type T, or null when it has not been made.
  template <class T>
  T* Find() const {
    return static_cast<T*>(Load(IndexOf<T>()));
  }

  // Destroys every slot, newest first; slots made meanwhile are destroyed as well.
  void Clear();

  // More slot types than any build of the host has (it has about a hundred).
  static constexpr size_t kMaxSlotTypes = 1024;

 private:
  // Type indices are the one process-wide counter here: a type's index is fixed for the life of
  // the process and names the same slot in every context.
  static size_t NextIndex();
  template <class T>
  static size_t IndexOf() {
    static const size_t index = NextIndex();
    return index;
  }

  void* Load(size_t index) const {
    return index < kMaxSlotTypes ? objects_[index].load(std::memory_order_acquire) : nullptr;
  }
  void* Make(size_t index, void* (*create)(), void (*destroy)(void*));
  // Out of line, so that the lookup above stays small enough to inline into per-frame paths.
  template <class T>
  [[gnu::noinline]] T& MakeSlot(size_t index) {
    return *static_cast<T*>(Make(
        index, []() -> void* { return new T(); }, [](void* p) { delete static_cast<T*>(p); }));
  }

  std::atomic<void*> objects_[kMaxSlotTypes] = {};         // by type index; in place, so a lookup
                                                           // is one load from the context
  std::recursive_mutex mutex_;                             // making and ending slots
  std::vector<std::pair<size_t, void (*)(void*)>> order_;  // made slots in creation order
};

class GameContext {
 public:
  // Makes the new context current on this thread (the previous one comes back when it ends).
  GameContext();
  // Ends the game: the script part first, then every slot of the game, newest first.
  ~GameContext();
  GameContext(const GameContext&) = delete;
  GameContext& operator=(const GameContext&) = delete;

  // The context current on this thread. Current() raises engine::InvalidOperationError when there
  // is none: state reached with no game to hold it is a wiring fault, never something to guess.
  static GameContext& Current() {
    GameContext* game = detail::tCurrentGame;
    if (!game) [[unlikely]]
      detail::ThrowNoCurrentGame();
    return *game;
  }
  static GameContext* CurrentOrNull() { return detail::tCurrentGame; }

  ContextSlots& Game() { return game_; }
  // The script part: what lives and dies with one Lua state.
  ContextSlots& Script() { return script_; }
  // Ends the script part whole (newest slot first) and starts an empty one: the account switch
  // and the developer's reload rebuild the scripts this way.
  void ReplaceScriptPart();
  // How many times the script part was replaced (a generation for handles into it).
  unsigned ScriptGeneration() const { return scriptGeneration_; }

  // The thread that made the game: its main thread.
  std::thread::id MainThread() const { return mainThread_; }

  // The two pieces any thread of the game may reach: made with the context, so no thread ever
  // makes them, and ended after every slot, so whatever a slot logs on its way out is kept.
  detail::LogState& LogState() { return *log_; }
  detail::SettingValues& SettingValues() { return *settings_; }

  // Makes a context current on the calling thread for the activation's lifetime.
  class Activation {
   public:
    explicit Activation(GameContext& context);
    ~Activation();
    Activation(const Activation&) = delete;
    Activation& operator=(const Activation&) = delete;

   private:
    GameContext* previous_;
  };

 private:
  GameContext* previous_;
  std::thread::id mainThread_ = std::this_thread::get_id();
  std::unique_ptr<detail::LogState> log_;
  std::unique_ptr<detail::SettingValues> settings_;
  ContextSlots game_;
  ContextSlots script_;
  unsigned scriptGeneration_ = 0;
};

// Shorthands for the common case: a slot of the current game, a slot of its script part.
template <class T>
T& GameSlot() {
  return GameContext::Current().Game().Get<T>();
}
// Always inline: the bridge reaches its script calls through this lookup every frame.
template <class T>
[[gnu::always_inline]] inline T& ScriptSlot() {
  return GameContext::Current().Script().Get<T>();
}
// A thread body that runs for the game current where it was made (socket io and sending
// threads, download lanes): the thread sees that game's log, settings and state.
template <class Fn>
auto ForCurrentGame(Fn fn) {
  return [game = GameContext::CurrentOrNull(), fn = std::move(fn)]() mutable {
    std::optional<GameContext::Activation> active;
    if (game) active.emplace(*game);
    return fn();
  };
}

// Debug builds check that "main thread only" code runs on its game's main thread; a call from
// any other thread is a wiring fault that would otherwise show only as a rare race.
#ifndef NDEBUG
void AssertMainThread(const char* where);
#define KEEL_ASSERT_MAIN_THREAD() ::engine::AssertMainThread(__func__)
#else
#define KEEL_ASSERT_MAIN_THREAD() ((void)0)
#endif

// For destructors and other code that may run after its game has ended: null when no game is
// current or the slot was never made (or is already gone), and never makes one.
template <class T>
T* FindGameSlot() {
  GameContext* game = GameContext::CurrentOrNull();
  return game ? game->Game().Find<T>() : nullptr;
}

}  // namespace engine
