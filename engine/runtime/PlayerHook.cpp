#include "engine/runtime/PlayerHook.h"

#include <map>
#include <memory>
#include <utility>

#include "engine/core/GameContext.h"

namespace engine {
namespace {

using Key = std::pair<const void*, const Player*>;

struct Installed {
  std::map<Key, const void*> table;
};

std::map<Key, const void*>& Table() {
  return GameSlot<Installed>().table;
}

// Lives inside the installed step; its end means that player's steps are gone.
struct Token {
  Key key;
  ~Token() {
    // A player that ends with its game finds the table gone already.
    Installed* installed = FindGameSlot<Installed>();
    if (!installed) return;
    auto it = installed->table.find(key);
    if (it != installed->table.end() && it->second == this) installed->table.erase(it);
  }
};

}  // namespace

HookResult EnsurePlayerStep(const void* key, PlayerStep step, std::function<void()> fn) {
  Player* player = Player::Current();
  if (!player) return HookResult::NoPlayer;
  const Key k{key, player};
  if (Table().count(k)) return HookResult::Present;
  auto token = std::make_shared<Token>();
  token->key = k;
  Table()[k] = token.get();
  player->AddStep(step, [token, fn = std::move(fn)] { fn(); });
  return HookResult::Installed;
}

}  // namespace engine
