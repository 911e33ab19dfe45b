/*
 * Filters log lines by the current game's level and delivers them to its listeners, then to its
 * handler or stderr. The convenience calls go through Write, which adds a script stack trace, to
 * WriteWithTrace, which delivers. The listeners, handler and trace provider are shared by the
 * game's threads and guarded by the state's mutex, while the level is an atomic read without it.
 * LogCapture builds on the same calls: it records lines as a listener and can swap the handler for
 * a silent one until it ends.
 */
#include "engine/core/Log.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/core/GameContext.h"
#include "engine/core/Text.h"
#include "engine/core/detail/ContextCore.h"

namespace engine {
namespace {

using detail::LogState;

// The log of the game this thread works for; a line written where no game is current (a
// process-wide worker, a tool) goes straight to the handler of last resort, the stderr sink.
LogState* State() {
  GameContext* game = GameContext::CurrentOrNull();
  return game ? &game->LogState() : nullptr;
}

// A listener that logs would recurse without end; its own lines go only to the handler.
thread_local int tDepth = 0;

}  // namespace

const char* LogTypeName(LogType type) {
  switch (type) {
    case LogType::Error:
      return "Error";
    case LogType::Assert:
      return "Assert";
    case LogType::Warning:
      return "Warning";
    case LogType::Log:
      return "Log";
    case LogType::Exception:
      return "Exception";
    case LogType::Debug:
      return "Debug";
  }
  return "Log";
}

LogLevel LevelOf(LogType type) {
  switch (type) {
    case LogType::Debug:
      return LogLevel::Debug;
    case LogType::Log:
      return LogLevel::Info;
    case LogType::Warning:
      return LogLevel::Warning;
    case LogType::Error:
    case LogType::Assert:
    case LogType::Exception:
      return LogLevel::Error;
  }
  // Reached only by a value outside the enum; ranking it as an error keeps the line from being
  // filtered out.
  return LogLevel::Error;
}

std::optional<LogLevel> ParseLogLevel(std::string_view name) {
  static constexpr std::pair<std::string_view, LogLevel> kNames[] = {{"debug", LogLevel::Debug},
                                                                     {"info", LogLevel::Info},
                                                                     {"warning", LogLevel::Warning},
                                                                     {"error", LogLevel::Error}};
  // The whole name must match: "WARNING" is accepted, "warn" is not.
  for (const auto& [text, level] : kNames) {
    if (text::EqualsIgnoreCase(text, name)) return level;
  }
  return std::nullopt;
}

void Log::Debug(std::string_view m) {
  Write(LogType::Debug, m);
}
// The line is tagged [Log], as its type is LogType::Log; Info is the name of its level.
void Log::Info(std::string_view m) {
  Write(LogType::Log, m);
}
void Log::Warning(std::string_view m) {
  Write(LogType::Warning, m);
}
void Log::Error(std::string_view m) {
  Write(LogType::Error, m);
}
void Log::Exception(std::string_view m) {
  Write(LogType::Exception, m);
}
void Log::Assert(std::string_view m) {
  Write(LogType::Assert, m);
}

namespace {

// With the level at Warning (2), a Log line ranks 1 and is dropped, while an Assert line ranks 3
// and passes. Relaxed order is enough because no other data is published through the level.
bool Passes(const LogState& s, LogType type) {
  return static_cast<int>(LevelOf(type)) >= s.level.load(std::memory_order_relaxed);
}

}  // namespace

void Log::Write(LogType type, std::string_view message) {
  std::string trace;
  if (LogState* s = State()) {
    // Tested before the trace is fetched, so a dropped line does not pay for one.
    if (!Passes(*s, type)) return;
    std::lock_guard lock(s->mutex);
    // A line logged from inside a listener gets no trace, since tDepth is then 1.
    if (s->traces && tDepth == 0) trace = s->traces();
  }
  WriteWithTrace(type, message, trace);
}

void Log::WriteWithTrace(LogType type, std::string_view message, std::string_view trace) {
  const std::string msg(message);
  const std::string tr(trace);
  LogState* state = State();
  if (!state) {
    StderrSink(msg, tr, type);
    return;
  }
  auto& s = *state;
  // Needed here too, because callers that bring their own trace do not pass through Write.
  if (!Passes(s, type)) return;
  // Held until the handler returns, which keeps lines from different threads from mixing and makes
  // RemoveListener wait for a delivery on another thread.
  std::lock_guard lock(s.mutex);
  if (tDepth == 0) {
    ++tDepth;
    // Copy: a listener may remove itself.
    auto listeners = s.listeners;
    for (auto& [id, fn] : listeners) {
      try {
        fn(msg, tr, type);
      } catch (...) {
        // A failing listener must not take the log down with it.
      }
    }
    --tDepth;
  }
  if (s.handler) {
    s.handler(msg, tr, type);
  } else {
    StderrSink(msg, tr, type);
  }
}

// Raises InvalidOperationError when no game is current, as AddListener and SetHandler do; there is
// no process-wide level to set.
void Log::SetLevel(LogLevel level) {
  GameContext::Current().LogState().level.store(static_cast<int>(level), std::memory_order_relaxed);
}

LogLevel Log::Level() {
  LogState* s = State();
  // With no game nothing is filtered, which is what Debug means.
  return s ? static_cast<LogLevel>(s->level.load(std::memory_order_relaxed)) : LogLevel::Debug;
}

int Log::AddListener(Listener listener) {
  auto& s = GameContext::Current().LogState();
  std::lock_guard lock(s.mutex);
  int id = s.nextId++;
  s.listeners.emplace_back(id, std::move(listener));
  return id;
}

// Does nothing without a current game or for an unknown id. Delivery runs over a copy of the list,
// so if one listener removes a later one during a line, the later one still gets that line.
void Log::RemoveListener(int id) {
  LogState* state = State();
  if (!state) return;
  auto& s = *state;
  std::lock_guard lock(s.mutex);
  std::erase_if(s.listeners, [id](auto& p) { return p.first == id; });
}

Log::Handler Log::SetHandler(Handler handler) {
  auto& s = GameContext::Current().LogState();
  std::lock_guard lock(s.mutex);
  // The old handler is handed back so that the caller can restore it; an empty one stands for the
  // stderr sink.
  return std::exchange(s.handler, std::move(handler));
}

void Log::SetStackTraceProvider(StackTraceProvider provider) {
  LogState* state = State();
  if (!state) return;
  auto& s = *state;
  std::lock_guard lock(s.mutex);
  s.traces = std::move(provider);
}

void Log::StderrSink(const std::string& message, const std::string& trace, LogType type) {
  // Worked out once per process, at the first line written here; later changes to NO_COLOR or to
  // stderr have no effect.
  static const bool coloured = [] {
    const char* noColor = std::getenv("NO_COLOR");
    return isatty(STDERR_FILENO) != 0 && (!noColor || !*noColor);
  }();
  const char* colour = "";
  switch (type) {
    case LogType::Error:
    case LogType::Assert:
    case LogType::Exception:
      colour = "\x1b[31m";
      break;
    case LogType::Warning:
      colour = "\x1b[33m";
      break;
    case LogType::Log:
    case LogType::Debug:
      break;
  }
  // Built whole and written with one call, so that lines from threads that share no game, and so
  // no lock, do not interleave.
  std::string line;
  if (coloured && *colour) line += colour;
  line += "[";
  line += LogTypeName(type);
  line += "] ";
  line += message;
  if (!trace.empty()) {
    line += "\n";
    line += trace;
  }
  if (coloured && *colour) line += "\x1b[0m";
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Lives on the heap because the listener keeps a pointer to it. It has its own mutex, as lines may
// arrive on one thread while another reads them.
struct LogCapture::Impl {
  mutable std::mutex mutex;
  std::vector<Line> lines;
  int listener = 0;
  bool silenced = false;
  Log::Handler previous;
};

LogCapture::LogCapture(bool silence) : impl_(new Impl) {
  impl_->listener =
      Log::AddListener([impl = impl_](const std::string& m, const std::string&, LogType t) {
        std::lock_guard lock(impl->mutex);
        impl->lines.push_back({t, m});
      });
  // Silencing replaces only the handler: other listeners still get the lines. Lines below the
  // game's level are not captured in either case.
  if (silence) {
    impl_->silenced = true;
    impl_->previous = Log::SetHandler(&Log::Silent);
  }
}

// The listener goes first, so that no delivery can touch Impl once it is deleted. Nested silencing
// captures must end in reverse order, or the wrong handler is left in place.
LogCapture::~LogCapture() {
  Log::RemoveListener(impl_->listener);
  if (impl_->silenced) Log::SetHandler(std::move(impl_->previous));
  delete impl_;
}

// Returns a copy, which later lines do not change.
std::vector<LogCapture::Line> LogCapture::Lines() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->lines;
}

// An empty fragment matches any line, so the result is then false only if nothing was captured.
bool LogCapture::Contains(std::string_view fragment) const {
  std::lock_guard lock(impl_->mutex);
  return std::any_of(impl_->lines.begin(), impl_->lines.end(),
                     [&](const Line& l) { return l.message.find(fragment) != std::string::npos; });
}

bool LogCapture::Contains(LogType type, std::string_view fragment) const {
  std::lock_guard lock(impl_->mutex);
  return std::any_of(impl_->lines.begin(), impl_->lines.end(), [&](const Line& l) {
    return l.type == type && l.message.find(fragment) != std::string::npos;
  });
}

size_t LogCapture::Count(LogType type) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<size_t>(std::count_if(impl_->lines.begin(), impl_->lines.end(),
                                           [&](const Line& l) { return l.type == type; }));
}

// The listener stays registered, so capturing goes on from an empty list.
void LogCapture::Clear() {
  std::lock_guard lock(impl_->mutex);
  impl_->lines.clear();
}

}  // namespace engine
