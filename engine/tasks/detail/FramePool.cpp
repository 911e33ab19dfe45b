#include "engine/tasks/detail/FramePool.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <thread>

#include "engine/core/GameContext.h"
#include "engine/scene/World.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KEEL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KEEL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KEEL_POISON(p, n) ((void)(p), (void)(n))
#define KEEL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace engine::detail {

// The block's bookkeeping sits in its first line; frames are carved from the second on.
struct alignas(FramePool::kBlockBytes) FramePool::Block {
  std::atomic<std::size_t> refs{1};  // live frames, and one for the pool carving from it
  std::size_t used = kLineBytes;     // where the next frame goes, from the block's start
  alignas(kLineBytes) std::byte frames[kBlockBytes - kLineBytes];
  std::byte* Data() { return reinterpret_cast<std::byte*>(this); }
};

namespace {

constexpr std::size_t RoundUp(std::size_t n, std::size_t a) {
  return (n + a - 1) / a * a;
}
// As aligned as operator new would be.
constexpr std::size_t FrameBytes(std::size_t size) {
  return RoundUp(size, __STDCPP_DEFAULT_NEW_ALIGNMENT__);
}

// A thread's own pool, for frames made where no world's pool may be used.
FramePool& ThreadPool() {
  thread_local FramePool pool;
  return pool;
}

}  // namespace

FramePool::~FramePool() {
  if (current_) Release(current_);
}

void* FramePool::Allocate(std::size_t size) {
  const std::size_t bytes = FrameBytes(size);
  if (bytes > kLargestPooled) return ::operator new(size);
  FramePool* pool = nullptr;
  // The thread is checked first: the current world is the main thread's to read.
  GameContext* game = GameContext::CurrentOrNull();
  if (game && game->MainThread() == std::this_thread::get_id()) {
    if (World* world = World::Current()) pool = &world->Tasks().Frames();
  }
  return (pool ? *pool : ThreadPool()).Carve(bytes);
}

void* FramePool::Carve(std::size_t bytes) {
  static_assert(sizeof(Block) == kBlockBytes && offsetof(Block, frames) == kLineBytes);
  if (current_) {
    std::size_t at = current_->used;
    // A frame that fits one line is kept within one.
    if (bytes <= kLineBytes && at / kLineBytes != (at + bytes - 1) / kLineBytes) {
      at = RoundUp(at, kLineBytes);
    }
    if (at + bytes <= kBlockBytes) {
      current_->used = at;
    } else if (current_->refs.load(std::memory_order_acquire) == 1) {
      current_->used = kLineBytes;  // every frame carved from it has ended
    } else {
      Release(current_);
      current_ = nullptr;
    }
  }
  if (!current_) {
    current_ = new Block;
    KEEL_POISON(current_->Data() + kLineBytes, kBlockBytes - kLineBytes);
  }
  std::byte* frame = current_->Data() + current_->used;
  current_->used += bytes;
  current_->refs.fetch_add(1, std::memory_order_relaxed);
  KEEL_UNPOISON(frame, bytes);
  return frame;
}

void FramePool::Free(void* frame, std::size_t size) noexcept {
  const std::size_t bytes = FrameBytes(size);
  if (bytes > kLargestPooled) {
    // The unsized form: every compiler has it (clang leaves sized deallocation off by default).
    ::operator delete(frame);
    return;
  }
  const auto addr = reinterpret_cast<std::uintptr_t>(frame);
  auto* block = reinterpret_cast<Block*>(addr & ~std::uintptr_t{kBlockBytes - 1});
  KEEL_POISON(frame, bytes);
  Release(block);
}

void FramePool::Release(Block* block) noexcept {
  if (block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block;
}

}  // namespace engine::detail
