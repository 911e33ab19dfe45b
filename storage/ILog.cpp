/*
 * Hands each message on unchanged to the engine log; Log goes out as Info.
 */
#include "storage/ILog.h"

#include "engine/core/Log.h"

namespace storage {

void ILog::Log(std::string_view message) {
  engine::Log::Info(message);
}

void ILog::Warning(std::string_view message) {
  engine::Log::Warning(message);
}

void ILog::Error(std::string_view message) {
  engine::Log::Error(message);
}

}  // namespace storage
