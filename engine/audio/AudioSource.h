// An audio source: a clip that plays.
//
// Play() starts the clip from its beginning; it then plays for the clip's length of unscaled
// frame time (for ever when looping), unless paused or stopped. Pause() keeps the position for
// UnPause(); Stop() and setting another clip rewind. That clock is what scripts observe, with or
// without a sound device. What is heard follows it: from its Play() on, the game's AudioOutput
// reads the source every frame (volume, mute, pitch, loop, pause, position) and mixes its clip.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/scene/Component.h"
#include "engine/scene/Members.h"

namespace engine {

class AudioClip;

class AudioSource : public Component {
  KEEL_OBJECT(AudioSource, Component)

 public:
  float volume = 1;
  float pitch = 1;
  bool loop = false;
  bool mute = false;
  bool playOnAwake = true;

  // Written directly (documents do), the clip replaces the old one without stopping it.
  std::shared_ptr<AudioClip> clip;

  const std::shared_ptr<AudioClip>& Clip() const { return clip; }
  // Stops what plays and rewinds, even when it is the same clip.
  void SetClip(std::shared_ptr<AudioClip> newClip);
  void Play();
  void Stop();
  void Pause();
  void UnPause();
  bool IsPlaying() const;
  bool IsPaused() const { return paused_; }
  // Seconds into the clip.
  float PlayTime() const;
  // How many times Play() started the clip.
  int PlayCount() const { return playCount_; }

  // What the game's audio output reads each frame.
  struct Playback {
    uint64_t serial = 0;   // changes with every Play()
    bool started = false;  // Play() ran and no Stop() since
    bool paused = false;
    double elapsed = 0;  // unscaled seconds since position 0, neither wrapped nor clamped
  };
  Playback State() const;

  void Awake() override;
  void OnDisable() override;

 private:
  float Length() const;
  bool started_ = false;  // Play() ran and no Stop() since
  bool paused_ = false;
  double startedAt_ = 0;  // unscaled time at which position 0 was (or would have been)
  double pausedAt_ = 0;
  int playCount_ = 0;
};

// What documents and scripts both set (engine/scene/Members.h). The clip is a member that
// documents write directly; scripts go through SetClip, which stops what plays.
inline constexpr auto kAudioSourceMembers =
    Members(Member("volume", &AudioSource::volume), Member("loop", &AudioSource::loop),
            Member("mute", &AudioSource::mute));

}  // namespace engine
