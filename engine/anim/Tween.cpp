/*
 * Moves float values over time, driven by one list of running tweens per game. Creating a tween or
 * sequence registers it and makes sure the player step that calls Tick is installed. Tick advances
 * the tweens in the list, Goto turns elapsed time into a value, and Finish marks the end and runs
 * the callback. A tween adopted by a sequence leaves the list at the next tick and is then driven
 * by the sequence's Goto.
 */
#include "engine/anim/Tween.h"

#include <algorithm>

#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/player/Time.h"
#include "engine/runtime/PlayerHook.h"

namespace engine {

struct TweenRoots {
  std::vector<std::shared_ptr<Tween>> roots;
};

struct TweenRunner {
  static std::vector<std::shared_ptr<Tween>>& Roots() {
    KEEL_ASSERT_MAIN_THREAD();
    return GameSlot<TweenRoots>().roots;
  }
  static void Register(const std::shared_ptr<Tween>& t) {
    static const char key = 0;
    const HookResult r = EnsurePlayerStep(&key, PlayerStep::Platform, [] {
      Tweens::Tick(static_cast<float>(Time::deltaTime()),
                   static_cast<float>(Time::unscaledDeltaTime()));
    });
    // The clearing has to come before the push below, or the new tween would go with the old ones.
    if (r == HookResult::Installed) Roots().clear();  // a new player: earlier tweens are gone
    t->registered_ = true;
    Roots().push_back(t);
  }
};

float ApplyEase(Ease ease, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  switch (ease) {
    case Ease::Linear:
      return t;
    case Ease::InQuad:
      return t * t;
    case Ease::OutQuad:
      return t * (2 - t);
    case Ease::InOutQuad:
      // The halves meet at 0.5: t = 0.25 gives 0.125 and t = 0.75 gives 0.875.
      return t < 0.5f ? 2 * t * t : -1 + (4 - 2 * t) * t;
    case Ease::InCubic:
      return t * t * t;
    case Ease::OutCubic: {
      const float u = t - 1;
      return u * u * u + 1;
    }
    case Ease::InOutCubic:
      return t < 0.5f ? 4 * t * t * t : (t - 1) * (2 * t - 2) * (2 * t - 2) + 1;
  }
  return t;
}

std::shared_ptr<Tween> Tween::To(Getter getter, Setter setter, float to, float duration,
                                 std::shared_ptr<Object> target) {
  if (!getter || !setter) throw ArgumentNullError("A tween needs a getter and a setter.");
  std::shared_ptr<Tween> t(new Tween());
  t->getter_ = std::move(getter);
  t->setter_ = std::move(setter);
  t->to_ = to;
  t->duration_ = std::max(0.0f, duration);
  // The flag tells "no target" from "target gone", which an empty weak pointer alone cannot.
  if (target) {
    t->target_ = target;
    t->hasTarget_ = true;
  }
  TweenRunner::Register(t);
  return t;
}

Tween& Tween::SetEase(Ease ease) {
  ease_ = ease;
  return *this;
}

Tween& Tween::SetDelay(float seconds) {
  delay_ = std::max(0.0f, seconds);
  return *this;
}

Tween& Tween::SetUnscaled(bool unscaled) {
  unscaled_ = unscaled;
  return *this;
}

Tween& Tween::OnComplete(std::function<void()> fn) {
  onComplete_ = std::move(fn);
  return *this;
}

void Tween::Play() {
  playing_ = true;
}
void Tween::Pause() {
  playing_ = false;
}

bool Tween::TargetAlive() const {
  return !hasTarget_ || Alive(target_);
}

// The flags change before the callback runs, so a callback that kills or completes this tween
// again returns at the first check. The function is copied because the callback may replace
// onComplete_ while it runs.
void Tween::Finish() {
  if (!active_) return;
  complete_ = true;
  active_ = false;
  if (onComplete_) {
    auto fn = onComplete_;
    fn();
  }
}

void Tween::Kill(bool complete) {
  if (!active_) return;
  if (complete && TargetAlive()) {
    // Duration() includes the delay, so the jump also gets past a delay that is still running. A
    // tween that had not started reads its start value now.
    Goto(Duration());
    Finish();
    return;
  }
  active_ = false;
}

void Tween::Advance(float dt) {
  if (!active_ || !playing_) return;
  if (!TargetAlive()) {
    active_ = false;
    return;
  }
  elapsed_ += dt;
  if (Goto(elapsed_)) Finish();
}

// Takes the absolute time, delay included, and reads the start value on the first call past the
// delay. With delay 1, duration 2, from 0 to 10 and the default OutQuad, t = 2 gives u = 0.5,
// eased to 0.75, so 7.5 is set.
bool Tween::Goto(float t) {
  if (t < delay_) return false;
  if (!started_) {
    started_ = true;
    from_ = getter_();
  }
  const float u = duration_ > 0 ? std::min(1.0f, (t - delay_) / duration_) : 1.0f;
  setter_(from_ + (to_ - from_) * ApplyEase(ease_, u));
  return u >= 1.0f;
}

// The sequence is registered and playing from the start. Left empty it would end at its first
// tick, so fill or pause it before then.
std::shared_ptr<Sequence> Sequence::Create() {
  std::shared_ptr<Sequence> s(new Sequence());
  TweenRunner::Register(s);
  return s;
}

void Sequence::Adopt(const std::shared_ptr<Tween>& tween) {
  if (!tween) throw ArgumentNullError("Cannot add a null tween to a sequence.");
  if (tween.get() == this) throw InvalidOperationError("A sequence cannot contain itself.");
  // The elapsed time is checked as well because a tween still waiting out its delay has advanced
  // without being marked as started.
  if (tween->nested_ || tween->started_ || tween->elapsed_ > 0) {
    throw InvalidOperationError(
        "A tween that is in a sequence or has started cannot be added to one.");
  }
  tween->MarkNested();
}

// Appending A of 1 second, joining B of 3 and appending C puts A and B at 0 and C at 3, and a
// further Join would start at 3 too. The length is read here once, so set a tween's delay before
// adding it.
Sequence& Sequence::Append(const std::shared_ptr<Tween>& tween) {
  Adopt(tween);
  lastStart_ = end_;
  items_.push_back(Item{end_, tween, nullptr});
  end_ += tween->Duration();
  return *this;
}

Sequence& Sequence::Join(const std::shared_ptr<Tween>& tween) {
  Adopt(tween);
  items_.push_back(Item{lastStart_, tween, nullptr});
  end_ = std::max(end_, lastStart_ + tween->Duration());
  return *this;
}

// lastStart_ stays as it is, so a Join after an interval still runs alongside the last appended
// tween.
Sequence& Sequence::AppendInterval(float seconds) {
  end_ += std::max(0.0f, seconds);
  return *this;
}

Sequence& Sequence::AppendCallback(std::function<void()> fn) {
  items_.push_back(Item{end_, nullptr, std::move(fn)});
  return *this;
}

float Sequence::Duration() const {
  return delay_ + end_;
}

bool Sequence::Goto(float t) {
  t -= delay_;
  if (t < 0) return false;
  bool done = true;
  // An item's step may append to this sequence; walk by index.
  for (size_t i = 0; i < items_.size(); ++i) {
    if (t < items_[i].start) {
      done = false;
      continue;
    }
    if (!items_[i].tween) {
      if (!items_[i].called) {
        // Marked before the call so that it runs once. The callback is copied, since an append
        // from inside it can reallocate items_.
        items_[i].called = true;
        if (items_[i].callback) {
          auto fn = items_[i].callback;
          fn();
        }
      }
      continue;
    }
    auto tw = items_[i].tween;
    // A child that already finished or was killed counts as done and does not hold the sequence
    // back.
    if (!tw->active_) continue;
    if (!tw->TargetAlive()) {
      tw->active_ = false;
      continue;
    }
    // The child's time is derived from the sequence's, not summed: at t = 3.5 an item starting at
    // 3 stands at 0.5.
    tw->elapsed_ = t - items_[i].start;
    if (tw->Goto(tw->elapsed_)) {
      tw->Finish();
    } else {
      done = false;
    }
  }
  // The second condition makes a trailing interval count, as it has no item of its own.
  return done && t >= end_;
}

int Tweens::ActiveCount() {
  int n = 0;
  for (auto& t : TweenRunner::Roots()) {
    // Ended and adopted tweens stay in the list until the next tick, so they are filtered out
    // here.
    if (t->IsActive() && !t->nested_) ++n;
  }
  return n;
}

void Tweens::KillAll() {
  auto roots = TweenRunner::Roots();
  for (auto& t : roots) t->Kill();
  TweenRunner::Roots().clear();
}

void Tweens::Tick(float scaledDelta, float unscaledDelta) {
  auto roots = TweenRunner::Roots();  // tweens made during the tick start at the next one
  for (auto& t : roots) {
    // Checked at each turn, because the callback of an earlier tween may have killed or adopted
    // this one.
    if (t->nested_ || !t->active_) continue;
    t->Advance(t->unscaled_ ? unscaledDelta : scaledDelta);
  }
  // Works on the live list and not the copy, so tweens made during this tick are kept.
  std::erase_if(TweenRunner::Roots(),
                [](const std::shared_ptr<Tween>& t) { return t->nested_ || !t->active_; });
}

}  // namespace engine
