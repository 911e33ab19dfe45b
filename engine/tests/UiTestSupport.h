// Small builders for UI tests: a player with a known screen, and rectangles placed by hand.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/anim/Tween.h"
#include "engine/input/Input.h"
#include "engine/io/Application.h"
#include "engine/player/Player.h"
#include "engine/render/Gl.h"
#include "engine/render/Screen.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/UiTransform.h"
#include "engine/ui/EventSystem.h"

namespace engine::testing_support {

// A rectangle of `size` under `parent`, anchored at the parent's centre, its centre at `at`.
inline std::shared_ptr<SceneObject> MakeRect(const std::string& name, SceneObject* parent,
                                             Vector2 size, Vector2 at = {0, 0}) {
  auto o = SceneObject::Create(name, true);
  if (parent) o->GetTransform().SetParent(&parent->GetTransform(), false);
  UiTransform* rt = o->GetUiTransform();
  rt->SetSizeDelta(size);
  rt->SetAnchoredPosition(at);
  return o;
}

class UiTest : public ::testing::Test {
 protected:
  UiTest() { Screen::SetResolution(1080, 1920); }
  ~UiTest() override { Tweens::KillAll(); }
  Player player;
};

}  // namespace engine::testing_support
