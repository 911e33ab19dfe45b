// The engine's sprite-atlas request event: raised when something needs an atlas by name that
// is not loaded (a UI document naming a sprite of a late-bound atlas). A subscriber answers
// by calling the callback with the atlas, or leaves it uncalled when it has none. Main thread
// only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace engine {

class SpriteAtlas;

class AtlasRequests {
 public:
  using Callback = std::function<void(const std::shared_ptr<SpriteAtlas>&)>;
  // The name is absent when the requester has none.
  using Handler = std::function<void(const std::optional<std::string>& name, const Callback&)>;

  static int Subscribe(Handler handler);
  static void Unsubscribe(int id);
  // Raises the event to every subscriber, in the order they subscribed; returns how many.
  static int Request(const std::optional<std::string>& name, const Callback& callback);
};

}  // namespace engine
