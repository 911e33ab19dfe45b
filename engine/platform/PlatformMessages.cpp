#include "engine/platform/PlatformMessages.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/player/Player.h"
#include "engine/scene/Messages.h"
#include "engine/scene/SceneObject.h"

namespace engine {
namespace {

struct Waiting {
  double due;
  std::string object;
  std::string method;
  std::string arg;
};

// Lives in the attached player's step; its destruction (the player's) detaches the queue.
struct AttachToken {
  uint64_t id;
  ~AttachToken();
};

struct Queue {
  std::mutex mutex;
  std::vector<Waiting> items;  // in posting order
  Player* player = nullptr;
  uint64_t attachId = 0;  // the token of `player`'s step; 0 when detached
  uint64_t nextAttachId = 1;
};

Queue& Q() {
  return GameSlot<Queue>();
}

AttachToken::~AttachToken() {
  // A player that ends with its game finds the queue gone already.
  Queue* queue = FindGameSlot<Queue>();
  if (!queue) return;
  Queue& q = *queue;
  std::lock_guard lock(q.mutex);
  if (q.attachId == id) {
    q.player = nullptr;
    q.attachId = 0;
  }
}

double NowOf(Player* player) {
  return player ? player->GetClock().Now() : 0.0;
}

}  // namespace

void PlatformMessages::Post(std::string object, std::string method, std::string arg) {
  Queue& q = Q();
  std::lock_guard lock(q.mutex);
  q.items.push_back({0.0, std::move(object), std::move(method), std::move(arg)});
}

void PlatformMessages::PostAfter(double seconds, std::string object, std::string method,
                                 std::string arg) {
  Queue& q = Q();
  std::lock_guard lock(q.mutex);
  const double due = q.player ? NowOf(q.player) + std::max(0.0, seconds) : 0.0;
  q.items.push_back({due, std::move(object), std::move(method), std::move(arg)});
}

void PlatformMessages::Attach(Player& player) {
  Queue& q = Q();
  uint64_t id = 0;
  {
    std::lock_guard lock(q.mutex);
    if (q.player == &player && q.attachId != 0) return;
    id = q.nextAttachId++;
    q.player = &player;
    q.attachId = id;
  }
  // A previous player that is still alive keeps its step, which then delivers nothing: only
  // the attached player's step runs the queue.
  // Not make_shared of a temporary: the temporary's destructor would detach at once.
  std::shared_ptr<AttachToken> token(new AttachToken{id});
  player.AddStep(PlayerStep::Platform, [token, &player] {
    if (IsAttachedTo(player)) DeliverDue();
  });
}

void PlatformMessages::AttachCurrent() {
  if (Player* p = Player::Current()) Attach(*p);
}

bool PlatformMessages::IsAttachedTo(const Player& player) {
  Queue& q = Q();
  std::lock_guard lock(q.mutex);
  return q.player == &player && q.attachId != 0;
}

size_t PlatformMessages::Pending() {
  Queue& q = Q();
  std::lock_guard lock(q.mutex);
  return q.items.size();
}

void PlatformMessages::DeliverDue() {
  Queue& q = Q();
  std::vector<Waiting> due;
  {
    std::lock_guard lock(q.mutex);
    const double now = NowOf(q.player);
    // The queue is in posting order and the partition is stable, so what falls due together
    // keeps that order: a Post never overtakes an earlier PostAfter that is due as well.
    auto split = std::stable_partition(q.items.begin(), q.items.end(),
                                       [now](const Waiting& w) { return w.due > now + 1e-9; });
    due.assign(std::make_move_iterator(split), std::make_move_iterator(q.items.end()));
    q.items.erase(split, q.items.end());
  }
  for (auto& m : due) {
    auto target = SceneObject::Find(m.object);
    if (!target) {
      Log::Warning("platform message " + m.method + ": no active scene object named '" + m.object +
                   "'");
      continue;
    }
    SendMessage(*target, m.method, m.arg);
  }
}

}  // namespace engine
