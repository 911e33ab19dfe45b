/*
 * Keeps the start from source in a slot of the current game, so one game's setting does not reach
 * another's.
 */
#include "hotfix/SourceStart.h"

#include <optional>
#include <utility>

#include "engine/core/GameContext.h"

namespace hotfix {
namespace {

struct SourceStartSlot {
  std::optional<SourceStart> start;
};

}  // namespace

void SetSourceStart(SourceStart start) {
  engine::GameSlot<SourceStartSlot>().start = std::move(start);
}

const SourceStart* FindSourceStart() {
  const SourceStartSlot* slot = engine::FindGameSlot<SourceStartSlot>();
  // Points into the slot, so a later SetSourceStart overwrites what the caller holds.
  return slot && slot->start ? &*slot->start : nullptr;
}

}  // namespace hotfix
