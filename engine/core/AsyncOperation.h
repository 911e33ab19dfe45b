// Something that finishes later: a web request, an async bundle open or asset load. Frame
// tasks wait on it with `co_await op` (a std::shared_ptr to it) and resume in the first
// frame after the one in which it was seen done. Poll it only on the main thread.
#pragma once

namespace engine {

class AsyncOperation {
 public:
  virtual ~AsyncOperation() = default;
  virtual bool IsDone() const = 0;
  // 0..1; the default knows only "not yet" and "done".
  virtual float Progress() const { return IsDone() ? 1.0f : 0.0f; }
};

}  // namespace engine
