/*
 * Checks how AudioMgr shares out its effect channels, restarts and pauses music, mutes by kind and
 * reports an empty pool. The fixture builds a small tree of audio sources and attaches the manager
 * last, so that the manager can find its named children. Most checks read the state of the sources
 * directly; the last test instead pulls mixed samples from a fake device and identifies the
 * audible channels by their sum.
 */
#include <gtest/gtest.h>

#include "engine/assets/AudioClip.h"
#include "engine/audio/AudioOutput.h"
#include "engine/audio/AudioSource.h"
#include "engine/core/Errors.h"
#include "engine/testing/PulledAudioDevice.h"
#include "widgets/AudioMgr.h"
#include "widgets/tests/WidgetTestSupport.h"

namespace {

using widgets_test::MakeChild;
using widgets_test::WidgetTest;

class Audio : public WidgetTest {
 protected:
  Audio() {
    // The children must exist before the manager is attached: the test never hands it the
    // "ButtonClicked" or "Music" source, so it has to find them under its own object by name. Only
    // the effect pool is passed in, also before attaching.
    root = engine::SceneObject::Create("AudioMgr");
    click = Source("ButtonClicked");
    click->clip = Clip("click");
    music = Source("Music");
    for (int i = 0; i < 3; ++i) pool.push_back(Source("Effect" + std::to_string(i)));
    mgr = std::make_shared<AudioMgr>();
    mgr->sourcePool = pool;
    root->Attach(mgr);
  }
  std::shared_ptr<engine::AudioSource> Source(const std::string& name) {
    auto s = MakeChild(name, *root, false)->AddComponent<engine::AudioSource>();
    // Keeps a source silent until the manager plays it, so IsPlaying reflects the manager's calls
    // alone.
    s->playOnAwake = false;
    return s;
  }
  // The length is given in samples: at 1000 Hz the default 10 seconds become 10000, long enough
  // that no clip runs out during a test.
  static std::shared_ptr<engine::AudioClip> Clip(const std::string& name, double seconds = 10) {
    return std::make_shared<engine::AudioClip>(name, static_cast<long long>(seconds * 1000), 1,
                                               1000);
  }
  std::shared_ptr<engine::SceneObject> root;
  std::shared_ptr<engine::AudioSource> click, music;
  std::vector<std::shared_ptr<engine::AudioSource>> pool;
  std::shared_ptr<AudioMgr> mgr;
};

TEST_F(Audio, EffectsGoToTheFirstFreeChannelOrElseTheFirst) {
  auto a = Clip("a"), b = Clip("b"), c = Clip("c"), d = Clip("d");
  mgr->PlayEffect(a, false);
  mgr->PlayEffect(b, false);
  EXPECT_EQ(pool[0]->Clip(), a);
  EXPECT_EQ(pool[1]->Clip(), b);
  pool[0]->Pause();  // a paused channel counts as free
  mgr->PlayEffect(c, false);
  EXPECT_EQ(pool[0]->Clip(), c);
  EXPECT_TRUE(pool[0]->IsPlaying());
  mgr->PlayEffect(d, false);  // third channel
  auto e = Clip("e");
  // No frame has run since the channels were filled, so none could have finished by itself; the
  // fallback to index 0 is what gets tested.
  mgr->PlayEffect(e, false);  // all three playing: the first is replaced
  EXPECT_EQ(pool[0]->Clip(), e);
  EXPECT_EQ(pool[0]->PlayTime(), 0) << "from the start";
  EXPECT_EQ(pool[1]->Clip(), b);
  EXPECT_EQ(pool[2]->Clip(), d);

  auto f = Clip("f");
  mgr->PlayEffect(f, true);  // pauses every effect, then takes the first (now free)
  EXPECT_EQ(pool[0]->Clip(), f);
  EXPECT_TRUE(pool[0]->IsPlaying());
  EXPECT_TRUE(pool[1]->IsPaused());
  EXPECT_TRUE(pool[2]->IsPaused());
  mgr->PauseAllOthers();
  EXPECT_FALSE(pool[0]->IsPlaying());
}

TEST_F(Audio, MusicAndMuting) {
  auto song = Clip("song");
  mgr->PlayMusic(song);
  EXPECT_TRUE(music->IsPlaying());
  // Five frames of 0.25 s move the song on by 1.25 s, so the later play time of 0 proves a restart
  // and not a resume.
  player.RunFrames(5);
  mgr->StopMusic();
  EXPECT_TRUE(music->IsPaused());
  mgr->StopMusic();  // already paused: nothing happens
  EXPECT_TRUE(music->IsPaused());
  mgr->PlayMusic(song);
  EXPECT_EQ(music->PlayTime(), 0) << "PlayMusic starts afresh";

  mgr->MuteMusic(true);
  EXPECT_TRUE(music->mute);
  for (auto& s : pool) EXPECT_FALSE(s->mute) << "effects stay audible";
  mgr->MuteEffect(true);
  for (auto& s : pool) EXPECT_TRUE(s->mute);
  EXPECT_TRUE(click->mute) << "the button click counts as an effect";
  mgr->MuteEffect(false);
  EXPECT_FALSE(click->mute);
  EXPECT_TRUE(music->mute);

  // Both calls are static and reach the source through the shared btnAudioSource. The second
  // restarts the same source, so the count is 2 while the play time is still 0.
  AudioMgr::PlayBtnSound();
  AudioMgr::PlayBtnSound();
  EXPECT_EQ(click->PlayCount(), 2);
  EXPECT_EQ(click->PlayTime(), 0);
}

// With no channel at all, even the fallback to the first one has nothing to use, and the call
// throws before playing.
TEST_F(Audio, AnEmptyPoolIsAnError) {
  mgr->sourcePool.clear();
  try {
    mgr->PlayEffect(Clip("x"), false);
    FAIL() << "no error";
  } catch (const engine::IndexOutOfRangeError& e) {
    EXPECT_NE(std::string(e.what()).find("sourcePool is empty"), std::string::npos);
  }
}

// The button source is static state: attaching a second manager redirects the static click sound,
// although the fixture's manager is still alive.
TEST_F(Audio, TheLatestManagerOwnsTheChannels) {
  auto other = engine::SceneObject::Create("Other");
  auto otherClick = MakeChild("ButtonClicked", *other, false)->AddComponent<engine::AudioSource>();
  otherClick->playOnAwake = false;
  otherClick->clip = Clip("other");
  other->AddComponent<AudioMgr>();
  EXPECT_EQ(AudioMgr::btnAudioSource(), otherClick);
  AudioMgr::PlayBtnSound();
  EXPECT_TRUE(otherClick->IsPlaying());
  EXPECT_FALSE(click->IsPlaying());
}

// A clip of `seconds` at 1000 Hz whose every sample is `value`.
std::shared_ptr<engine::AudioClip> Constant(const std::string& name, int16_t value,
                                            double seconds = 10) {
  auto samples = std::make_shared<engine::AudioSamples>();
  samples->frequency = 1000;
  samples->interleaved.assign(static_cast<size_t>(seconds * 1000), value);
  return std::make_shared<engine::AudioClip>(name, std::move(samples));
}

// Each channel plays a constant with its own decimal place: song 1000, boom 100, click 10, ping 1.
// A pulled sample is their sum, so 1110 means the first three are heard and 110 means the song is
// missing.
TEST_F(Audio, TheChannelsAreHeardTogetherAndMutedAsTheManagerSays) {
  auto device = std::make_unique<keel::testing::PulledAudioDevice>(1000);
  // The reference is taken before the pointer is moved away; afterwards the audio output owns the
  // device.
  keel::testing::PulledAudioDevice& heard = *device;
  engine::AudioOutput::Current().UseDevice(std::move(device));
  click->SetClip(Constant("click", 10));
  mgr->PlayMusic(Constant("song", 1000));
  mgr->PlayEffect(Constant("boom", 100), false);
  AudioMgr::PlayBtnSound();
  const struct {
    const char* what;
    std::function<void()> act;
    float value;
  } steps[] = {
      {"music, effect and click", [] {}, 1110},
      {"effects muted, the click too", [&] { mgr->MuteEffect(true); }, 1000},
      {"music muted", [&] { mgr->MuteEffect(false), mgr->MuteMusic(true); }, 110},
      {"music stopped and unmuted", [&] { mgr->StopMusic(), mgr->MuteMusic(false); }, 110},
      {"an interrupting effect", [&] { mgr->PlayEffect(Constant("ping", 1), true); }, 11},
  };
  // The steps build on one another and must keep their order. The last gives 11 because the
  // interrupting ping pauses boom but leaves the click playing: 10 + 1.
  for (const auto& step : steps) {
    step.act();
    player.RunFrames(1);
    EXPECT_EQ(heard.PullLeft(1)[0], step.value) << step.what;
  }
}

}  // namespace
