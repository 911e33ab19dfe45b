// The mixer: every playing source's clip summed into one stereo stream at the device's rate.
//
// The main thread describes what should sound (one voice per playing source, once a frame) and
// the device's thread renders; neither waits for the other. A published set of voices replaces
// the last one whole, under a lock held only to swap two vectors, so the device's thread never
// sees half a frame's changes and never allocates or frees what the main thread made: the sets
// it has done with go back to the main thread to be freed there.
//
// A voice keeps its own play position on the device's thread for as long as its source neither
// restarts nor changes clip (its id, serial and clip stay the same); then it continues
// seamlessly from one frame's description to the next, whatever the frame clock does. A new or
// restarted voice starts where its description says. Positions move by the clip's rate over the
// device's rate, times the pitch, with linear interpolation between samples (simple, and good
// enough for effects and music at the common rates). Mono clips sound on both sides; of clips
// with more than two channels the first two are heard. A clip made without sound (only its length
// known) is a silent voice of that length. A voice that is not looped ends at its
// clip's end; a looped one wraps. Muted voices move on in silence; paused ones hold.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/audio/AudioDevice.h"
#include "engine/audio/AudioSamples.h"

namespace engine {

struct AudioVoice {
  int id = 0;           // the source's instance id
  uint64_t serial = 0;  // changes whenever the source starts afresh
  int clip = 0;         // the clip's instance id
  // Null for a clip made without sound: the voice is silence of `length` frames at
  // `frequency`. With samples, their own length and rate count.
  std::shared_ptr<const AudioSamples> samples;
  long long length = 0;
  int frequency = 1;
  double start = 0;  // clip frame to begin at when the voice is taken up afresh
  float volume = 1;  // 0 when muted; clamped to [0, 1]
  float pitch = 1;   // playback speed; clamped to [0, 16], 0 (or not a number) holds
  bool loop = false;
  bool paused = false;
};

class AudioMixer final : public AudioStream {
 public:
  static constexpr float kMaxPitch = 16;

  AudioMixer() = default;
  AudioMixer(const AudioMixer&) = delete;
  AudioMixer& operator=(const AudioMixer&) = delete;

  // While no device pulls: the output rate in frames per second (44100 until set).
  void SetRate(int framesPerSecond);
  int Rate() const { return rate_.load(std::memory_order_relaxed); }

  // Main thread: the voices that sound from now on.
  void Publish(std::vector<AudioVoice> voices);

  void Render(float* interleaved, int frames) override;
  void Skip(int64_t frames) override;

  // Any thread: how many voices of the set in use have not reached their end (paused and muted
  // ones count), and the frames rendered or skipped since the mixer was made.
  int ActiveVoices() const { return active_.load(std::memory_order_acquire); }
  int64_t Frames() const { return frames_.load(std::memory_order_acquire); }

 private:
  struct Playing {
    AudioVoice voice;
    double position = 0;  // clip frames
    bool ended = false;
  };
  // The device's thread: takes up the newest published set, if any.
  void TakeUpdate();
  void Finish(int64_t frames);

  std::mutex lock_;
  std::vector<Playing> incoming_;  // under lock_
  bool hasIncoming_ = false;       // under lock_
  std::vector<Playing> retired_;   // under lock_: freed by the next Publish
  std::vector<Playing> voices_;    // the device's thread only
  std::atomic<int> rate_{44100};
  std::atomic<int> active_{0};
  std::atomic<int64_t> frames_{0};
};

}  // namespace engine
