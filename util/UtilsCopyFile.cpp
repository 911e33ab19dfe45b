// The copy frame task of Utils. Reading goes through a web request because a file inside
// the application package (an APK on the phone, a zip here) has no ordinary path.
#include <memory>
#include <string>

#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/io/AtomicFile.h"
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

  try {
    engine::io::WriteFileAtomically(dst, main->Bytes(), {.makeFolders = true});
    if (manifest) {
      engine::io::WriteFileAtomically(dst + ".manifest", manifest->Bytes(), {.makeFolders = true});
    }
  } catch (const engine::io::FileWriteError& e) {
    engine::Log::Error(std::string("CopyFile: ") + e.what());
  }
}
