// Messages from the platform side (the Java side of the application, native plug-ins) to a
// named scene object: "call method M of the components on object O with this text". On a
// phone they come from other threads at any time; the engine holds them and delivers them on
// the main thread, in the platform step at the start of a frame, through SendMessage.
//
// Delivery looks the object up by name (or path) among the active scene objects at delivery
// time. A message whose object is missing is dropped with a warning; one that no component
// receives gets SendMessage's warning. The argument text is never logged: it may be a login
// token.
//
// The queue delivers through one player at a time. Attach() installs its step on a player;
// the Java side and the plug-in calls attach the current player themselves on first use, so
// a host that talks to the platform needs no wiring of its own. The step goes with its
// player: when the player is destroyed, the queue is detached and waits for the next one.
#pragma once

#include <cstddef>
#include <string>

namespace engine {

class Player;

class PlatformMessages {
 public:
  // Any thread. Delivered in the platform step of the next frame.
  static void Post(std::string object, std::string method, std::string arg = {});
  // Main thread. Delivered in the first platform step at which `seconds` of the attached
  // player's clock have passed (at once when no player is attached).
  static void PostAfter(double seconds, std::string object, std::string method,
                        std::string arg = {});

  // Main thread. Makes `player` the one that delivers (idempotent).
  static void Attach(Player& player);
  // Main thread. Attaches Player::Current() when there is one.
  static void AttachCurrent();
  static bool IsAttachedTo(const Player& player);

  // Messages waiting, due or not.
  static size_t Pending();

  // Main thread: delivers every message that is due, in the order posted (messages that fall
  // due in the same step keep that order whatever their delays). Messages posted while
  // delivering wait for the next step. The attached player calls it.
  static void DeliverDue();
};

}  // namespace engine
