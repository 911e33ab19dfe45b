// The two pieces of a game context that other threads reach: the log's listeners and handler,
// and the values the command line or a test gave to settings. They are plain members of the
// context (never lazily made slots) because their users may run on any of the game's threads.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/Log.h"

namespace engine::detail {

struct LogState {
  std::recursive_mutex mutex;
  std::vector<std::pair<int, Log::Listener>> listeners;
  Log::Handler handler;
  Log::StackTraceProvider traces;
  int nextId = 1;
  // Read without the lock on every line: a level change races with nothing that matters.
  std::atomic<int> level{static_cast<int>(LogLevel::Debug)};
};

struct SettingValues {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> overrides;  // key -> value given
};

}  // namespace engine::detail
