#include "engine/assets/AtlasRequests.h"

#include <utility>
#include <vector>

namespace engine {
namespace {

struct Entry {
  int id;
  AtlasRequests::Handler handler;
};

std::vector<Entry>& Handlers() {
  static std::vector<Entry> handlers;
  return handlers;
}

int gNextId = 1;

}  // namespace

int AtlasRequests::Subscribe(Handler handler) {
  Handlers().push_back({gNextId, std::move(handler)});
  return gNextId++;
}

void AtlasRequests::Unsubscribe(int id) {
  std::erase_if(Handlers(), [id](const Entry& e) { return e.id == id; });
}

int AtlasRequests::Request(const std::optional<std::string>& name, const Callback& callback) {
  // A handler may unsubscribe while it runs: walk a copy.
  const std::vector<Entry> handlers = Handlers();
  for (const Entry& e : handlers) e.handler(name, callback);
  return static_cast<int>(handlers.size());
}

}  // namespace engine
