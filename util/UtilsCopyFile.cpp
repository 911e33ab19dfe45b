// The copy frame task of Utils. Reading goes through a web request because a file inside
// the application package (an APK on the phone, a zip here) has no ordinary path.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/io/WebRequest.h"
#include "engine/tasks/FrameTask.h"
#include "util/Utils.h"

// The copy the game asked for last: what the next CopyFile task copies. (Named, not file-local:
// the copy task's frame refers to it.)
namespace util::detail {
struct CopyState {
  std::string _path2Copy;
  std::string _path2Paste;
  bool _copyWithManifest = false;
};
}  // namespace util::detail

namespace {

using util::detail::CopyState;

// Writes `bytes` to a fresh temporary file beside `path` and renames it over `path`. On any
// failure the temporary file is removed, the target is untouched, and the reason returned.
std::string WriteReplacing(const std::string& path, const std::string& bytes) {
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  // A name of our own (O_EXCL) that no other copy uses; created with the usual permissions.
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = path + ".copy-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::strerror(errno);
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::string(std::strerror(err));
  };
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::strerror(err);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::strerror(err);
  }
  return "";
}

bool Succeeded(const engine::WebRequest& request) {
  return request.GetResult() == engine::WebRequest::Result::Success;
}

void LogReadFailure(const engine::WebRequest& request) {
  engine::Log::Error("CopyFile: cannot read " + request.Url() + ": " + request.Error());
}

}  // namespace

void Utils::SetCopyState(std::string src, std::string dst, bool withManifest) {
  CopyState& state = engine::GameSlot<CopyState>();
  state._path2Copy = std::move(src);
  state._path2Paste = std::move(dst);
  state._copyWithManifest = withManifest;
}

engine::FrameTask Utils::CopyFile() {
  const CopyState& state = engine::GameSlot<CopyState>();
  const std::string src = state._path2Copy;
  const std::string dst = state._path2Paste;
  const bool withManifest = state._copyWithManifest;
  if (src.empty() || dst.empty()) co_return;

  auto main = engine::WebRequest::Get(src)->Send();
  co_await main;
  if (!Succeeded(*main)) {
    LogReadFailure(*main);
    co_return;
  }
  std::shared_ptr<engine::WebRequest> manifest;
  if (withManifest) {
    manifest = engine::WebRequest::Get(src + ".manifest")->Send();
    co_await manifest;
    if (!Succeeded(*manifest)) {
      LogReadFailure(*manifest);
      co_return;
    }
  }

  if (std::string why = WriteReplacing(dst, main->Bytes()); !why.empty()) {
    engine::Log::Error("CopyFile: cannot write " + dst + ": " + why);
    co_return;
  }
  if (manifest) {
    const std::string manifestPath = dst + ".manifest";
    if (std::string why = WriteReplacing(manifestPath, manifest->Bytes()); !why.empty()) {
      engine::Log::Error("CopyFile: cannot write " + manifestPath + ": " + why);
    }
  }
}
