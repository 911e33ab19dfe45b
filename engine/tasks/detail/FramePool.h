// Where the coroutine frames of frame tasks live. The task slot resumes every waiting task each
// frame, one frame after the other; taken from the general heap, those frames lie scattered
// between everything else a start allocates (the task's shared state, the host's list), and
// the walk waits on memory at every step. The pool carves frames one after another from blocks
// of a few kilobytes, so the tasks a game starts together lie together, in start order, as the
// queue that walks them.
//
// A frame carries no header: its block is found from its address (blocks are aligned to their
// size), so the frames lie back to back, and a frame that fits one cache line is never split
// over two (a small task's frame is one line, which the walk touches once). Whether a frame is
// pooled is decided by its size alone, which its end is told again: a frame too large for a
// block comes from the heap.
//
// One pool per world, carved only on its game's main thread; a frame made elsewhere, or without
// a world, is carved from a pool of the thread that makes it. A block lives while it holds a
// live frame or is the one its pool is carving from, so a frame may outlive its pool and end on
// any thread. Space is not reused frame by frame: a block is carved again from its start once
// all of its frames have ended, or freed once it is no longer carved from. Under the address
// sanitizer free space stays poisoned, so a frame used after its end is still reported.
#pragma once

#include <cstddef>

namespace engine::detail {

class FramePool {
 public:
  FramePool() = default;
  ~FramePool();
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  // A frame of `size` bytes, from the pool of the current world when on its main thread.
  static void* Allocate(std::size_t size);
  // `size` as it was allocated.
  static void Free(void* frame, std::size_t size) noexcept;

  static constexpr std::size_t kBlockBytes = 8192;
  // Larger frames come from the heap.
  static constexpr std::size_t kLargestPooled = kBlockBytes / 4;
  static constexpr std::size_t kLineBytes = 64;

 private:
  struct Block;
  void* Carve(std::size_t bytes);
  static void Release(Block* block) noexcept;

  Block* current_ = nullptr;
};

}  // namespace engine::detail
