// Tweens: values moved over time, and sequences of them.
//
//   auto seq = engine::Sequence::Create();
//   seq->Pause();
//   seq->Append(engine::tweens::Fade(group, 1, 0.1f));   // one after another
//   engine::tweens::LocalMoveY(background, 0, 0.1f);     // starts on its own
//   seq->Play();
//
// A tween starts at the first tick after it was created (or played), takes the target's value
// at that moment as its start, and reaches its end value exactly at the end of its duration.
// Ticks run once a frame in the player's input step on game time (SetUnscaled: real frame
// time); a duration of 0 ends at the first tick. A tween whose target is destroyed is killed
// quietly. Tweens appended to a sequence are run by it and nowhere else; a tween can belong to
// one sequence only, and only before it started. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "engine/core/Object.h"

namespace engine {

enum class Ease : int { Linear = 0, InQuad, OutQuad, InOutQuad, InCubic, OutCubic, InOutCubic };

float ApplyEase(Ease ease, float t);

class Tween : public std::enable_shared_from_this<Tween> {
 public:
  using Getter = std::function<float()>;
  using Setter = std::function<void(float)>;

  // A tween of one float from getter() (taken at start) to `to`. With a target, the tween dies
  // with it.
  static std::shared_ptr<Tween> To(Getter getter, Setter setter, float to, float duration,
                                   std::shared_ptr<Object> target = nullptr);
  virtual ~Tween() = default;

  Tween& SetEase(Ease ease);
  Tween& SetDelay(float seconds);
  Tween& SetUnscaled(bool unscaled);
  Tween& OnComplete(std::function<void()> fn);

  void Play();
  void Pause();
  // Stops for good; with complete, jumps to the end first (end values, completion callback).
  void Kill(bool complete = false);
  void Complete() { Kill(true); }

  bool IsPlaying() const { return active_ && playing_; }
  bool IsActive() const { return active_; }
  bool IsComplete() const { return complete_; }
  // Delay plus duration (a sequence: up to its last end).
  virtual float Duration() const { return delay_ + duration_; }
  float Elapsed() const { return elapsed_; }

  // Advances by `dt` seconds (what the tick does).
  void Advance(float dt);

 protected:
  Tween() = default;
  // Moves to `t` seconds from the tween's start; returns true when it has ended.
  virtual bool Goto(float t);
  virtual bool TargetAlive() const;
  void MarkNested() { nested_ = true; }
  bool Started() const { return started_; }
  void Finish();

  float duration_ = 0;
  float delay_ = 0;
  bool unscaled_ = false;

 private:
  friend class Sequence;
  friend struct TweenRunner;
  friend class Tweens;
  Getter getter_;
  Setter setter_;
  float from_ = 0, to_ = 0;
  Ease ease_ = Ease::OutQuad;
  std::weak_ptr<Object> target_;
  bool hasTarget_ = false;
  std::function<void()> onComplete_;
  float elapsed_ = 0;
  bool started_ = false;
  bool playing_ = true;
  bool active_ = true;
  bool complete_ = false;
  bool nested_ = false;
  bool registered_ = false;
};

class Sequence : public Tween {
 public:
  static std::shared_ptr<Sequence> Create();

  // Adds after everything appended so far. InvalidOperationError when the tween is already
  // in a sequence or has started; null is an ArgumentNullError.
  Sequence& Append(const std::shared_ptr<Tween>& tween);
  // Adds at the start of the last appended tween (runs alongside it).
  Sequence& Join(const std::shared_ptr<Tween>& tween);
  Sequence& AppendInterval(float seconds);
  Sequence& AppendCallback(std::function<void()> fn);
  int Count() const { return static_cast<int>(items_.size()); }

  float Duration() const override;

 protected:
  bool Goto(float t) override;
  bool TargetAlive() const override { return true; }

 private:
  struct Item {
    float start;
    std::shared_ptr<Tween> tween;  // null for a callback
    std::function<void()> callback;
    bool called = false;
  };
  Sequence() = default;
  void Adopt(const std::shared_ptr<Tween>& tween);
  std::vector<Item> items_;
  float end_ = 0;
  float lastStart_ = 0;
};

class Tweens {
 public:
  // Tweens running on their own (not inside a sequence), killed or not yet removed included.
  static int ActiveCount();
  static void KillAll();
  // Runs one tick of every playing tween (what the player's step does).
  static void Tick(float scaledDelta, float unscaledDelta);
};

}  // namespace engine
