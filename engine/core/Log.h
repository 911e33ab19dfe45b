// The engine log. Every line goes to the listeners (additive, e.g. the log file copy and the
// on-screen console) and then to the one handler (by default the stderr sink). Safe to call
// from any thread; listeners and the handler run on the calling thread, one line at a time.
//
// A game's log has a level: lines below it reach neither the listeners nor the handler. A new
// game lets everything through (tests see every line); `keel` sets the level from its setting.
// Debug lines are what a game may well do without (a script global it does not define); the
// level lets a developer quieten them without losing the lines that say what the game does.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

enum class LogType : int { Error = 0, Assert = 1, Warning = 2, Log = 3, Exception = 4, Debug = 5 };

const char* LogTypeName(LogType type);

// Severities, lowest first; errors, asserts and exceptions are all of the level Error.
enum class LogLevel : int { Debug = 0, Info = 1, Warning = 2, Error = 3 };
LogLevel LevelOf(LogType type);
// "debug", "info", "warning", "error" (letter case ignored); nullopt for anything else.
std::optional<LogLevel> ParseLogLevel(std::string_view name);

class Log {
 public:
  // (message, stack trace, type). The stack trace is empty unless the line came from a script.
  using Listener = std::function<void(const std::string&, const std::string&, LogType)>;
  using Handler = Listener;
  // Returns the script stack trace of the current call, or "" outside scripts.
  using StackTraceProvider = std::function<std::string()>;

  static void Debug(std::string_view message);
  static void Info(std::string_view message);
  static void Warning(std::string_view message);
  static void Error(std::string_view message);
  static void Exception(std::string_view message);
  static void Assert(std::string_view message);
  static void Write(LogType type, std::string_view message);
  // For lines whose stack trace the caller already has (a Lua error with its traceback).
  static void WriteWithTrace(LogType type, std::string_view message, std::string_view trace);

  // The current game's level (LogLevel::Debug, everything, until set).
  static void SetLevel(LogLevel level);
  static LogLevel Level();

  static int AddListener(Listener listener);
  static void RemoveListener(int id);

  // Replaces the handler; nullptr restores the stderr sink. Returns the previous one.
  static Handler SetHandler(Handler handler);
  static void SetStackTraceProvider(StackTraceProvider provider);

  // The default handler: one line per entry on stderr, coloured by type when stderr is a
  // terminal and the environment has no NO_COLOR (or an empty one).
  static void StderrSink(const std::string& message, const std::string& trace, LogType type);
  // A handler that drops everything (tests that expect noisy errors).
  static void Silent(const std::string&, const std::string&, LogType) {}
};

// Captures every line while alive (tests). Lines are kept in order with their types.
class LogCapture {
 public:
  struct Line {
    LogType type;
    std::string message;
  };
  explicit LogCapture(bool silence = true);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> Lines() const;
  bool Contains(std::string_view fragment) const;
  bool Contains(LogType type, std::string_view fragment) const;
  size_t Count(LogType type) const;
  void Clear();

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace engine
