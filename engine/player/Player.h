// The player loop. One frame:
//   platform steps (Java side messages, plug-ins, input) -> fixed steps (0.02 s) -> Start of new
//   components -> Update -> frame tasks, timers and invokes -> LateUpdate -> post-render of
//   cameras -> GUI pass -> end-of-frame tasks -> destruction -> scene loads -> pacing.
// The clock is injectable: tests run frames on a virtual clock that advances one frame period
// per frame (1 / target frame rate, or 1/60 s when the rate is unset); `keel run` uses the real
// clock and sleeps to the target frame rate.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/scene/World.h"

namespace engine {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since the clock started.
  virtual double Now() = 0;
  // Ends a frame that began at `frameStart`: waits (or advances) to the frame period's end.
  virtual void Pace(double frameStart, double period) = 0;
};

class VirtualClock : public Clock {
 public:
  double Now() override { return now_; }
  void Pace(double frameStart, double period) override;
  // Moves time by hand (tests of time limits).
  void Advance(double seconds) { now_ += seconds; }

 private:
  double now_ = 0;
};

class RealClock : public Clock {
 public:
  RealClock();
  double Now() override;
  void Pace(double frameStart, double period) override;

 private:
  double origin_;
};

enum class PlayerStep { Platform, PostRender, Gui, EndOfFrame };

struct PlayerOptions {
  bool realClock = false;
};

class Player {
 public:
  explicit Player(PlayerOptions options = {});
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  static Player* Current();

  World& GetWorld() { return world_; }
  Clock& GetClock() { return *clock_; }
  // Only on a virtual-clock player (null otherwise).
  VirtualClock* Virtual() { return virtual_; }

  // Loads the first scene named in the application package's scenes/scenes.txt. False (with a
  // logged error) when there is none.
  bool LoadFirstScene();

  // Runs one frame; false once the application has quit.
  bool Step();
  // Runs up to n frames; returns how many ran (fewer when the application quit).
  int RunFrames(int n);
  // Runs frames until `seconds` of clock time have passed or the application quit.
  int RunFor(double seconds);
  // Runs until the application quits.
  int RunUntilQuit();
  bool HasQuit() const { return quit_; }

  // Extension points of later layers (the Java side, input, the frame buffer). Steps of one
  // kind run in the order they were added. A step added while steps run first runs at the
  // next pass of its kind; a step removed while steps run (itself included) runs no more, and
  // its function ends once the pass is over.
  int AddStep(PlayerStep step, std::function<void()> fn);
  void RemoveStep(int id);

  // Application events from the platform (or tests).
  void SetFocus(bool focus);
  void SetPause(bool paused);

  // Frame period used for pacing: 1 / Application target frame rate, 1/60 when unset.
  double FramePeriod() const;

 private:
  void RunSteps(PlayerStep step);
  void DropRemovedSteps();
  void Quit();

  std::unique_ptr<Clock> clock_;
  VirtualClock* virtual_ = nullptr;
  World world_;
  struct StepHook {
    int id;  // 0 once removed during a pass
    PlayerStep step;
    std::function<void()> fn;
  };
  // Each hook on its own, so that a pass calls it in place while others are added.
  std::vector<std::unique_ptr<StepHook>> steps_;
  int nextStep_ = 1;
  int stepPasses_ = 0;  // passes running now (a step may step the player)
  bool stepsRemoved_ = false;
  bool quit_ = false;
  double lastFrame_ = 0;
  Player* previous_ = nullptr;
};

}  // namespace engine
