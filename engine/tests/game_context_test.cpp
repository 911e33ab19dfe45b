#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/io/Application.h"
#include "engine/player/Player.h"
#include "engine/scene/UiTransform.h"
#include "engine/scene/World.h"

namespace engine {
namespace {

// Slots that note their end in the test's own record, and reach other slots on the way out.
std::vector<std::string>* gEnded = nullptr;  // the test's probe, not game state

struct First {
  ~First() { gEnded->push_back("first"); }
};
struct Second {
  ~Second() {
    gEnded->push_back("second");
    (void)GameSlot<First>();  // still there: it was made before this one
  }
};
struct LateMaker {
  ~LateMaker() {
    gEnded->push_back("late maker");
    (void)GameSlot<Second>();  // made while the game ends: it ends as well
  }
};
struct Counter {
  static inline int alive = 0;  // the test's probe, not game state
  Counter() { ++alive; }
  ~Counter() { --alive; }
};

TEST(GameContext, SlotsAreMadeOnFirstUseOncePerGameAndEndNewestFirst) {
  std::vector<std::string> ended;
  gEnded = &ended;
  {
    GameContext game;
    EXPECT_EQ(game.Game().Find<First>(), nullptr);
    First& first = GameSlot<First>();
    EXPECT_EQ(&first, &GameSlot<First>());
    EXPECT_EQ(&first, game.Game().Find<First>());
    GameSlot<Second>();
  }
  EXPECT_EQ(ended, (std::vector<std::string>{"second", "first"}));
  ended.clear();
  {
    GameContext game;
    GameSlot<First>();
    GameSlot<LateMaker>();
  }
  // The late maker goes first, makes Second on its way out, which then goes before First.
  EXPECT_EQ(ended, (std::vector<std::string>{"late maker", "second", "first"}));
  gEnded = nullptr;
}

TEST(GameContext, TwoGamesInOneProcessHaveSeparateStateAndTheOuterOneComesBack) {
  Application::SetTargetFrameRate(30);
  UiTransform::SetRootSize({640, 480});
  Player outer;
  {
    GameContext inner;
    EXPECT_EQ(&GameContext::Current(), &inner);
    EXPECT_EQ(Application::TargetFrameRate(), -1);
    EXPECT_EQ(UiTransform::RootSize(), (Vector2{1080, 1920}));
    EXPECT_EQ(Player::Current(), nullptr);
    Player second;
    EXPECT_EQ(Player::Current(), &second);
    UiTransform::SetRootSize({300, 200});
  }
  EXPECT_EQ(Application::TargetFrameRate(), 30);
  EXPECT_EQ(UiTransform::RootSize(), (Vector2{640, 480}));
  EXPECT_EQ(Player::Current(), &outer);
  EXPECT_EQ(World::Current(), &outer.GetWorld());
}

TEST(GameContext, EndingAGameEndsItsSlotsAndNoOtherGames) {
  GameSlot<Counter>();
  {
    GameContext game;
    GameSlot<Counter>();
    EXPECT_EQ(Counter::alive, 2);
  }
  EXPECT_EQ(Counter::alive, 1);
}

TEST(GameContext, TheScriptPartIsReplacedWholeAndTheGameGoesOn) {
  GameContext& game = GameContext::Current();
  ScriptSlot<Counter>();
  GameSlot<First>();
  const unsigned generation = game.ScriptGeneration();
  game.ReplaceScriptPart();
  EXPECT_EQ(Counter::alive, 0);
  EXPECT_EQ(game.Script().Find<Counter>(), nullptr);
  EXPECT_EQ(game.ScriptGeneration(), generation + 1);
  EXPECT_NE(game.Game().Find<First>(), nullptr);
  std::vector<std::string> ended;
  gEnded = &ended;
  game.Game().Clear();
  gEnded = nullptr;
}

TEST(GameContext, AThreadWithoutAGameIsRefusedUntilItActivatesOne) {
  GameContext& game = GameContext::Current();
  Application::SetTargetFrameRate(12);
  std::string refused;
  int seen = 0;
  std::thread worker([&] {
    try {
      Application::TargetFrameRate();
    } catch (const InvalidOperationError& e) {
      refused = e.what();
    }
    GameContext::Activation active(game);
    seen = Application::TargetFrameRate();
  });
  worker.join();
  EXPECT_EQ(refused, "no game context is current on this thread");
  EXPECT_EQ(seen, 12);
}

// Slot types of their own, so that the main thread has new slots to make.
template <int I>
struct Numbered {
  int value = I;
};
template <int... I>
void MakeNumbered(std::integer_sequence<int, I...>) {
  (GameSlot<Numbered<I>>(), ...);
}

// The game's other threads (the Java side posting messages, socket threads) look up slots that
// exist while the main thread goes on making new ones.
TEST(GameContext, AThreadOfTheGameFindsItsSlotsWhileTheMainThreadMakesNewOnes) {
  GameContext& game = GameContext::Current();
  GameSlot<Numbered<-1>>().value = 42;
  std::latch both(2);
  std::atomic<bool> made{false};
  bool alwaysFound = true;
  int looks = 0;
  std::thread other([&] {
    GameContext::Activation active(game);
    both.arrive_and_wait();
    do {
      const Numbered<-1>* slot = FindGameSlot<Numbered<-1>>();
      alwaysFound = alwaysFound && slot && slot->value == 42;
      ++looks;
    } while (!made.load());
  });
  both.arrive_and_wait();
  MakeNumbered(std::make_integer_sequence<int, 300>());
  made.store(true);
  other.join();
  EXPECT_TRUE(alwaysFound);
  EXPECT_GT(looks, 0);
  EXPECT_EQ(GameSlot<Numbered<299>>().value, 299);
}

TEST(GameContext, LogLinesReachTheListenersOfTheirOwnGame) {
  LogCapture outer;
  {
    GameContext inner;
    LogCapture mine;
    Log::Info("inner line");
    EXPECT_TRUE(mine.Contains("inner line"));
  }
  Log::Info("outer line");
  EXPECT_TRUE(outer.Contains("outer line"));
  EXPECT_FALSE(outer.Contains("inner line"));
}

}  // namespace
}  // namespace engine
