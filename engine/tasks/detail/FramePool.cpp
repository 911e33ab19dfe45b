#include "engine/tasks/detail/FramePool.h"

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

struct FramePool::Block {
  std::atomic<std::size_t> refs{1};  // live frames, and one for the pool carving from it
  std::size_t used = 0;
  alignas(__STDCPP_DEFAULT_NEW_ALIGNMENT__) std::byte data[kBlockBytes];
};

namespace {

// Before every frame: its block, or null for a frame from the heap. Its size keeps the frame
// as aligned as operator new would.
struct alignas(__STDCPP_DEFAULT_NEW_ALIGNMENT__) FrameHeader {
  void* block;
};

constexpr std::size_t RoundUp(std::size_t n) {
  constexpr std::size_t a = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
  return (n + a - 1) / a * a;
}

}  // namespace

FramePool::~FramePool() {
  if (current_) Release(current_);
}

void* FramePool::Allocate(std::size_t size) {
  const std::size_t bytes = sizeof(FrameHeader) + RoundUp(size);
  FramePool* pool = nullptr;
  // The thread is checked first: the current world is the main thread's to read.
  GameContext* game = GameContext::CurrentOrNull();
  if (game && game->MainThread() == std::this_thread::get_id() && bytes <= kBlockBytes / 4) {
    if (World* world = World::Current()) pool = &world->Tasks().Frames();
  }
  if (pool) return pool->Carve(bytes);
  auto* h = static_cast<FrameHeader*>(::operator new(bytes));
  h->block = nullptr;
  return h + 1;
}

void* FramePool::Carve(std::size_t bytes) {
  if (current_ && current_->used + bytes > kBlockBytes) {
    if (current_->refs.load(std::memory_order_acquire) == 1) {
      current_->used = 0;  // every frame carved from it has ended
    } else {
      Release(current_);
      current_ = nullptr;
    }
  }
  if (!current_) {
    current_ = new Block;
    KEEL_POISON(current_->data, kBlockBytes);
  }
  std::byte* at = current_->data + current_->used;
  current_->used += bytes;
  current_->refs.fetch_add(1, std::memory_order_relaxed);
  KEEL_UNPOISON(at, bytes);
  auto* h = reinterpret_cast<FrameHeader*>(at);
  h->block = current_;
  return h + 1;
}

void FramePool::Free(void* frame, std::size_t size) noexcept {
  FrameHeader* h = static_cast<FrameHeader*>(frame) - 1;
  auto* block = static_cast<Block*>(h->block);
  if (!block) {
    ::operator delete(h, sizeof(FrameHeader) + RoundUp(size));
    return;
  }
  KEEL_POISON(h, sizeof(FrameHeader) + RoundUp(size));
  Release(block);
}

void FramePool::Release(Block* block) noexcept {
  if (block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block;
}

}  // namespace engine::detail
