/*
 * Answers time queries from the current world's TimeState, which Player::Step updates once at the
 * start of a frame; realtimeSinceStartup instead reads the player's clock at the moment of the
 * call.
 */
#include "engine/player/Time.h"

#include "engine/player/Player.h"
#include "engine/scene/World.h"

namespace engine {
namespace {
const TimeState& T() {
  // Default values stand in when no world is current.
  static const TimeState none;
  World* w = World::Current();
  return w ? w->Time() : none;
}
}  // namespace

double Time::time() { return T().time; }
double Time::deltaTime() { return T().inFixedStep ? T().fixedDeltaTime : T().deltaTime; }
double Time::unscaledTime() { return T().unscaledTime; }
double Time::unscaledDeltaTime() { return T().unscaledDeltaTime; }
double Time::realtimeSinceStartup() {
  Player* p = Player::Current();
  return p ? p->GetClock().Now() : T().realtime;
}
double Time::fixedDeltaTime() { return T().fixedDeltaTime; }
double Time::fixedTime() { return T().fixedTime; }
int64_t Time::frameCount() { return T().frameCount; }
double Time::timeScale() { return T().timeScale; }
void Time::SetTimeScale(double scale) {
  // Negative scales become 0. Step has already computed this frame's deltaTime, so a new scale
  // shows in it from the next frame.
  if (World* w = World::Current()) w->Time().timeScale = scale < 0 ? 0 : scale;
}

}  // namespace engine
