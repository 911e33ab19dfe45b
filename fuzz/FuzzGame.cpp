// Every fuzz target runs its inputs in one game that lives for the whole process, as the state
// the targets reach (the log, settings, the engine's tables) did before there were games. A
// target that wants a fresh game per input makes one inside it (the script API target does).
// It is never ended: libFuzzer leaves by exit(), and the game's pieces would otherwise end
// during static destruction, after the statics they use.
#include "engine/core/GameContext.h"

namespace {
engine::GameContext* const gFuzzGame = new engine::GameContext();
}  // namespace
