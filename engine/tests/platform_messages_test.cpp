/*
 * Checks that text messages addressed to scene objects by name are queued when posted and
 * delivered inside a player's frame, on the thread that runs it and ahead of the probe's Update.
 * The tests post, run frames and read back what a MessageProbe recorded: got holds its Update
 * calls as well, while Messages() gives just the messages. A player delivers nothing until
 * PlatformMessages is attached to it, which the fixture does for its tests and the last test does
 * by hand.
 */
#include <gtest/gtest.h>

#include <thread>

#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/io/Application.h"
#include "engine/platform/PlatformMessages.h"
#include "engine/player/Player.h"
#include "engine/scene/SceneObject.h"
#include "engine/tests/MessageProbe.h"

namespace engine {
namespace {

using testing_support::AddProbe;
using testing_support::MessageProbe;

class PlatformMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override { PlatformMessages::Attach(player); }
  Player player;
};

TEST_F(PlatformMessagesTest, MessageFromAnotherThreadArrivesOnTheMainThreadBeforeUpdate) {
  auto probe = AddProbe("SDKControl");
  player.RunFrames(1);  // the probe's first Update
  // Drops the entries of the first frame, so that got[0] and got[1] below are what the delivering
  // frame recorded.
  probe->got.clear();
  // The Java side's thread works for this game.
  std::thread javaSide([&game = GameContext::Current()] {
    // The capture is evaluated on the test thread, so game is the test's own context; it has to be
    // made current here before the post.
    GameContext::Activation active(game);
    PlatformMessages::Post("SDKControl", "OnText", "hello");
  });
  // Joining first means the post has finished before Pending() is read, so the count can't depend
  // on timing.
  javaSide.join();
  EXPECT_EQ(PlatformMessages::Pending(), 1u);
  EXPECT_TRUE(probe->Messages().empty());  // nothing happens outside a frame

  player.RunFrames(1);
  ASSERT_EQ(probe->got.size(), 2u);
  EXPECT_EQ(probe->got[0].method, "OnText");
  EXPECT_EQ(probe->got[0].arg, "hello");
  EXPECT_EQ(probe->got[0].thread, std::this_thread::get_id());
  EXPECT_EQ(probe->got[1].method, "Update");
  EXPECT_EQ(probe->got[0].frame, probe->got[1].frame);
  EXPECT_EQ(PlatformMessages::Pending(), 0u);
}

TEST_F(PlatformMessagesTest, DeliveredInPostingOrderAndLaterPostsWaitForTheNextFrame) {
  auto probe = AddProbe("SDKControl");
  // The probe's own post of "d" happens while the first frame delivers, so it is still pending
  // afterwards and arrives one frame later.
  probe->repost = "d";
  for (const char* s : {"a", "b", "c"}) PlatformMessages::Post("SDKControl", "OnText", s);
  player.RunFrames(1);
  auto got = probe->Messages();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].arg + got[1].arg + got[2].arg, "abc");
  EXPECT_EQ(PlatformMessages::Pending(), 1u);
  player.RunFrames(1);
  got = probe->Messages();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[3].arg, "d");
  EXPECT_EQ(got[3].frame, got[0].frame + 1);
}

TEST_F(PlatformMessagesTest, DelayedMessageWaitsForTheClock) {
  auto probe = AddProbe("SDKControl");
  PlatformMessages::PostAfter(0.5, "SDKControl", "OnText", "late");
  PlatformMessages::Post("SDKControl", "OnText", "early");
  // 0.45 s is short of the 0.5 s delay, so "early" overtakes "late" although it was posted second;
  // the next 0.1 s brings the clock to about 0.55.
  player.RunFor(0.45);
  auto got = probe->Messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].arg, "early");
  player.RunFor(0.1);
  got = probe->Messages();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].arg, "late");
  EXPECT_GE(player.GetClock().Now(), 0.5);
}

TEST_F(PlatformMessagesTest, MessagesDueTogetherArriveInPostingOrderWhateverTheirDelay) {
  auto probe = AddProbe("SDKControl");
  player.RunFrames(2);  // the clock is past 0: a delay of 0 is due "now", not at time 0
  PlatformMessages::PostAfter(0, "SDKControl", "OnText", "a");
  PlatformMessages::Post("SDKControl", "OnText", "b");
  PlatformMessages::PostAfter(0.3, "SDKControl", "OnText", "c");
  // d has the shorter delay but was posted after c. When one frame passes both due times, the
  // order is c, d; sorting by due time would give d, c.
  PlatformMessages::PostAfter(0.1, "SDKControl", "OnText", "d");
  PlatformMessages::Post("SDKControl", "OnText", "e");
  player.RunFrames(1);
  std::string order;
  for (const auto& g : probe->Messages()) order += g.arg;
  EXPECT_EQ(order, "abe");
  player.Virtual()->Advance(1);  // one long frame: c and d fall due together
  player.RunFrames(1);
  // Messages() still includes the earlier deliveries, so the text is rebuilt from the start: "abe"
  // and then "cd".
  order.clear();
  for (const auto& g : probe->Messages()) order += g.arg;
  EXPECT_EQ(order, "abecd");
}

TEST_F(PlatformMessagesTest, MissingObjectOrReceiverIsAWarningAndTheTextIsNotLogged) {
  auto probe = AddProbe("SDKControl");
  auto hidden = AddProbe("Hidden");
  // An inactive object is treated like a missing one, with the same warning.
  hidden->GetSceneObject().SetActive(false);
  LogCapture log;
  PlatformMessages::Post("Nobody", "OnText", "secret-token-1");
  PlatformMessages::Post("Hidden", "OnText", "secret-token-2");
  PlatformMessages::Post("SDKControl", "NoSuchMethod", "secret-token-3");
  player.RunFrames(1);
  EXPECT_TRUE(log.Contains(LogType::Warning, "no active scene object named 'Nobody'"));
  EXPECT_TRUE(log.Contains(LogType::Warning, "no active scene object named 'Hidden'"));
  EXPECT_TRUE(log.Contains(LogType::Warning, "NoSuchMethod"));
  // The three texts share this prefix, so one search covers them all.
  EXPECT_FALSE(log.Contains("secret-token"));
  EXPECT_TRUE(probe->Messages().empty());
  EXPECT_TRUE(hidden->Messages().empty());
  EXPECT_EQ(PlatformMessages::Pending(), 0u);  // dropped, not kept for later
}

// Uses no fixture, because the fixture's SetUp would already have attached a player.
TEST(PlatformMessagesAttach, TheStepGoesWithItsPlayerAndTheNextPlayerTakesOver) {
  {
    Player first;
    PlatformMessages::Attach(first);
    EXPECT_TRUE(PlatformMessages::IsAttachedTo(first));
  }
  // Posted while no player exists: the queue isn't owned by a player, so the message waits for
  // second.
  PlatformMessages::Post("SDKControl", "OnText", "kept");
  Player second;
  EXPECT_FALSE(PlatformMessages::IsAttachedTo(second));
  auto probe = AddProbe("SDKControl");
  second.RunFrames(1);
  EXPECT_TRUE(probe->Messages().empty());  // no player delivers until one is attached
  PlatformMessages::AttachCurrent();
  PlatformMessages::AttachCurrent();  // idempotent: one step, one delivery
  EXPECT_TRUE(PlatformMessages::IsAttachedTo(second));
  second.RunFrames(1);
  auto got = probe->Messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].arg, "kept");
}

}  // namespace
}  // namespace engine
