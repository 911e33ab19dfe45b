// Animation clips and the component that plays them.
//
// A clip here is a length, a wrap mode and a list of events; no property curves are sampled
// (nothing downstream renders poses). Playing advances the clip on game time in the player's
// Update; each event whose time is passed calls the named message on the object's components
// (SendMessage, with the event's argument), the way templates chain list animations. A clip
// that does not loop stops at its end, after its last events.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/Object.h"
#include "engine/scene/Component.h"
#include "engine/scene/Messages.h"

namespace engine {

enum class WrapMode : int { Default = 0, Once = 1, Loop = 2, ClampForever = 8 };

struct AnimationEvent {
  float time = 0;
  std::string functionName;
  MessageArg argument;
};

class AnimationClip : public Object {
  KEEL_OBJECT(AnimationClip, Object)

 public:
  // Negative lengths are an ArgumentOutOfRangeError.
  AnimationClip(std::string name, float length, WrapMode wrapMode = WrapMode::Once);
  // The clip document: {"length": 1.5, "wrapMode": "Loop", "events": [{"time": 1,
  // "function": "Show", "argument": 3}]}. Null, with a logged error naming `name`, when the
  // text is not of that shape.
  static std::shared_ptr<AnimationClip> FromText(const std::string& name, const std::string& text);

  float Length() const { return length_; }
  WrapMode GetWrapMode() const { return wrapMode_; }
  void SetWrapMode(WrapMode mode) { wrapMode_ = mode; }
  // Kept in time order.
  void AddEvent(AnimationEvent e);
  const std::vector<AnimationEvent>& Events() const { return events_; }

 private:
  float length_;
  WrapMode wrapMode_;
  std::vector<AnimationEvent> events_;
};

class Animation : public Component {
  KEEL_OBJECT(Animation, Component)

 public:
  std::shared_ptr<AnimationClip> clip;  // the default clip
  std::vector<std::shared_ptr<AnimationClip>> clips;
  bool playAutomatically = true;
  WrapMode wrapMode = WrapMode::Default;  // Default: each clip's own

  // Plays the default clip from its start; false when there is none.
  bool Play();
  // Plays the clip of that name (among clips and the default clip); false when unknown.
  bool Play(const std::string& name);
  void Stop();
  bool IsPlaying() const { return playing_ != nullptr; }
  bool IsPlaying(const std::string& name) const;
  // The clip of that name, or null.
  std::shared_ptr<AnimationClip> GetClip(const std::string& name) const;
  void AddClip(std::shared_ptr<AnimationClip> c);
  // Seconds into the clip that plays (0 when none).
  float PlayTime() const { return time_; }
  const std::shared_ptr<AnimationClip>& PlayingClip() const { return playing_; }

  void OnEnable() override;
  void OnDisable() override { Stop(); }
  void Update() override;

 private:
  void Fire(float from, float to, bool includeFrom);
  std::shared_ptr<AnimationClip> playing_;
  float time_ = 0;
  bool fresh_ = false;  // events at the clip's very start are still due
};

}  // namespace engine
