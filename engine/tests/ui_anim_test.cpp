/*
 * Tests what moves with frame time: clip events, skeletal animation tracks, tweens and sequences,
 * and audio playback. The fixture fixes frames at 0.1 s, so each test sets up an object, runs a
 * counted number of frames and checks the state reached by then. Expected values therefore depend
 * on the exact number of RunFrames calls before them; adding or removing a frame shifts what
 * follows. Clip events reach the Listener component by message name, through the type registry.
 */
#include <gtest/gtest.h>

#include "engine/anim/Animation.h"
#include "engine/anim/SkeletalGraphic.h"
#include "engine/anim/Tween.h"
#include "engine/anim/TweenShortcuts.h"
#include "engine/assets/AudioClip.h"
#include "engine/audio/AudioSource.h"
#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/io/Application.h"
#include "engine/player/Time.h"
#include "engine/scene/TypeRegistry.h"
#include "engine/tests/UiTestSupport.h"
#include "engine/ui/CanvasGroup.h"

namespace engine {
namespace {

using testing_support::UiTest;

class Listener : public Component {
  KEEL_OBJECT(Listener, Component)
 public:
  std::vector<std::string> heard;
  void Show() { heard.push_back("Show@" + std::to_string(Time::frameCount())); }
  // The clips hold the argument as an int64_t while this takes a double, so the message call has
  // to convert the number.
  void Count(double n) { heard.push_back("Count " + std::to_string(static_cast<int>(n))); }
};

class Animations : public UiTest {
 protected:
  // The messages are registered here, before a test body creates a Listener, because clip events
  // find their method by the name given.
  Animations() {
    Application::SetTargetFrameRate(10);  // 0.1 s frames
    TypeRegistry::Register<Listener>("UiAnimListener")
        .Message("Show", &Listener::Show)
        .Message("Count", &Listener::Count);
  }
};

TEST_F(Animations, ClipEventsSendMessagesAsTheClipPasses) {
  auto o = SceneObject::Create("Row");
  auto l = o->AddComponent<Listener>();
  auto clip = std::make_shared<AnimationClip>("reveal", 0.25f);
  // This event sits exactly at the clip's end and is added first, so it must still fire as the
  // clip stops, and in time order.
  clip->AddEvent({0.25f, "Show", {}});
  clip->AddEvent({0.0f, "Count", int64_t{1}});
  auto anim = std::make_shared<Animation>();
  anim->clip = clip;
  o->Attach(anim);  // plays automatically when enabled
  EXPECT_TRUE(anim->IsPlaying("reveal"));
  player.RunFrames(2);  // frame 1 advances 0.1 s (first), frame 2 0.2 s
  EXPECT_EQ(l->heard, (std::vector<std::string>{"Count 1"}));
  // Clip time goes from 0.2 to 0.3 s, so the event at 0.25 and the end of the clip fall into the
  // same frame.
  player.RunFrames(1);  // passes 0.25: the event, then the clip stops
  EXPECT_EQ(l->heard.back(), "Show@3");
  EXPECT_FALSE(anim->IsPlaying());
  player.RunFrames(3);
  EXPECT_EQ(l->heard.size(), 2u);

  clip->SetWrapMode(WrapMode::Loop);
  ASSERT_TRUE(anim->Play("reveal"));
  player.RunFrames(6);  // 0.6 s: two loops and a bit
  // Over 0.6 s the 0.25 s clip passes its start at 0, 0.25 and 0.5, which makes three; the fourth
  // is from the first play.
  EXPECT_EQ(std::count(l->heard.begin(), l->heard.end(), "Count 1"), 4);
  EXPECT_TRUE(anim->IsPlaying());
  EXPECT_FALSE(anim->Play("missing"));
  o->SetActive(false);
  EXPECT_FALSE(anim->IsPlaying()) << "disabling stops it";
}

TEST_F(Animations, ClipDocumentsAreReadOrRefused) {
  auto clip = AnimationClip::FromText("shake", R"({"length": 0.5, "wrapMode": "Loop",
      "events": [{"time": 0.4, "function": "Count", "argument": 2}, {"time": 0.1, "function": "Show"}]})");
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->Length(), 0.5f);
  EXPECT_EQ(clip->GetWrapMode(), WrapMode::Loop);
  ASSERT_EQ(clip->Events().size(), 2u);
  EXPECT_EQ(clip->Events()[0].functionName, "Show") << "in time order";
  EXPECT_EQ(std::get<int64_t>(clip->Events()[1].argument), 2);
  LogCapture log;
  // A document without a length gives null and a logged error, as does text that is not JSON; only
  // the constructor throws, for a negative length.
  EXPECT_FALSE(AnimationClip::FromText("bad", R"({"wrapMode": "Loop"})"));
  EXPECT_FALSE(AnimationClip::FromText("bad", "not json"));
  EXPECT_TRUE(log.Contains(LogType::Error, "animation clip bad"));
  EXPECT_THROW(AnimationClip("neg", -1), ArgumentOutOfRangeError);
}

TEST_F(Animations, SkeletalGraphicPlaysNamedAnimationsOnTracks) {
  auto o = SceneObject::Create("Circle", true);
  auto g = std::make_shared<SkeletalGraphic>();
  g->animations = {{"animation", 0.5f}, {"idle", 1}};
  // Set before Attach, since the starting animation is already on track 0 when Attach returns.
  g->startingAnimation = "idle";
  g->startingLoop = true;
  o->Attach(g);
  auto idle = g->AnimationState().GetCurrent(0);
  ASSERT_TRUE(idle);
  EXPECT_TRUE(idle->loop);
  int completed = 0;
  g->AnimationState().complete.AddListener([&](std::shared_ptr<TrackEntry>) { ++completed; });
  auto e = g->AnimationState().SetAnimation(0, "animation", false);
  ASSERT_TRUE(e);
  EXPECT_EQ(g->AnimationState().GetCurrent(0), e);
  // Six frames of 0.1 s outlast the 0.5 s animation. It does not loop, so `complete` fires once.
  player.RunFrames(6);
  EXPECT_TRUE(e->IsComplete());
  EXPECT_EQ(completed, 1);
  LogCapture log;
  // An unknown name gives null and a logged error, while a negative track index throws.
  EXPECT_EQ(g->AnimationState().SetAnimation(1, "nope", false), nullptr);
  EXPECT_TRUE(log.Contains(LogType::Error, "Animation not found: nope"));
  EXPECT_THROW(g->AnimationState().SetAnimation(-1, "idle", true), ArgumentOutOfRangeError);
}

TEST_F(Animations, SequencesRunAppendedTweensOneAfterAnother) {
  auto a = SceneObject::Create("A", true)->AddComponent<CanvasGroup>();
  auto b = SceneObject::Create("B", true)->AddComponent<CanvasGroup>();
  a->alpha = b->alpha = 0;
  auto mover = SceneObject::Create("M", true);
  auto moverT = std::static_pointer_cast<Transform>(mover->GetTransform().shared_from_this());
  auto seq = Sequence::Create();
  // Paused before the frame below, so that only the separate move advances in it and the fades
  // still start from zero.
  seq->Pause();
  seq->Append(tweens::Fade(a, 1, 0.2f)).Append(tweens::Fade(b, 1, 0.2f));
  tweens::LocalMoveY(moverT, 50, 0.2f)->SetEase(Ease::Linear);
  EXPECT_NEAR(seq->Duration(), 0.4f, 1e-6f);
  player.RunFrames(1);  // the move starts; the paused sequence waits
  EXPECT_EQ(a->alpha, 0);
  // One 0.1 s frame is half of the 0.2 s move, and linear easing makes that half of 50.
  EXPECT_NEAR(mover->GetTransform().LocalPosition().y, 25, 1e-3f);
  bool done = false;
  seq->OnComplete([&] { done = true; });
  seq->Play();
  player.RunFrames(2);  // 0.2 s into the sequence: a is in, b starts
  EXPECT_FLOAT_EQ(a->alpha, 1);
  EXPECT_EQ(b->alpha, 0);
  // The move was never part of the sequence: it has had three frames by now and rests at its end
  // value.
  EXPECT_FLOAT_EQ(mover->GetTransform().LocalPosition().y, 50);
  // With these the sequence has had 0.5 s, past its 0.4 s, so the second fade and the callback are
  // both due.
  player.RunFrames(3);
  EXPECT_FLOAT_EQ(b->alpha, 1);
  EXPECT_TRUE(done);
  EXPECT_EQ(Tweens::ActiveCount(), 0);

  auto started = tweens::Fade(a, 0, 1);
  EXPECT_THROW(seq->Append(nullptr), ArgumentNullError);
  auto other = Sequence::Create();
  other->Append(started);
  // `started` already belongs to `other`, so a second owner is refused with an exception.
  EXPECT_THROW(seq->Append(started), InvalidOperationError) << "a tween belongs to one sequence";
}

TEST_F(Animations, TweensDieWithTheirTargetAndCanBeCompleted) {
  auto o = SceneObject::Create("A", true);
  auto g = o->AddComponent<CanvasGroup>();
  auto t = tweens::Fade(g, 0, 1);
  player.RunFrames(1);
  EXPECT_TRUE(t->IsActive());
  o->Destroy();
  player.RunFrames(2);
  EXPECT_FALSE(t->IsActive());
  // A tween whose target is gone becomes inactive without counting as complete, so the two states
  // must be told apart.
  EXPECT_FALSE(t->IsComplete());

  auto g2 = SceneObject::Create("B", true)->AddComponent<CanvasGroup>();
  auto t2 = tweens::Fade(g2, 0.25f, 10);
  // Complete jumps to the end value at once: no frame runs here, though the fade is 10 s long.
  t2->Complete();
  EXPECT_FLOAT_EQ(g2->alpha, 0.25f);
  EXPECT_TRUE(t2->IsComplete());
}

TEST_F(Animations, AudioSourcesPlayForTheirClipLength) {
  // 22050 samples at 44100 per second make the half second.
  auto clip = std::make_shared<AudioClip>("click", 22050, 1, 44100);  // 0.5 s
  auto src = SceneObject::Create("Music")->AddComponent<AudioSource>();
  EXPECT_FALSE(src->IsPlaying());
  src->Play();
  EXPECT_FALSE(src->IsPlaying()) << "nothing to play";
  src->SetClip(clip);
  src->Play();
  EXPECT_TRUE(src->IsPlaying());
  player.RunFrames(3);  // 0.2 s of frame time
  src->Pause();
  EXPECT_FALSE(src->IsPlaying());
  EXPECT_TRUE(src->IsPaused());
  // Ten frames are about a second, twice the clip's length. The play time checked below is still
  // 0.2 s, so a pause holds the position.
  player.RunFrames(10);
  src->UnPause();
  EXPECT_TRUE(src->IsPlaying());
  EXPECT_NEAR(src->PlayTime(), 0.2f, 1e-4f);
  // 0.3 s of the clip is left and four frames give 0.4 s.
  player.RunFrames(4);
  EXPECT_FALSE(src->IsPlaying()) << "the clip has ended";
  src->loop = true;
  src->Play();
  player.RunFrames(20);
  EXPECT_TRUE(src->IsPlaying());
  // Counts the two Play calls that had a clip. The call without one, the UnPause and the repeats
  // of the loop add nothing.
  EXPECT_EQ(src->PlayCount(), 2);
  src->SetClip(clip);
  EXPECT_FALSE(src->IsPlaying()) << "setting the clip stops it";
}

}  // namespace
}  // namespace engine
