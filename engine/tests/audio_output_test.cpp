/*
 * Follows sound from an AudioSource in the scene to the output device. A test changes a source,
 * runs the player for one or more frames so that the change reaches the mixer, and then inspects
 * the mixer or pulls samples from a device it controls. The null device covers the case where
 * nobody pulls and time alone moves the voices. The output is reached through
 * AudioOutput::Current(), so the tests end or release what they follow before counting again.
 */
#include <gtest/gtest.h>

#include "engine/assets/AudioClip.h"
#include "engine/audio/AudioOutput.h"
#include "engine/audio/AudioSource.h"
#include "engine/audio/NullAudioDevice.h"
#include "engine/player/Player.h"
#include "engine/player/Time.h"
#include "engine/scene/SceneObject.h"
#include "engine/testing/PulledAudioDevice.h"
#include "engine/tests/AudioFixtures.h"

namespace engine {
namespace {

using keel::testing::PulledAudioDevice;
using testaudio::ClipOf;
using testaudio::Ramp;

// Holds the player that the tests step by hand and the helpers for sources and devices. Sources
// are created with playOnAwake off, so nothing sounds before a test calls Play.
class Sound : public ::testing::Test {
 protected:
  std::shared_ptr<AudioSource> Source(const std::string& name, std::shared_ptr<AudioClip> clip) {
    auto s = SceneObject::Create(name)->AddComponent<AudioSource>();
    s->playOnAwake = false;
    s->SetClip(std::move(clip));
    return s;
  }
  // Plays through a device the test pulls.
  PulledAudioDevice& Pulled() {
    auto device = std::make_unique<PulledAudioDevice>(48000);
    // The reference is taken before ownership moves to the output, and is good for as long as the
    // output keeps this device.
    PulledAudioDevice& d = *device;
    AudioOutput::Current().UseDevice(std::move(device));
    return d;
  }
  Player player;  // 60 frames a second on the virtual clock
};

TEST_F(Sound, TheNullDeviceEndsAClipAfterItsLengthAsItsSourceDoes) {
  ASSERT_NE(dynamic_cast<NullAudioDevice*>(&AudioOutput::Current().Device()), nullptr);
  const AudioMixer& mixer = AudioOutput::Current().Mixer();
  const struct {
    const char* what;
    std::shared_ptr<AudioClip> clip;
  } cases[] = {
      {"decoded", ClipOf("ramp", Ramp(24480))},                                // 0.51 s at 48 kHz
      {"length only", std::make_shared<AudioClip>("quiet", 11245, 2, 22050)},  // 0.51 s
  };
  for (const auto& c : cases) {
    auto s = Source(c.what, c.clip);
    player.RunFrames(1);
    s->Play();
    const double start = Time::unscaledTime();
    double lastHeard = start;
    int frames = 0;
    // The limit of 100 frames keeps a source that does not end from hanging the test.
    while (s->IsPlaying() && frames < 100) {
      player.RunFrames(1);
      ++frames;
      // Source and mixer keep their own idea of the end, and they must agree in each frame.
      EXPECT_EQ(mixer.ActiveVoices() > 0, s->IsPlaying()) << c.what << " frame " << frames;
      if (s->IsPlaying()) lastHeard = Time::unscaledTime();
    }
    EXPECT_FALSE(s->IsPlaying()) << c.what;
    EXPECT_LT(lastHeard - start, 0.51) << c.what;
    EXPECT_GE(Time::unscaledTime() - start, 0.51) << c.what;
    // Frame 30 is at 0.5 s and still plays; frame 31 is at about 0.517 s.
    EXPECT_EQ(frames, 31) << c.what << ": 31/60 s is the first frame past 0.51 s";
  }
}

TEST_F(Sound, WhatIsHeardFollowsTheSourceFrameByFrame) {
  PulledAudioDevice& device = Pulled();
  auto s = Source("Effect", ClipOf("ramp", Ramp(48000)));
  s->Play();
  // A change to the source is heard only after a player frame, so each step below runs one before
  // it pulls.
  player.RunFrames(1);
  EXPECT_EQ(device.PullLeft(3), (std::vector<float>{1000, 1001, 1002}));
  s->volume = 0.5f;
  player.RunFrames(1);
  EXPECT_EQ(device.PullLeft(2), (std::vector<float>{501.5f, 502}));
  s->volume = 1;
  s->Pause();
  player.RunFrames(1);
  EXPECT_EQ(device.PullLeft(2), (std::vector<float>{0, 0}));
  s->UnPause();
  player.RunFrames(1);
  EXPECT_EQ(device.PullLeft(2), (std::vector<float>{1005, 1006}));
  s->mute = true;
  player.RunFrames(1);
  EXPECT_EQ(device.PullLeft(3), (std::vector<float>{0, 0, 0}));
  // Seven frames were heard before muting and three passed in silence, so the ramp continues at
  // 1010.
  s->mute = false;
  player.RunFrames(1);
  EXPECT_EQ(device.PullLeft(1), (std::vector<float>{1010})) << "muted, it went on";
  s->Play();  // between two frames: its clock is a frame in when the next frame ends
  player.RunFrames(1);
  EXPECT_NEAR(s->PlayTime(), 1 / 60.0, 1e-6);
  // One player frame is 48000 / 60 = 800 clip frames, and 1000 + 800 = 1800.
  EXPECT_NEAR(device.PullLeft(1)[0], 1800, 0.01) << "played again from the start";
  s->Stop();
  player.RunFrames(1);
  EXPECT_EQ(device.PullLeft(1), (std::vector<float>{0}));
}

TEST_F(Sound, TwoSourcesAreMixed) {
  PulledAudioDevice& device = Pulled();
  auto a = Source("A", ClipOf("a", {1000, 2000, 3000}));
  auto b = Source("B", ClipOf("b", {10, -20, 30, -40, 50, -60}, 2));
  b->volume = 0.5f;
  a->Play();
  b->Play();
  player.RunFrames(1);
  const std::vector<float> out = device.Pull(4);
  const float u = 1 / 32768.0f;
  // The mono source goes to both sides and the stereo one is halved: 1000 + 5 = 1005 on the left,
  // 1000 - 10 = 990 on the right. The fourth frame lies past both clips.
  const std::vector<float> want = {1005 * u, 990 * u, 2015 * u, 1980 * u, 3025 * u, 2970 * u, 0, 0};
  ASSERT_EQ(out.size(), want.size());
  for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], want[i], 1e-7) << i;
}

TEST_F(Sound, ADeviceThatTakesOverFindsTheVoicesWhereTheClockPutThem) {
  auto s = Source("Music", ClipOf("ramp", Ramp(48000)));
  s->Play();
  player.RunFrames(7);  // on the null device
  const float at = s->PlayTime() * 48000;
  PulledAudioDevice& device = Pulled();
  // No player frame runs after the switch, so the first pull must already match the source's
  // clock. The ramp repeats after 1000 steps, hence the remainder: at 5600 the expected value is
  // 1600.
  EXPECT_NEAR(device.PullLeft(1)[0], 1000 + std::fmod(std::round(at), 1000.0f), 0.01f)
      << "at " << at;
  EXPECT_EQ(AudioOutput::Current().Mixer().Rate(), 48000);
}

TEST_F(Sound, SourcesAreLetGoOnceNothingOfThemCanBeHeard) {
  // The clip of 4800 frames lasts 0.1 s, or 6 player frames. It is still followed after 30 frames
  // (0.5 s) and let go by 40 (about 0.67 s). Pausing or looping keeps a source followed for a full
  // second.
  const struct {
    const char* what;
    std::function<void(AudioSource&)> act;
    int frames;
    bool followed;
  } cases[] = {
      {"playing", [](AudioSource&) {}, 1, true},
      {"stopped", [](AudioSource& s) { s.Stop(); }, 1, false},
      {"paused long after its end", [](AudioSource& s) { s.Pause(); }, 60, true},
      {"its clip destroyed", [](AudioSource& s) { s.clip->Destroy(); }, 1, false},
      {"destroyed", [](AudioSource& s) { s.Owner()->Destroy(); }, 2, false},
      {"disabled", [](AudioSource& s) { s.Owner()->SetActive(false); }, 1, false},
      // 0.1 s clip; kept for a latency's worth past its end.
      {"ended, within the tail", [](AudioSource&) {}, 30, true},
      {"ended, past the tail", [](AudioSource&) {}, 40, false},
      {"looped", [](AudioSource& s) { s.loop = true; }, 60, true},
  };
  for (const auto& c : cases) {
    auto s = Source(c.what, ClipOf("short", Ramp(4800)));
    s->Play();
    c.act(*s);
    player.RunFrames(c.frames);
    EXPECT_EQ(AudioOutput::Current().Followed(), c.followed ? 1u : 0u) << c.what;
    // The destroyed source must not be called any more.
    if (Alive(s)) s->Stop();
    player.RunFrames(1);
    // The count covers the whole output, so it has to be back at 0 or the next case would count
    // this source too.
    ASSERT_EQ(AudioOutput::Current().Followed(), 0u) << c.what;
  }
}

}  // namespace
}  // namespace engine
