// The skeletal animation graphic of the UI: a graphic whose skeleton plays named animations on
// numbered tracks. No bones are posed here; what is kept is what plays: per track the
// animation's name, whether it loops, and how far it is, advanced by the graphic's Update.
// The skeleton's animations (name and duration) are data of the graphic, set on the template.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/ui/Graphic.h"
#include "engine/ui/UiEvent.h"

namespace engine {

struct SkeletalAnimationInfo {
  std::string name;
  float duration = 0;
  bool operator==(const SkeletalAnimationInfo&) const = default;
};

struct TrackEntry {
  int trackIndex = 0;
  std::string animationName;
  bool loop = false;
  float duration = 0;
  float trackTime = 0;  // seconds since it was set (times the time scale)
  // A non-looping entry is complete once it has played its duration.
  bool IsComplete() const { return !loop && trackTime >= duration; }
};

class SkeletalAnimationState {
 public:
  explicit SkeletalAnimationState(const std::vector<SkeletalAnimationInfo>* animations)
      : animations_(animations) {}
  // Replaces what plays on the track. Null, with the logged error "Animation not found: NAME",
  // when the skeleton has no such animation; negative tracks are an ArgumentOutOfRangeError.
  std::shared_ptr<TrackEntry> SetAnimation(int trackIndex, const std::string& name, bool loop);
  // Null when the track is empty.
  std::shared_ptr<TrackEntry> GetCurrent(int trackIndex) const;
  void ClearTrack(int trackIndex);
  void ClearTracks();
  void Update(float deltaTime);
  // Raised when a non-looping entry completes, or a looping one ends a loop.
  UiEvent<std::shared_ptr<TrackEntry>> complete;

 private:
  const std::vector<SkeletalAnimationInfo>* animations_;
  std::map<int, std::shared_ptr<TrackEntry>> tracks_;
};

class SkeletalGraphic : public Graphic {
  KEEL_OBJECT(SkeletalGraphic, Graphic)

 public:
  SkeletalGraphic() : state_(&animations) {}

  std::vector<SkeletalAnimationInfo> animations;
  std::string startingAnimation;  // set on track 0 when the graphic wakes, if not empty
  bool startingLoop = false;
  float timeScale = 1;
  bool freeze = false;

  SkeletalAnimationState& AnimationState() { return state_; }
  bool HasAnimation(const std::string& name) const;

  void Awake() override;
  void Update() override;

 private:
  SkeletalAnimationState state_;
};

}  // namespace engine
