// A component that notes every platform message it receives (name, text, frame, thread), for
// the platform stand-in tests.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/platform/PlatformMessages.h"
#include "engine/player/Time.h"
#include "engine/scene/Component.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/TypeRegistry.h"

namespace engine::testing_support {

class MessageProbe : public Component {
  KEEL_OBJECT(MessageProbe, Component)

 public:
  struct Got {
    std::string method;
    std::string arg;
    int64_t frame;
    std::thread::id thread;
  };
  std::vector<Got> got;
  std::string repost;  // OnText posts this once more to the same object, while being delivered

  void Note(std::string method, std::string arg = {}) {
    got.push_back(
        {std::move(method), std::move(arg), Time::frameCount(), std::this_thread::get_id()});
  }
  void OnText(const std::string& s) {
    Note("OnText", s);
    if (!repost.empty()) {
      PlatformMessages::Post(GetSceneObject().Name(), "OnText", repost);
      repost.clear();
    }
  }
  void OnLoginSuccess(const std::string& s) { Note("OnLoginSuccess", s); }
  void OnXiao7Loginout() { Note("OnXiao7Loginout"); }
  void OnXiao7ExitSuccess() { Note("OnXiao7ExitSuccess"); }
  void ProvideContent(const std::string& s) { Note("ProvideContent", s); }
  void Update() override {
    // Messages of a frame come before its Update: the journal shows where it falls.
    Note("Update");
  }

  static void Register() {
    TypeRegistry::Register<MessageProbe>("MessageProbe")
        .Message("OnText", &MessageProbe::OnText)
        .Message("OnLoginSuccess", &MessageProbe::OnLoginSuccess)
        .Message("OnXiao7Loginout", &MessageProbe::OnXiao7Loginout)
        .Message("OnXiao7ExitSuccess", &MessageProbe::OnXiao7ExitSuccess)
        .Message("ProvideContent", &MessageProbe::ProvideContent);
  }

  // The messages received, without the Update notes.
  std::vector<Got> Messages() const {
    std::vector<Got> out;
    for (auto& g : got) {
      if (g.method != "Update") out.push_back(g);
    }
    return out;
  }
};

inline std::shared_ptr<MessageProbe> AddProbe(const std::string& objectName) {
  MessageProbe::Register();
  auto o = SceneObject::Create(objectName);
  return o->AddComponent<MessageProbe>();
}

}  // namespace engine::testing_support
