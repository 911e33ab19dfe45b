// Test components that write what happens to them into a shared journal.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/scene/Component.h"
#include "engine/scene/SceneObject.h"

namespace engine::testing_support {

using Journal = std::vector<std::string>;

// Callbacks append to `journal` through Note, so the order of its lines is the order of the calls.
// Several recorders can share one journal and differ by `tag`. The journal is not owned and must
// outlive the last callback.
class Recorder : public Component {
  KEEL_OBJECT(Recorder, Component)

 public:
  Journal* journal = nullptr;
  std::string tag;
  bool throwInUpdate = false;

  void Note(const std::string& what) {
    // With tag "a", Awake is written as "a.Awake"; with an empty tag, as "Awake". Without a
    // journal the note is dropped.
    if (journal) journal->push_back(tag.empty() ? what : tag + "." + what);
  }
  void Awake() override { Note("Awake"); }
  void OnEnable() override { Note("OnEnable"); }
  void Start() override { Note("Start"); }
  void FixedUpdate() override { Note("FixedUpdate"); }
  void Update() override {
    Note("Update");
    if (throwInUpdate) throw std::runtime_error("boom in " + tag);
  }
  void LateUpdate() override { Note("LateUpdate"); }
  void OnGUI() override { Note("OnGUI"); }
  void OnDisable() override { Note("OnDisable"); }
  void OnDestroy() override { Note("OnDestroy"); }
  void OnRectDimensionsChanged() override { Note("OnRectDimensionsChanged"); }
  void OnApplicationQuit() override { Note("OnApplicationQuit"); }
};

inline std::shared_ptr<Recorder> AddRecorder(SceneObject& o, Journal& j, std::string tag = "") {
  auto r = std::make_shared<Recorder>();
  // Set before Attach, so a callback that runs during it would already find its journal.
  r->journal = &j;
  r->tag = std::move(tag);
  o.Attach(r);
  return r;
}

}  // namespace engine::testing_support
