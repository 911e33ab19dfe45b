/*
 * Tracks which named animation plays on each numbered track and how far it has come. Awake fills
 * track 0 from the starting settings, and Update passes the scaled frame time to the state unless
 * frozen. The state looks names up in the graphic's own list through a pointer, so that list must
 * outlive it.
 */
#include "engine/anim/SkeletalGraphic.h"

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/player/Time.h"

namespace engine {

// Each call makes a new entry, so setting the same animation again restarts it from 0. An entry
// still held by a caller after being replaced no longer advances. The duration is copied here, so
// later edits of the list don't reach a playing entry.
std::shared_ptr<TrackEntry> SkeletalAnimationState::SetAnimation(int trackIndex,
                                                                 const std::string& name,
                                                                 bool loop) {
  if (trackIndex < 0) throw ArgumentOutOfRangeError("Track index cannot be negative.");
  const SkeletalAnimationInfo* info = nullptr;
  for (const auto& a : *animations_) {
    if (a.name == name) {
      info = &a;
      break;
    }
  }
  if (!info) {
    Log::Error("Animation not found: " + name);
    return nullptr;
  }
  auto e = std::make_shared<TrackEntry>();
  e->trackIndex = trackIndex;
  e->animationName = name;
  e->loop = loop;
  e->duration = info->duration;
  tracks_[trackIndex] = e;
  return e;
}

std::shared_ptr<TrackEntry> SkeletalAnimationState::GetCurrent(int trackIndex) const {
  auto it = tracks_.find(trackIndex);
  return it == tracks_.end() ? nullptr : it->second;
}

void SkeletalAnimationState::ClearTrack(int trackIndex) {
  tracks_.erase(trackIndex);
}
void SkeletalAnimationState::ClearTracks() {
  tracks_.clear();
}

// Ended entries are collected first and reported after the loop, because a handler may set or
// clear tracks, which would change the map while it is walked.
void SkeletalAnimationState::Update(float dt) {
  std::vector<std::shared_ptr<TrackEntry>> done;
  for (auto& [index, e] : tracks_) {
    const float before = e->trackTime;
    e->trackTime += dt;
    if (e->duration <= 0) {
      // An entry without length is reported on the step that starts at time 0. Skipping the rest
      // also avoids dividing by its duration.
      if (before == 0 && !e->loop) done.push_back(e);
      continue;
    }
    if (e->loop) {
      // Compares whole loops before and after: with duration 2, going from 1.9 to 2.1 turns 0 into
      // 1. A step from 1.9 to 6.1 still raises a single event.
      if (static_cast<int>(e->trackTime / e->duration) > static_cast<int>(before / e->duration))
        done.push_back(e);
    } else if (before < e->duration && e->trackTime >= e->duration) {
      done.push_back(e);
    }
  }
  for (auto& e : done) complete.Invoke(e);
}

bool SkeletalGraphic::HasAnimation(const std::string& name) const {
  for (const auto& a : animations) {
    if (a.name == name) return true;
  }
  return false;
}

void SkeletalGraphic::Awake() {
  if (!startingAnimation.empty()) state_.SetAnimation(0, startingAnimation, startingLoop);
}

void SkeletalGraphic::Update() {
  if (!freeze) state_.Update(static_cast<float>(Time::deltaTime()) * timeScale);
}

}  // namespace engine
