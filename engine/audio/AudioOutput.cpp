/*
 * Links playing sources to the mixer, and the mixer to one device at a time. Follow, which
 * AudioSource::Play calls, asks for Sync at the end of the player's frame and keeps a weak
 * pointer, so being followed does not keep a source alive. Sync drops finished sources, turns the
 * others into voices and publishes them; the device's Frame comes last because the null device has
 * the mixer take up the new set in that call.
 */
#include "engine/audio/AudioOutput.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/AudioClip.h"
#include "engine/audio/AudioSource.h"
#include "engine/audio/NullAudioDevice.h"
#include "engine/core/GameContext.h"
#include "engine/player/Time.h"
#include "engine/runtime/PlayerHook.h"

namespace engine {
namespace {

const char kAudioSyncStep = 0;

// When a source that is not looped has surely been heard to its end.
bool HeardToTheEnd(const AudioSource& s, const AudioSource::Playback& p) {
  if (s.loop || p.paused) return false;
  // A 2 second clip at pitch 0.5 is let go after 2 / 0.5 + 0.5 = 4.5 seconds. The lower bound
  // keeps pitch 0 from dividing by zero.
  const double speed = std::clamp(static_cast<double>(s.pitch), 1.0 / 16, 16.0);
  return p.elapsed >= s.clip->Length() / speed + AudioOutput::kTail;
}

AudioVoice VoiceOfSource(const AudioSource& s, const AudioSource::Playback& p) {
  const AudioClip& clip = *s.clip;
  AudioVoice v;
  v.id = s.InstanceId();
  v.serial = p.serial;
  v.clip = clip.InstanceId();
  v.samples = clip.Data();
  v.length = clip.Samples();
  v.frequency = clip.Frequency();
  // Where the source's clock is, in clip frames.
  const double at = p.elapsed * clip.Frequency();
  const double length = static_cast<double>(clip.Samples());
  // A looped 2 second clip at 44100 Hz, 5 seconds in, starts at 220500 mod 88200 = 44100.
  v.start = s.loop && length > 0 ? std::fmod(at, length) : std::min(at, length);
  v.volume = s.mute ? 0.0f : s.volume;
  v.pitch = s.pitch;
  v.loop = s.loop;
  v.paused = p.paused;
  return v;
}

}  // namespace

AudioOutput& AudioOutput::Current() {
  return GameSlot<AudioOutput>();
}

AudioOutput::AudioOutput() {
  UseDevice(nullptr);
}

AudioOutput::~AudioOutput() {
  device_.reset();
}

void AudioOutput::UseDevice(std::unique_ptr<AudioDevice> device) {
  KEEL_ASSERT_MAIN_THREAD();
  // The old device must stop first: the rate may change only while nothing pulls, and the mixer
  // serves one device's thread.
  device_.reset();
  device_ = device ? std::move(device) : std::make_unique<NullAudioDevice>();
  mixer_.SetRate(device_->Rate());
  device_->Start(mixer_);
  device_->SetTime(Time::unscaledTime());
}

void AudioOutput::Follow(const std::shared_ptr<AudioSource>& source) {
  KEEL_ASSERT_MAIN_THREAD();
  const HookResult hook = EnsurePlayerStep(&kAudioSyncStep, PlayerStep::EndOfFrame, [] {
    if (AudioOutput* out = FindGameSlot<AudioOutput>()) out->Sync();
  });
  // A new player brings a new clock: time from its start.
  if (hook == HookResult::Installed) device_->SetTime(Time::unscaledTime());
  for (const auto& f : followed_) {
    if (f.lock() == source) return;
  }
  followed_.push_back(source);
}

void AudioOutput::Sync() {
  KEEL_ASSERT_MAIN_THREAD();
  std::vector<AudioVoice> voices;
  voices.reserve(followed_.size());
  std::erase_if(followed_, [&voices](const std::weak_ptr<AudioSource>& f) {
    const auto s = f.lock();
    // A source erased here is missing from the published set and so falls silent, since that set
    // replaces the last one whole.
    if (!Alive(s) || !Alive(s->clip)) return true;
    const AudioSource::Playback p = s->State();
    if (!p.started || HeardToTheEnd(*s, p)) return true;
    voices.push_back(VoiceOfSource(*s, p));
    return false;
  });
  mixer_.Publish(std::move(voices));
  device_->Frame(Time::unscaledTime());
}

}  // namespace engine
