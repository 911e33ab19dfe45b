// SDL's audio device as a windowed run uses it, with SDL's disk driver in place of a sound card:
// the driver writes every buffer the device plays to a file, so the test reads back exactly
// what a player would have heard. No display is needed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "engine/assets/AudioClip.h"
#include "engine/audio/AudioOutput.h"
#include "engine/audio/AudioSource.h"
#include "engine/player/Player.h"
#include "engine/scene/SceneObject.h"
#include "engine/testing/TempDir.h"
#include "engine/tests/AudioFixtures.h"
#include "engine/window/sdl/SdlAudioDevice.h"

namespace {

using engine::AudioClip;
using engine::AudioOutput;
using engine::AudioSource;
using engine::testaudio::ClipOf;
using engine::testaudio::Ramp;
using keel_window::SdlAudioDevice;

constexpr int kRate = 48000;

class SdlDiskAudio : public ::testing::Test {
 protected:
  SdlDiskAudio() {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    player.RunFrames(1);  // the clock is past 0, so a position shows where it comes from
  }
  ~SdlDiskAudio() override { AudioOutput::Current().UseDevice(nullptr); }

  // Plays the game's sound into `file` from now on.
  void Open(const std::string& file) {
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    SdlAudioDevice::Opened opened = SdlAudioDevice::Open(kRate, 512);
    ASSERT_NE(opened.device, nullptr) << opened.error;
    ASSERT_EQ(opened.device->Rate(), kRate) << "the disk driver takes the rate asked for";
    buffer_ = opened.device->FramesPerBuffer();
    AudioOutput::Current().UseDevice(std::move(opened.device));
  }
  // Waits until the device has played `frames` more than it had when called, plus a buffer
  // it may have been filling already.
  void Play(int64_t frames) {
    const int64_t until = Mixer().Frames() + frames + buffer_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Mixer().Frames() < until) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the device stopped playing";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Closes the device (the file is complete then) and reads what it played.
  std::vector<float> Close(const std::string& file) {
    AudioOutput::Current().UseDevice(nullptr);
    const std::string bytes = keel::testing::ReadFile(file);
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
  }
  std::shared_ptr<AudioSource> Source(std::shared_ptr<AudioClip> clip) {
    auto s = engine::SceneObject::Create("Source")->AddComponent<AudioSource>();
    s->playOnAwake = false;
    s->SetClip(std::move(clip));
    return s;
  }
  static const engine::AudioMixer& Mixer() { return AudioOutput::Current().Mixer(); }

  keel::testing::TempDir dir{"keel-sdl-audio"};
  engine::Player player;
  int buffer_ = 0;
};

// The first frame that is not silence, or the frame count.
size_t FirstSound(const std::vector<float>& stereo) {
  for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
    if (stereo[i] != 0 || stereo[i + 1] != 0) return i / 2;
  }
  return stereo.size() / 2;
}

// One clip sample in the mix's units.
float At(const AudioClip& clip, long long frame, int channel, float volume) {
  const auto& s = *clip.Data();
  if (frame >= s.Frames()) return 0;
  const int c = s.channels > 1 ? channel : 0;
  return static_cast<float>(s.interleaved[static_cast<size_t>(frame * s.channels + c)]) *
         (volume / 32768.0f);
}

TEST_F(SdlDiskAudio, TheFileHoldsTheClipsAsTheSourcesPlayThem) {
  const int frames = 4800;  // 0.1 s
  const auto ramp = ClipOf("ramp", Ramp(frames));
  const auto other = ClipOf("other", Ramp(frames, 3000));
  std::vector<int16_t> sides;
  for (int i = 0; i < frames; ++i) sides.insert(sides.end(), {500, -500});
  const auto stereo = ClipOf("sides", sides, 2);
  struct Playing {
    std::shared_ptr<AudioClip> clip;
    float volume;
    bool mute;
  };
  const struct {
    const char* what;
    std::vector<Playing> sources;
  } cases[] = {
      {"one clip, in order, from its source's position", {{ramp, 1, false}}},
      {"at a quarter of its volume", {{ramp, 0.25f, false}}},
      {"beside a muted one", {{ramp, 1, false}, {other, 1, true}}},
      {"two mixed, mono and stereo", {{ramp, 1, false}, {stereo, 0.5f, false}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string file = dir / ("case" + std::to_string(n++) + ".raw");
    Open(file);
    std::vector<std::shared_ptr<AudioSource>> sources;
    for (const auto& p : c.sources) {
      sources.push_back(Source(p.clip));
      sources.back()->volume = p.volume;
      sources.back()->mute = p.mute;
      sources.back()->Play();
    }
    player.RunFrames(1);  // the sources' state reaches the mixer at the frame's end
    // Played between two frames, the sources are a frame in by then.
    const long long start = std::llround(sources[0]->PlayTime() * kRate);
    ASSERT_EQ(start, kRate / 60) << c.what;
    Play(frames);
    const std::vector<float> out = Close(file);
    const size_t first = FirstSound(out);
    const size_t total = out.size() / 2;
    ASSERT_GE(total, first + static_cast<size_t>(frames - start))
        << c.what << ": the file ends early";
    for (size_t i = 0; i < total - first; ++i) {
      for (int side = 0; side < 2; ++side) {
        float want = 0;
        for (const auto& p : c.sources) {
          if (!p.mute) want += At(*p.clip, start + static_cast<long long>(i), side, p.volume);
        }
        ASSERT_NEAR(out[2 * (first + i) + static_cast<size_t>(side)], want, 1e-7f)
            << c.what << ": frame " << i << " side " << side;
      }
    }
    for (auto& s : sources) s->Owner()->Destroy();
  }
}

TEST_F(SdlDiskAudio, APausedClipHoldsItsPlaceAndGoesOnFromThere) {
  const std::string file = dir / "paused.raw";
  Open(file);
  auto s = Source(ClipOf("ramp", Ramp(1000)));
  s->loop = true;
  s->Play();
  player.RunFrames(1);
  Play(3 * buffer_);
  s->Pause();
  player.RunFrames(1);
  Play(3 * buffer_);  // at least two buffers of silence after the pause took hold
  s->UnPause();
  player.RunFrames(1);
  Play(3 * buffer_);
  const std::vector<float> out = Close(file);

  std::vector<float> heard;  // the left side of every frame with sound
  int runs = 0;
  size_t longestGap = 0, gap = 0;
  for (size_t i = FirstSound(out); i < out.size() / 2; ++i) {
    ASSERT_EQ(out[2 * i], out[2 * i + 1]) << "a mono clip sounds the same on both sides";
    if (out[2 * i] == 0) {
      ++gap;
      continue;
    }
    if (heard.empty() || gap > 0) ++runs;
    longestGap = std::max(longestGap, heard.empty() ? 0 : gap);
    gap = 0;
    heard.push_back(out[2 * i] * 32768.0f);
  }
  EXPECT_EQ(runs, 2) << "heard, paused, heard again";
  EXPECT_GE(longestGap, static_cast<size_t>(2 * buffer_));
  ASSERT_GE(heard.size(), static_cast<size_t>(4 * buffer_));
  EXPECT_EQ(heard[0], 1000 + kRate / 60) << "from where the source's clock was";
  for (size_t i = 1; i < heard.size(); ++i) {
    const float next = heard[i - 1] == 1999 ? 1000 : heard[i - 1] + 1;
    ASSERT_EQ(heard[i], next) << "frame " << i << " of those heard: nothing lost or repeated";
  }
}

}  // namespace
