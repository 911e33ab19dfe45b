/*
 * Drives AudioMixer without a device. A test describes the voices it wants in a set, hands the set
 * over with Publish, and then calls Render for interleaved stereo floats or Skip to move on
 * without output. A voice keeps its position from one set to the next as long as its id, serial
 * and clip stay the same, so the order of Publish and Render calls decides what is heard. Most
 * checks convert the output back to 16-bit units and compare it with values worked out from short
 * clips. The last test renders on a second thread while sets are being published.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "engine/audio/AudioMixer.h"
#include "engine/tests/AudioFixtures.h"

namespace engine {
namespace {

using testaudio::Ramp;

std::shared_ptr<const AudioSamples> Samples(std::vector<int16_t> values, int channels = 1,
                                            int rate = 48000) {
  auto s = std::make_shared<AudioSamples>();
  s->channels = channels;
  s->frequency = rate;
  s->interleaved = std::move(values);
  return s;
}

// The id doubles as the clip number, so voices with different ids also count as playing different
// clips. The serial starts at 1; raising it is how a test asks for a restart.
AudioVoice Voice(int id, std::shared_ptr<const AudioSamples> s) {
  AudioVoice v;
  v.id = id;
  v.serial = 1;
  v.clip = id;
  v.samples = std::move(s);
  return v;
}

std::vector<float> Render(AudioMixer& m, int frames) {
  // The fill value is far outside the output range, so a frame that Render leaves unwritten fails
  // the comparison instead of passing as silence.
  std::vector<float> out(2 * static_cast<size_t>(frames), -9.0f);
  m.Render(out.data(), frames);
  return out;
}

// Left channel values of a render, scaled back to 16-bit units.
std::vector<float> Left(const std::vector<float>& stereo) {
  std::vector<float> out;
  for (size_t i = 0; i < stereo.size(); i += 2) out.push_back(stereo[i] * 32768.0f);
  return out;
}
std::vector<float> Right(const std::vector<float>& stereo) {
  std::vector<float> out;
  for (size_t i = 1; i < stereo.size(); i += 2) out.push_back(stereo[i] * 32768.0f);
  return out;
}

void ExpectNear(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
  // A fatal check ends only this helper, not the test that called it. The sizes must match before
  // the loop indexes both vectors.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_NEAR(got[i], want[i], 0.01f) << what << " at frame " << i;
  }
}

TEST(AudioMixer, VoicesSoundAsTheyAreDescribed) {
  const auto mono = Samples({100, 200, 300, 400});
  const auto stereo = Samples({100, -100, 200, -200, 300, -300, 400, -400}, 2);
  const auto fourChannels = Samples({1, 2, 3, 4, 5, 6, 7, 8}, 4);
  // Each device frame advances 24000 / 48000 = 0.5 clip frames, so the fourth one is at position
  // 1.5, halfway between 100 and 200: 150.
  const auto slow = Samples({0, 100, 200, 300}, 1, 24000);  // half the device's rate
  // Six frames are rendered from clips of at most 4, so the end of a clip or its wrap falls inside
  // the output.
  const struct {
    const char* what;
    AudioVoice voice;
    std::vector<float> left, right;  // 6 frames
  } cases[] = {
      {"mono on both sides, then silence at its end",
       Voice(1, mono),
       {100, 200, 300, 400, 0, 0},
       {100, 200, 300, 400, 0, 0}},
      {"stereo keeps its sides",
       Voice(1, stereo),
       {100, 200, 300, 400, 0, 0},
       {-100, -200, -300, -400, 0, 0}},
      {"the first two of more channels",
       Voice(1, fourChannels),
       {1, 5, 0, 0, 0, 0},
       {2, 6, 0, 0, 0, 0}},
      {"volume scales",
       [&] {
         // The lambda is called on the spot, which lets a table row change one field of an
         // otherwise plain voice.
         auto v = Voice(1, mono);
         v.volume = 0.5f;
         return v;
       }(),
       {50, 100, 150, 200, 0, 0},
       {50, 100, 150, 200, 0, 0}},
      {"volume above 1 is 1",
       [&] {
         auto v = Voice(1, mono);
         v.volume = 3;
         return v;
       }(),
       {100, 200, 300, 400, 0, 0},
       {100, 200, 300, 400, 0, 0}},
      {"muted is silent",
       [&] {
         auto v = Voice(1, mono);
         v.volume = 0;
         return v;
       }(),
       {0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0}},
      {"paused holds silent",
       [&] {
         auto v = Voice(1, mono);
         v.paused = true;
         return v;
       }(),
       {0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0}},
      {"looped wraps",
       [&] {
         auto v = Voice(1, mono);
         v.loop = true;
         return v;
       }(),
       {100, 200, 300, 400, 100, 200},
       {100, 200, 300, 400, 100, 200}},
      {"starts where it is told",
       [&] {
         auto v = Voice(1, mono);
         // The start is counted in clip frames: from 2, the values 300 and 400 are left.
         v.start = 2;
         return v;
       }(),
       {300, 400, 0, 0, 0, 0},
       {300, 400, 0, 0, 0, 0}},
      {"a lower rate is interpolated",
       Voice(1, slow),
       {0, 50, 100, 150, 200, 250},
       {0, 50, 100, 150, 200, 250}},
      {"pitch 2 skips every other",
       [&] {
         auto v = Voice(1, mono);
         // The positions are 0 and 2; the next would be 4, which is past the end.
         v.pitch = 2;
         return v;
       }(),
       {100, 300, 0, 0, 0, 0},
       {100, 300, 0, 0, 0, 0}},
      {"pitch 0 holds",
       [&] {
         auto v = Voice(1, mono);
         // The clip's first value is 100, so the expected zeros mean that a voice standing still
         // is silent and does not repeat the value under it.
         v.pitch = 0;
         return v;
       }(),
       {0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0}},
      {"a clip without sound is silence",
       [&] {
         AudioVoice v;
         v.id = 1;
         // Without samples the voice has only a length, and the mixer has to cope with the null
         // pointer.
         v.length = 4;
         return v;
       }(),
       {0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // A new mixer per case is needed: the cases share id 1, serial 1 and clip 1, so in one mixer
    // they would continue each other's position.
    AudioMixer m;
    m.SetRate(48000);
    m.Publish({c.voice});
    const auto out = Render(m, 6);
    ExpectNear(Left(out), c.left, c.what);
    ExpectNear(Right(out), c.right, c.what);
  }
}

TEST(AudioMixer, VoicesAddUpAndTheSumIsClipped) {
  AudioMixer m;
  m.SetRate(48000);
  // The sums are 1000 - 10 = 990, 2000 + 20 = 2020 and 60000, which is cut to full scale.
  m.Publish({Voice(1, Samples({1000, 2000, 30000})), Voice(2, Samples({-10, 20, 30000}))});
  const auto out = Render(m, 3);
  ExpectNear(Left(out), {990, 2020, 32768}, "sum");
  // Index 4 is the left side of the third frame, and the clipped value must be exactly 1.
  EXPECT_EQ(out[4], 1.0f);
}

TEST(AudioMixer, AVoiceGoesOnAcrossDescriptionsUntilItRestartsOrChangesClip) {
  AudioMixer m;
  m.SetRate(48000);
  const auto ramp = Samples(Ramp(100));
  AudioVoice v = Voice(7, ramp);
  m.Publish({v});
  ExpectNear(Left(Render(m, 3)), {1000, 1001, 1002}, "first");
  // Three frames have been played, so the next values are 1003 and 1004, halved to 501.5 and 502.
  v.volume = 0.5f;  // the same voice, described again
  m.Publish({v});
  ExpectNear(Left(Render(m, 2)), {501.5f, 502}, "goes on");
  v.volume = 1;
  v.paused = true;
  m.Publish({v});
  ExpectNear(Left(Render(m, 2)), {0, 0}, "paused");
  v.paused = false;
  m.Publish({v});
  ExpectNear(Left(Render(m, 2)), {1005, 1006}, "resumes where it held");
  // Seven frames are behind the voice now. Unlike a paused voice, a muted one advances: 10 more
  // frames make 17, hence 1017.
  v.volume = 0;
  m.Publish({v});
  Render(m, 10);
  v.volume = 1;
  m.Publish({v});
  ExpectNear(Left(Render(m, 1)), {1017}, "a muted voice moved on");
  v.serial = 2;
  m.Publish({v});
  ExpectNear(Left(Render(m, 1)), {1000}, "restarted");
  // The serial stays at 2, so it is the new clip number alone that makes the voice start again, at
  // frame 50.
  v.clip = 8;
  v.start = 50;
  m.Publish({v});
  ExpectNear(Left(Render(m, 1)), {1050}, "another clip starts where it is told");
  m.Publish({});
  ExpectNear(Left(Render(m, 1)), {0}, "a voice left out is gone");
  EXPECT_EQ(m.ActiveVoices(), 0);
}

TEST(AudioMixer, SkippingMovesVoicesOnAsRenderingDoes) {
  AudioMixer m;
  m.SetRate(24000);  // the clip plays two frames per device frame
  AudioVoice once = Voice(1, Samples(Ramp(100)));
  AudioVoice looped = Voice(2, Samples(Ramp(30, 5000)));
  looped.loop = true;
  looped.volume = 0;  // heard later
  m.Publish({once, looped});
  m.Skip(0);  // taken up after the frames skipped
  EXPECT_EQ(m.ActiveVoices(), 2);
  // Twenty device frames are 40 clip frames at a clip rate of 48000, while Frames counts device
  // frames.
  m.Skip(20);
  EXPECT_EQ(m.ActiveVoices(), 2);
  EXPECT_EQ(m.Frames(), 20);
  ExpectNear(Left(Render(m, 1)), {1040}, "40 clip frames later");
  // The unlooped voice stands at 42 after the rendered frame. Another 29 * 2 = 58 takes it to 100,
  // the end of its clip.
  m.Skip(29);
  EXPECT_EQ(m.ActiveVoices(), 1) << "the clip of 100 frames ended at its end";
  looped.volume = 1;
  // The ended voice is published again with its old serial and must stay ended; a restart would
  // add 1000 to the value below.
  m.Publish({once, looped});
  // The looped voice: 40 mod 30 = 10, 2 more while muted, then 12 + 58 = 70, 70 mod 30 = 10.
  ExpectNear(Left(Render(m, 1)), {5010}, "the looped voice wrapped");
}

// The device's thread renders while the main thread publishes: each render sees one whole set
// of voices, never half of one. Every voice is a constant; a frame's value must be one of the
// sums a published set can give. Each round publishes a burst of sets (most of them replaced
// before the device takes them up) and then waits for two renders, the second of which begins
// after the burst, so the burst's last set is surely heard.
TEST(AudioMixer, RenderingWhilePublishingSeesWholeSets) {
  AudioMixer m;
  m.SetRate(48000);
  const auto a = Samples(std::vector<int16_t>(4800, 1000));
  const auto b = Samples(std::vector<int16_t>(4800, 100));
  std::atomic<bool> stop{false};
  // Written by the device thread alone and read here only after join, so it needs no lock.
  std::set<int> seen;
  std::thread device([&] {
    std::vector<float> out(2 * 64);
    while (!stop.load()) {
      m.Render(out.data(), 64);
      for (float v : out) seen.insert(static_cast<int>(std::lround(v * 32768)));
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  uint64_t serial = 0;
  for (int round = 0; round < 300; ++round) {
    for (int k = 0; k < 8; ++k) {
      // Both clips are constant and looped, so neither a position nor a restart can change a
      // value; only the set in use can.
      AudioVoice va = Voice(1, a), vb = Voice(2, b);
      va.loop = vb.loop = true;
      vb.serial = ++serial;  // restarts each time
      // The last set of a burst has k = 7, so its kind is (round + 7) % 3. Over the rounds each of
      // the three kinds takes that place.
      switch ((round + k) % 3) {
        case 0:
          m.Publish({va, vb});
          break;
        case 1:
          m.Publish({va});
          break;
        default:
          m.Publish({});
          break;
      }
    }
    const int64_t after = m.Frames() + 2 * 64;
    // The deadline ends the wait if the frame count stops growing.
    while (m.Frames() < after && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  }
  stop = true;
  device.join();
  ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the device stopped rendering";
  // The sums are 0 for the empty set, 1000 for the first voice and 1000 + 100 for both. A 100
  // would mean the second voice was heard without the first.
  EXPECT_EQ(seen, (std::set<int>{0, 1000, 1100})) << "only whole sets, and each of them";
}

}  // namespace
}  // namespace engine
