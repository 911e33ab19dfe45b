#include "storage/LogManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "engine/core/Errors.h"
#include "engine/io/Application.h"

namespace storage {

struct LogManager::FileStream {
  std::mutex mutex;
  std::string path;
  int fd = -1;

  ~FileStream() { Close(); }

  // Text and "\n" at the end of the file. A failing write is dropped: the log has no one to
  // report to but itself.
  void WriteLine(const std::string& text) {
    std::string line = text;
    line.push_back('\n');
    std::lock_guard lock(mutex);
    if (fd < 0) return;
    size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  void Close() {
    std::lock_guard lock(mutex);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
      fd = -1;
    }
  }
};

namespace {

// The handler this component installs; its type tells our own handlers from anyone else's.
struct CopyHandler {
  std::shared_ptr<LogManager::FileStream> stream;
  engine::Log::Handler next;  // the handler it replaced (never another copy handler)
  const LogManager* owner;

  void operator()(const std::string& message, const std::string& trace,
                  engine::LogType type) const {
    stream->WriteLine(message);
    if (type == engine::LogType::Error || type == engine::LogType::Exception) {
      stream->WriteLine(trace);
    }
    if (next) {
      next(message, trace, type);
    } else {
      engine::Log::StderrSink(message, trace, type);
    }
  }
};

}  // namespace

LogManager::~LogManager() = default;

std::string LogManager::FileNameFor(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M", &local);
  return std::string("debug_log[") + buf + "].txt";
}

std::string LogManager::FilePath() const {
  if (!fileStream) return "";
  std::lock_guard lock(fileStream->mutex);
  return fileStream->path;
}

bool LogManager::IsOpen() const {
  if (!fileStream) return false;
  std::lock_guard lock(fileStream->mutex);
  return fileStream->fd >= 0;
}

void LogManager::OnEnable() {
  namespace fs = std::filesystem;
  const std::string folder = engine::Application::PersistentDataPath() + "/Log/";
  const std::string path = folder + FileNameFor(std::time(nullptr));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw engine::IoError("cannot create the folder " + folder + ": " + ec.message());
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw engine::IoError("cannot open " + path + ": " + std::strerror(errno));

  if (fileStream) fileStream->Close();  // a second enable: the earlier file is done with
  fileStream = std::make_shared<FileStream>();
  fileStream->path = path;
  fileStream->fd = fd;
  fileStream->WriteLine(std::string(kHeader, std::strlen(kHeader) - 1));

  Unregister();
  CopyHandler handler{fileStream, nullptr, this};
  // The handler in place may be another copy: this one replaces it rather than chaining it.
  handler.next = engine::Log::SetHandler(nullptr);
  if (const auto* other = handler.next.target<CopyHandler>()) handler.next = other->next;
  previous_ = handler.next;
  engine::Log::SetHandler(std::move(handler));
  registered_ = true;
}

void LogManager::Unregister() {
  if (!registered_) return;
  registered_ = false;
  engine::Log::Handler current = engine::Log::SetHandler(previous_);
  const auto* ours = current.target<CopyHandler>();
  if (!ours || ours->owner != this) engine::Log::SetHandler(std::move(current));  // not ours
  previous_ = nullptr;
}

void LogManager::OnDisable() {
  Unregister();
}

void LogManager::OnDestroy() {
  Unregister();
  if (fileStream) fileStream->Close();
}

}  // namespace storage
