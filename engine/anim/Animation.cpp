/*
 * Plays clips that consist of a length and timed events. Play sets the current clip and rewinds
 * it; Update then advances the time by the frame's delta and has Fire send the events passed on
 * the way. Since an event's receiver may stop or change the playback, the code checks the current
 * clip again after sending.
 */
#include "engine/anim/Animation.h"

#include <algorithm>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/player/Time.h"
#include "engine/scene/SceneObject.h"

namespace engine {

AnimationClip::AnimationClip(std::string name, float length, WrapMode wrapMode)
    : Object(std::move(name)), length_(length), wrapMode_(wrapMode) {
  // Written as a negation so that NaN is refused as well.
  if (!(length >= 0))
    throw ArgumentOutOfRangeError("An animation clip's length cannot be negative.");
}

void AnimationClip::AddEvent(AnimationEvent e) {
  // upper_bound places a new event after those with the same time, so equal times keep the order
  // they were added in.
  auto it = std::upper_bound(events_.begin(), events_.end(), e.time,
                             [](float t, const AnimationEvent& x) { return t < x.time; });
  events_.insert(it, std::move(e));
}

// Entries in `clips` win over the default clip when names are equal; destroyed clips are skipped.
std::shared_ptr<AnimationClip> Animation::GetClip(const std::string& name) const {
  for (auto& c : clips) {
    if (Alive(c) && c->Name() == name) return c;
  }
  if (Alive(clip) && clip->Name() == name) return clip;
  return nullptr;
}

void Animation::AddClip(std::shared_ptr<AnimationClip> c) {
  if (!Alive(c)) return;
  if (std::find(clips.begin(), clips.end(), c) == clips.end()) clips.push_back(std::move(c));
}

bool Animation::Play() {
  if (!Alive(clip)) return false;
  playing_ = clip;
  time_ = 0;
  fresh_ = true;
  return true;
}

bool Animation::Play(const std::string& name) {
  auto c = GetClip(name);
  if (!c) return false;
  playing_ = std::move(c);
  time_ = 0;
  fresh_ = true;
  return true;
}

void Animation::Stop() {
  playing_.reset();
  time_ = 0;
  fresh_ = false;
}

bool Animation::IsPlaying(const std::string& name) const {
  return playing_ && playing_->Name() == name;
}

void Animation::OnEnable() {
  if (playAutomatically) Play();
}

// Sends the events after `from` up to and including `to`. `includeFrom` also admits those exactly
// at `from`, which matters at a clip's start, where an event at time 0 would otherwise be missed.
void Animation::Fire(float from, float to, bool includeFrom) {
  // Copy the clip: an event may stop or replace it.
  auto c = playing_;
  for (const auto& e : c->Events()) {
    const bool due = includeFrom ? e.time >= from && e.time <= to : e.time > from && e.time <= to;
    if (!due) continue;
    SendMessage(GetSceneObject(), e.functionName, e.argument);
    if (playing_ != c || !IsActiveAndEnabled()) return;
  }
}

void Animation::Update() {
  if (!playing_) return;
  if (!Alive(playing_)) {
    Stop();
    return;
  }
  const float length = playing_->Length();
  const WrapMode mode = wrapMode == WrapMode::Default ? playing_->GetWrapMode() : wrapMode;
  const float from = time_;
  const bool includeFrom = fresh_;
  fresh_ = false;
  time_ += static_cast<float>(Time::deltaTime());
  auto c = playing_;
  if (mode == WrapMode::Loop && length > 0) {
    float start = from;
    bool include = includeFrom;
    // One long frame can cover several rounds. With length 1, time 0.9 and a delta of 1.3, the
    // passes run from 0.9 to 1, 0 to 1 and 0 to 0.2.
    while (time_ >= length && playing_ == c) {
      Fire(start, length, include);
      time_ -= length;
      start = 0;
      include = true;
    }
    if (playing_ == c) Fire(start, time_, include);
    return;
  }
  if (time_ >= length) {
    Fire(from, length, includeFrom);
    if (playing_ != c) return;
    if (mode == WrapMode::ClampForever) {
      time_ = length;
    } else {
      Stop();
    }
    return;
  }
  Fire(from, time_, includeFrom);
}

}  // namespace engine
