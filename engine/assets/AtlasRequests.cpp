/*
 * Keeps the atlas subscribers in a per-game table reached through GameSlot and calls them
 * synchronously, in subscription order, for each request. Answers go straight from a handler to
 * the requester's callback.
 */
#include "engine/assets/AtlasRequests.h"

#include <utility>
#include <vector>

#include "engine/core/GameContext.h"

namespace engine {
namespace {

struct Entry {
  int id;
  AtlasRequests::Handler handler;
};

struct AtlasHandlers {
  std::vector<Entry> handlers;
  int nextId = 1;
};

std::vector<Entry>& Handlers() {
  return GameSlot<AtlasHandlers>().handlers;
}

}  // namespace

int AtlasRequests::Subscribe(Handler handler) {
  AtlasHandlers& table = GameSlot<AtlasHandlers>();
  table.handlers.push_back({table.nextId, std::move(handler)});
  // Ids count up from 1 and aren't reused within a table, so a stale id can't remove a later
  // subscriber.
  return table.nextId++;
}

void AtlasRequests::Unsubscribe(int id) {
  std::erase_if(Handlers(), [id](const Entry& e) { return e.id == id; });
}

int AtlasRequests::Request(const std::optional<std::string>& name, const Callback& callback) {
  // A handler may unsubscribe while it runs: walk a copy.
  const std::vector<Entry> handlers = Handlers();
  for (const Entry& e : handlers) e.handler(name, callback);
  // Counts the handlers called, whether or not they answered.
  return static_cast<int>(handlers.size());
}

}  // namespace engine
