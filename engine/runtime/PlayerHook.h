// Per-player steps that engine services install on their own, the first time they are used.
//
// Input, UI event dispatch and tweens need a step in every frame of whichever player is
// running, without the composition root having to remember them. EnsurePlayerStep installs
// `fn` on the current player once per `key`; when that player goes away its step list is
// destroyed, which forgets the installation, so a later player (even one at the same address)
// gets the step again on first use.
#pragma once

#include <functional>

#include "engine/player/Player.h"

namespace engine {

enum class HookResult { NoPlayer, Present, Installed };

// Installs `fn` as a step of the current player unless one for `key` is there already.
HookResult EnsurePlayerStep(const void* key, PlayerStep step, std::function<void()> fn);

}  // namespace engine
