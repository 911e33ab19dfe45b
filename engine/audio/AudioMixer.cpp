/*
 * Sums voices into one clamped stereo stream and passes sets of voices between two threads.
 * Publish brings a set into range and leaves it in incoming_; TakeUpdate, on the device's thread,
 * swaps it out, carries over the positions of voices that go on, and makes it the set in use.
 * Replaced sets go back through retired_, which the next Publish empties. Render takes up a new
 * set before it mixes, Skip after it has moved the old one on, and both end in Finish, which
 * updates the counters.
 */
#include "engine/audio/AudioMixer.h"

#include <algorithm>
#include <cmath>

namespace engine {
namespace {

float ClampedLevel(float v, float lo, float hi) {
  if (!(v > lo)) return lo;  // also NaN
  return v < hi ? v : hi;
}

// Clip frames per output frame; 0 holds the voice.
double VoiceStep(const AudioVoice& v, int rate) {
  // A 24000 Hz clip at pitch 2 on a 48000 Hz device moves 24000 / 48000 * 2 = 1 clip frame per
  // output frame.
  return static_cast<double>(v.frequency) / rate * v.pitch;
}

// Moves a voice on by `step` * `frames` without sound.
void AdvanceVoice(double& position, bool& ended, bool loop, long long length, double step,
                  int64_t frames) {
  position += step * static_cast<double>(frames);
  if (position < static_cast<double>(length)) return;
  if (loop && length > 0) {
    // The overshoot is kept, so a loop stays in time: at length 100, position 250 becomes 50, not
    // 0.
    position = std::fmod(position, static_cast<double>(length));
  } else {
    position = static_cast<double>(length);
    ended = true;
  }
}

void MixVoice(const AudioVoice& v, double& position, bool& ended, float* out, int frames,
              int rate) {
  const long long length = v.length;
  const double step = VoiceStep(v, rate);
  if (step <= 0) return;
  // An empty clip must leave here, before the fmod by its length below; AdvanceVoice ends it even
  // when it loops.
  if (v.volume <= 0 || length == 0 || !v.samples) {
    AdvanceVoice(position, ended, v.loop, length, step, frames);
    return;
  }
  const float gain = v.volume / 32768.0f;
  const int channels = v.samples->channels;
  const int right = channels > 1 ? 1 : 0;
  const int16_t* data = v.samples->interleaved.data();
  const double end = static_cast<double>(length);
  double pos = position;
  for (int i = 0; i < frames; ++i) {
    if (pos >= end) {
      if (!v.loop) break;
      pos = std::fmod(pos, end);
    }
    const long long i0 = static_cast<long long>(pos);
    const float frac = static_cast<float>(pos - static_cast<double>(i0));
    long long i1 = i0 + 1;
    // The last frame has no successor in the data. At length 100 and position 99.5, a loop blends
    // frame 99 halfway into frame 0, while a single play repeats frame 99.
    if (i1 >= length) i1 = v.loop ? 0 : length - 1;
    const int16_t* a = data + i0 * channels;
    const int16_t* b = data + i1 * channels;
    const float l = static_cast<float>(a[0]) + static_cast<float>(b[0] - a[0]) * frac;
    const float r = static_cast<float>(a[right]) + static_cast<float>(b[right] - a[right]) * frac;
    out[2 * i] += l * gain;
    out[2 * i + 1] += r * gain;
    pos += step;
  }
  if (pos >= end) {
    if (v.loop) {
      pos = std::fmod(pos, end);
    } else {
      pos = end;
      ended = true;
    }
  }
  position = pos;
}

}  // namespace

void AudioMixer::SetRate(int framesPerSecond) {
  // At least 1, because VoiceStep divides by the rate.
  rate_.store(std::max(1, framesPerSecond), std::memory_order_relaxed);
}

void AudioMixer::Publish(std::vector<AudioVoice> voices) {
  std::vector<Playing> next;
  next.reserve(voices.size());
  for (AudioVoice& v : voices) {
    Playing p;
    v.volume = ClampedLevel(v.volume, 0, 1);
    v.pitch = ClampedLevel(v.pitch, 0, kMaxPitch);
    if (v.samples) {
      // MixVoice indexes the sample data up to v.length, so the length has to come from the data
      // itself.
      v.length = v.samples->Frames();
      v.frequency = v.samples->frequency;
    }
    v.length = std::max(0ll, v.length);
    v.frequency = std::max(1, v.frequency);
    const double length = static_cast<double>(v.length);
    p.position = std::isfinite(v.start) ? std::clamp(v.start, 0.0, length) : 0;
    p.voice = std::move(v);
    next.push_back(std::move(p));
  }
  std::vector<Playing> trash;
  {
    std::lock_guard hold(lock_);
    incoming_.swap(next);  // a set never taken up is dropped for the newer one
    hasIncoming_ = true;
    trash.swap(retired_);
  }
  // `next` and `trash` are freed here, off the lock.
}

void AudioMixer::TakeUpdate() {
  std::vector<Playing> next;
  {
    std::lock_guard hold(lock_);
    if (!hasIncoming_) return;
    next.swap(incoming_);
    hasIncoming_ = false;
  }
  for (Playing& p : next) {
    p.ended = !p.voice.loop && p.position >= static_cast<double>(p.voice.length);
    for (const Playing& q : voices_) {
      if (q.voice.id == p.voice.id && q.voice.serial == p.voice.serial &&
          q.voice.clip == p.voice.clip) {
        p.position = q.position;
        p.ended = q.ended;
        break;
      }
    }
  }
  voices_.swap(next);
  std::lock_guard hold(lock_);
  if (retired_.empty()) retired_.swap(next);
}

void AudioMixer::Finish(int64_t frames) {
  int active = 0;
  for (const Playing& p : voices_) active += p.ended ? 0 : 1;
  // Stored before frames_ is raised: a thread that reads Frames() first and then ActiveVoices()
  // gets a voice count at least as new as that frame count.
  active_.store(active, std::memory_order_release);
  frames_.fetch_add(frames, std::memory_order_acq_rel);
}

void AudioMixer::Render(float* interleaved, int frames) {
  TakeUpdate();
  // Voices are added onto the buffer, so it must start silent. The max keeps a negative count from
  // turning into a huge size_t.
  std::fill(interleaved, interleaved + 2 * static_cast<size_t>(std::max(frames, 0)), 0.0f);
  const int rate = Rate();
  for (Playing& p : voices_) {
    if (p.ended || p.voice.paused) continue;
    MixVoice(p.voice, p.position, p.ended, interleaved, frames, rate);
  }
  // Clamped only after all voices are summed: 0.8 and 0.7 together give 1.5, which goes out as 1.
  for (int i = 0; i < 2 * frames; ++i) interleaved[i] = std::clamp(interleaved[i], -1.0f, 1.0f);
  Finish(frames);
}

void AudioMixer::Skip(int64_t frames) {
  const int rate = Rate();
  for (Playing& p : voices_) {
    if (p.ended || p.voice.paused) continue;
    const double step = VoiceStep(p.voice, rate);
    if (step > 0) AdvanceVoice(p.position, p.ended, p.voice.loop, p.voice.length, step, frames);
  }
  // Comes after the loop so that a voice in both sets hands on the position just advanced, while a
  // new one begins at its own start without losing the skipped frames.
  TakeUpdate();
  Finish(frames);
}

}  // namespace engine
