/*
 * Drives the game frame by frame. Step reads the clock, fills the world's TimeState, runs the
 * world's phases with the added hooks between them, and paces to the frame's end; RunFrames,
 * RunFor and RunUntilQuit only repeat it until quit_ is set. The constructor makes the player
 * current for the game and the destructor puts the previous one back, so nested players must end
 * newest first. Hooks may add or remove hooks and even step the player, which is why removal is
 * deferred while a pass runs.
 */
#include "engine/player/Player.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/io/AppPackage.h"
#include "engine/io/Application.h"
#include "engine/io/Prefs.h"
#include "engine/scene/Scene.h"

namespace engine {
namespace {
struct CurrentPlayer {
  Player* player = nullptr;
};

// Stored preferences reach the disk when the application may be killed next: at pause and quit.
void SavePrefs() {
  // Quit and pause also happen in players that run without a configured application; there is then
  // nothing to save.
  if (Application::IsConfigured()) Prefs::Save();
}
}  // namespace

void VirtualClock::Pace(double frameStart, double period) {
  // Time never goes back: if Advance moved the clock past the frame's end, that time stays. A
  // frame begun at 1.0 with period 0.02 ends at 1.02, but after Advance(0.5) it ends at 1.5.
  now_ = std::max(now_, frameStart + period);
}

RealClock::RealClock() {
  // The steady clock counts from an arbitrary point, so its first reading is kept and subtracted:
  // Now() starts near 0 and ignores changes of the system time.
  origin_ =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double RealClock::Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
             .count() -
         origin_;
}

void RealClock::Pace(double frameStart, double period) {
  // Sleeps only for what the frame's work left of the period. A frame that overran does not sleep,
  // and the lost time is not made up by later frames.
  const double wait = frameStart + period - Now();
  if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
}

Player::Player(PlayerOptions options) {
  if (options.realClock) {
    clock_ = std::make_unique<RealClock>();
  } else {
    auto v = std::make_unique<VirtualClock>();
    // Taken before the move: virtual_ is a plain view of the clock that clock_ owns.
    virtual_ = v.get();
    clock_ = std::move(v);
  }
  auto& current = GameSlot<CurrentPlayer>();
  previous_ = current.player;
  current.player = this;
  // Scenes come from the application package unless a test installs its own source.
  world_.SetSceneSource([](const std::string& name) -> std::optional<std::string> {
    // Checked at each load, not at construction, so a package opened after the player was made is
    // still found.
    if (!Application::IsConfigured() || !Application::Package()) return std::nullopt;
    return Application::Package()->Read("scenes/" + name + ".json");
  });
}

Player::~Player() {
  // Objects go while this player is still current, so their teardown code can reach it through
  // Current().
  world_.DestroyAll();
  // Looks the slot up without creating it. A newer player that has taken over as current is left
  // in place.
  CurrentPlayer* current = FindGameSlot<CurrentPlayer>();
  if (current && current->player == this) current->player = previous_;
}

Player* Player::Current() {
  CurrentPlayer* current = FindGameSlot<CurrentPlayer>();
  return current ? current->player : nullptr;
}

bool Player::LoadFirstScene() {
  if (!Application::IsConfigured() || !Application::Package()) {
    Log::Error("no application package is open");
    return false;
  }
  auto list = Application::Package()->Read("scenes/scenes.txt");
  // Takes the first line that is neither empty nor a '#' comment, after cutting trailing spaces
  // and '\r'. "# list\r\nMenu \r\n" gives "Menu". Leading spaces are kept and become part of the
  // name.
  std::string first;
  if (list) {
    size_t start = 0;
    while (start < list->size() && first.empty()) {
      size_t end = list->find('\n', start);
      if (end == std::string::npos) end = list->size();
      std::string line = list->substr(start, end - start);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (!line.empty() && line[0] != '#') first = line;
      start = end + 1;
    }
  }
  if (first.empty()) {
    Log::Error("the application package lists no scene in scenes/scenes.txt");
    return false;
  }
  return SceneManager::LoadSceneNow(first) != nullptr;
}

double Player::FramePeriod() const {
  const int fps = Application::TargetFrameRate();
  return fps > 0 ? 1.0 / fps : 1.0 / 60.0;
}

bool Player::Step() {
  KEEL_ASSERT_MAIN_THREAD();
  if (quit_) return false;
  TimeState& t = world_.Time();
  const double now = clock_->Now();
  const double period = FramePeriod();
  ++t.frameCount;
  // The first frame has no predecessor, so it reports one full period as its delta while time and
  // unscaledTime stay at 0. At 50 frames a second on a virtual clock, frame 1 has delta 0.02 at
  // time 0, and frame 2 has delta 0.02 at time 0.02.
  t.unscaledDeltaTime = t.frameCount == 1 ? period : std::max(0.0, now - lastFrame_);
  // The cap comes before scaling and before the sums, so a long stall advances game time by at
  // most maximumDeltaTime. lastFrame_ takes the uncapped clock, so the part cut off is dropped,
  // not carried into the next frame.
  t.unscaledDeltaTime = std::min(t.unscaledDeltaTime, t.maximumDeltaTime);
  if (t.frameCount > 1) t.unscaledTime += t.unscaledDeltaTime;
  t.deltaTime = t.unscaledDeltaTime * t.timeScale;
  if (t.frameCount > 1) t.time += t.deltaTime;
  t.realtime = now;
  lastFrame_ = now;

  RunSteps(PlayerStep::Platform);
  world_.RunStarts();
  world_.RunFixedSteps();
  // Second pass: components that appeared during the fixed steps get their Start before this
  // frame's Update.
  world_.RunStarts();
  world_.RunUpdate();
  world_.RunTaskSlot();
  world_.RunLateUpdate();
  world_.RunPostRender();
  RunSteps(PlayerStep::PostRender);
  world_.RunGui();
  RunSteps(PlayerStep::Gui);
  world_.RunEndOfFrame();
  RunSteps(PlayerStep::EndOfFrame);
  world_.RunDestruction();
  world_.RunSceneLoads();
  // A quit request takes effect only here, so the frame that makes it still completes all its
  // phases; it then returns without pacing.
  if (Application::IsQuitRequested()) {
    Quit();
    return false;
  }
  clock_->Pace(now, period);
  return true;
}

void Player::Quit() {
  if (quit_) return;
  // Set before the broadcast, so the quit handlers cannot start a second quit by stepping the
  // player. Saving comes last to include preferences the handlers write.
  quit_ = true;
  world_.BroadcastQuit();
  SavePrefs();
}

int Player::RunFrames(int n) {
  int ran = 0;
  while (ran < n && !quit_) {
    Step();
    // The frame in which the application quits counts too, as Step's result is not looked at.
    ++ran;
  }
  return ran;
}

int Player::RunFor(double seconds) {
  const double end = clock_->Now() + seconds;
  int ran = 0;
  // The slack absorbs rounding in the summed periods. Ten periods of 0.1 add up to just under 1.0,
  // and without it RunFor(1.0) would run an eleventh frame.
  while (!quit_ && clock_->Now() < end - 1e-9) {
    Step();
    ++ran;
  }
  return ran;
}

int Player::RunUntilQuit() {
  int ran = 0;
  while (!quit_) {
    Step();
    ++ran;
  }
  return ran;
}

int Player::AddStep(PlayerStep step, std::function<void()> fn) {
  // Ids start at 1, which leaves 0 free to mark a removed hook.
  steps_.push_back(std::make_unique<StepHook>(StepHook{nextStep_, step, std::move(fn)}));
  return nextStep_++;
}

void Player::RemoveStep(int id) {
  if (id <= 0) return;
  for (auto& h : steps_) {
    // Only marked here: RunSteps skips id 0, and the function object survives in case it is the
    // one running now.
    if (h->id == id) h->id = 0;
  }
  stepsRemoved_ = true;
  // A pass may be calling it: then it goes when the pass is over.
  if (stepPasses_ == 0) DropRemovedSteps();
}

void Player::DropRemovedSteps() {
  if (!stepsRemoved_) return;
  stepsRemoved_ = false;
  // The functions end after the list is whole again: their captures' destructors may reach
  // the player.
  std::vector<std::unique_ptr<StepHook>> gone;
  for (auto& h : steps_) {
    if (h->id == 0) gone.push_back(std::move(h));
  }
  // The hooks moved out above left null pointers behind; erasing those keeps the others in the
  // order they were added.
  std::erase(steps_, nullptr);
}

void Player::RunSteps(PlayerStep step) {
  if (steps_.empty()) return;
  // Steps added meanwhile are appended behind `n`; hooks never move, and none is erased
  // while a pass runs.
  struct Pass {
    Player& p;
    explicit Pass(Player& player) : p(player) { ++p.stepPasses_; }
    ~Pass() {
      // Passes can nest, so only the outermost one erases; an inner one would pull hooks from
      // under the outer loop's index. Being a destructor, this also runs when an exception leaves
      // the pass.
      if (--p.stepPasses_ == 0) p.DropRemovedSteps();
    }
  } pass(*this);
  const size_t n = steps_.size();
  for (size_t i = 0; i < n; ++i) {
    StepHook& h = *steps_[i];
    if (h.id == 0 || h.step != step) continue;
    // A failing hook is logged and the remaining hooks of the pass still run.
    try {
      h.fn();
    } catch (const std::exception& e) {
      Log::Exception(e.what());
    }
  }
}

void Player::SetFocus(bool focus) {
  Application::SetFocused(focus);
  world_.BroadcastFocus(focus);
}

void Player::SetPause(bool paused) {
  // Handlers run before the save, so what they store in the preferences is written as well.
  world_.BroadcastPause(paused);
  if (paused) SavePrefs();
}

}  // namespace engine
