// A copy of the engine log in a text file per start: persistent data path + "/Log/" +
// "debug_log[yyyy-MM-dd_HH-mm].txt" (the local time when the component is enabled).
//
// The file starts with the header line, then each engine line's message and, for errors and
// exceptions, its stack trace, each followed by "\n", UTF-8, written and flushed one line at a
// time. A second start within the same minute finds the same name: the file is kept and the
// new header and lines follow the old ones.
//
// Enabling makes this component the engine log's one replaceable handler; the handler it
// replaced (the terminal sink, say) still gets every line after the file has it, so a copy to
// a file never silences the terminal. A later handler replaces this one; disabling puts back
// the one it replaced if this one is still in place. Destroying closes the file. Lines may
// come from any thread: the file is written under a lock.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "engine/core/Log.h"
#include "engine/scene/Component.h"

namespace storage {

class LogManager : public engine::Component {
  KEEL_OBJECT(LogManager, engine::Component)

 public:
  struct FileStream;

  ~LogManager() override;

  int32_t debugLevel = 1;  // kept for scenes that set it; the copy writes every line

  // The file of the latest enable ("" before the first).
  std::string FilePath() const;
  bool IsOpen() const;

  // "debug_log[2024-03-09_21-07].txt" for that local time.
  static std::string FileNameFor(std::time_t when);
  static constexpr const char* kHeader =
      "===================================start game=============================\n";

  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  void Unregister();

  std::shared_ptr<FileStream> fileStream;
  engine::Log::Handler previous_;
  bool registered_ = false;
};

}  // namespace storage
