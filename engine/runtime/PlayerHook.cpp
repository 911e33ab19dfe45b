#include "engine/runtime/PlayerHook.h"

#include <map>
#include <memory>
#include <utility>

namespace engine {
namespace {

using Key = std::pair<const void*, const Player*>;

// Never freed: a player that outlives static destruction may still end its steps.
std::map<Key, const void*>& Table() {
  static auto* table = new std::map<Key, const void*>();
  return *table;
}

// Lives inside the installed step; its end means that player's steps are gone.
struct Token {
  Key key;
  ~Token() {
    auto it = Table().find(key);
    if (it != Table().end() && it->second == this) Table().erase(it);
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
