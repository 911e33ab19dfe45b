/*
 * Holds the game's screen size and density, and tells listeners when the size is set. Listeners
 * are kept by id, and removing an unknown id does nothing.
 */
#include "engine/render/Screen.h"

#include <utility>
#include <vector>

#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/scene/UiTransform.h"

namespace engine {
namespace {

struct ScreenState {
  int width = 1080;
  int height = 1920;
  float dpi = 320;
  int nextId = 1;
  std::vector<std::pair<int, std::function<void()>>> listeners;
};

ScreenState& TheScreen() {
  KEEL_ASSERT_MAIN_THREAD();
  return GameSlot<ScreenState>();
}

}  // namespace

int Screen::Width() {
  return TheScreen().width;
}
int Screen::Height() {
  return TheScreen().height;
}
float Screen::Dpi() {
  return TheScreen().dpi;
}
void Screen::SetDpi(float dpi) {
  TheScreen().dpi = dpi;
}

void Screen::SetResolution(int width, int height) {
  // Checked before anything changes, so a rejected size leaves the screen as it was.
  if (width < 1 || height < 1) throw ArgumentOutOfRangeError("Screen size must be at least 1 x 1.");
  ScreenState& s = TheScreen();
  s.width = width;
  s.height = height;
  // Comes before the listeners, so they find the new root size in place.
  UiTransform::SetRootSize({static_cast<float>(width), static_cast<float>(height)});
  auto listeners = s.listeners;  // a listener may remove itself
  // Runs over the copy: a listener removed during this loop is still called once more, and one
  // added waits for the next call.
  for (auto& [id, fn] : listeners) fn();
}

int Screen::AddResizeListener(std::function<void()> listener) {
  ScreenState& s = TheScreen();
  s.listeners.emplace_back(s.nextId, std::move(listener));
  // Ids count up and are not reused, so an old id cannot remove a newer listener.
  return s.nextId++;
}

void Screen::RemoveResizeListener(int id) {
  std::erase_if(TheScreen().listeners, [id](const auto& l) { return l.first == id; });
}

}  // namespace engine
