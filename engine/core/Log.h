// The engine log. Every line goes to the listeners (additive, e.g. the log file copy and the
// on-screen console) and then to the one handler (by default the stderr sink). Safe to call
// from any thread; listeners and the handler run on the calling thread, one line at a time.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

enum class LogType : int { Error = 0, Assert = 1, Warning = 2, Log = 3, Exception = 4 };

const char* LogTypeName(LogType type);

class Log {
 public:
  // (message, stack trace, type). The stack trace is empty unless the line came from a script.
  using Listener = std::function<void(const std::string&, const std::string&, LogType)>;
  using Handler = Listener;
  // Returns the script stack trace of the current call, or "" outside scripts.
  using StackTraceProvider = std::function<std::string()>;

  static void Info(std::string_view message);
  static void Warning(std::string_view message);
  static void Error(std::string_view message);
  static void Exception(std::string_view message);
  static void Assert(std::string_view message);
  // Inside a catch block: logs the exception being handled as an Exception line, its what()
  // text, or `unknown` for a thrown value that is no std::exception.
  static void CaughtException(std::string_view unknown);
  static void Write(LogType type, std::string_view message);
  // For lines whose stack trace the caller already has (a Lua error with its traceback).
  static void WriteWithTrace(LogType type, std::string_view message, std::string_view trace);

  static int AddListener(Listener listener);
  static void RemoveListener(int id);

  // Replaces the handler; nullptr restores the stderr sink. Returns the previous one.
  static Handler SetHandler(Handler handler);
  static void SetStackTraceProvider(StackTraceProvider provider);

  // The default handler: one line per entry on stderr, coloured by type when stderr is a tty.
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
