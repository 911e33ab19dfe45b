// The host's own logging facade, which every subsystem and the scripts call. It forwards to
// the engine log (Log, Warning, Error), so what the host sends here reaches the log file copy,
// the on-screen console and the terminal like every other engine line.
#pragma once

#include <string_view>

namespace storage {

class ILog {
 public:
  static void Log(std::string_view message);
  static void Warning(std::string_view message);
  static void Error(std::string_view message);
};

}  // namespace storage
