/*
 * Keeps the play position as arithmetic on the unscaled clock, with no update per frame. Elapsed
 * time is Now() minus startedAt_, with pausedAt_ standing in for Now() during a pause. Play has
 * AudioOutput follow the source, and later changes are heard once its Sync has read State().
 */
#include "engine/audio/AudioSource.h"

#include <cmath>

#include "engine/assets/AudioClip.h"
#include "engine/audio/AudioOutput.h"
#include "engine/player/Time.h"

namespace engine {
namespace {
double Now() {
  return Time::unscaledTime();
}
}  // namespace

float AudioSource::Length() const {
  return Alive(clip) ? clip->Length() : 0;
}

void AudioSource::SetClip(std::shared_ptr<AudioClip> newClip) {
  Stop();
  clip = std::move(newClip);
}

void AudioSource::Play() {
  started_ = Alive(clip);
  paused_ = false;
  startedAt_ = Now();
  if (!started_) return;
  // The count is the voice's serial, so playing the same clip again makes the mixer start afresh
  // instead of continuing.
  ++playCount_;
  if (auto self = std::static_pointer_cast<AudioSource>(weak_from_this().lock())) {
    AudioOutput::Current().Follow(self);
  }
}

void AudioSource::Stop() {
  started_ = false;
  paused_ = false;
}

void AudioSource::Pause() {
  if (!IsPlaying()) return;
  paused_ = true;
  pausedAt_ = Now();
}

void AudioSource::UnPause() {
  if (!paused_) return;
  paused_ = false;
  // Shifts the start by the pause's length: started at 10, paused at 13 and resumed at 20,
  // startedAt_ becomes 17 and the position is still 3.
  startedAt_ += Now() - pausedAt_;
}

bool AudioSource::IsPlaying() const {
  if (!started_ || paused_ || !Alive(clip)) return false;
  if (loop) return true;
  return Now() - startedAt_ < Length();
}

float AudioSource::PlayTime() const {
  if (!started_ || !Alive(clip)) return 0;
  const double at = (paused_ ? pausedAt_ : Now()) - startedAt_;
  const float len = Length();
  if (loop && len > 0) return static_cast<float>(std::fmod(at, static_cast<double>(len)));
  return static_cast<float>(std::min<double>(at, len));
}

AudioSource::Playback AudioSource::State() const {
  Playback p;
  p.serial = static_cast<uint64_t>(playCount_);
  p.started = started_;
  p.paused = paused_;
  p.elapsed = started_ ? (paused_ ? pausedAt_ : Now()) - startedAt_ : 0;
  return p;
}

void AudioSource::Awake() {
  if (playOnAwake && Alive(clip)) Play();
}

void AudioSource::OnDisable() {
  Stop();
}

}  // namespace engine
