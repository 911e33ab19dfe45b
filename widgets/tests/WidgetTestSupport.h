// A player with a known screen and frame period for widget tests, and rectangle builders.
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

namespace widgets_test {

inline std::shared_ptr<engine::SceneObject> MakeRect(const std::string& name,
                                                     engine::SceneObject* parent,
                                                     engine::Vector2 size,
                                                     engine::Vector2 at = {0, 0}) {
  auto o = engine::SceneObject::Create(name, true);
  if (parent) o->GetTransform().SetParent(&parent->GetTransform(), false);
  o->GetUiTransform()->SetSizeDelta(size);
  o->GetUiTransform()->SetAnchoredPosition(at);
  return o;
}

inline std::shared_ptr<engine::SceneObject> MakeChild(const std::string& name,
                                                      engine::SceneObject& parent, bool ui = true) {
  auto o = engine::SceneObject::Create(name, ui);
  o->GetTransform().SetParent(&parent.GetTransform(), false);
  return o;
}

// Frames of 0.25 s: clock times are exact in binary, so "after" and "at" stay apart.
class WidgetTest : public ::testing::Test {
 protected:
  WidgetTest() {
    engine::Application::SetTargetFrameRate(4);
    engine::Screen::SetResolution(1080, 1920);
  }
  ~WidgetTest() override { engine::Tweens::KillAll(); }
  engine::Player player;
};

}  // namespace widgets_test
