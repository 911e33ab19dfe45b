// The clip document reader, apart so that only this unit pulls in the JSON library.
#include <nlohmann/json.hpp>

#include "engine/anim/Animation.h"
#include "engine/core/Log.h"

namespace engine {

// Every failure here ends in the one catch: the runtime errors thrown below, and the library's own
// exceptions for bad syntax, a missing event field or a value of the wrong type. The reason is
// logged with the clip's name, null is returned, and a partly filled clip is dropped.
std::shared_ptr<AnimationClip> AnimationClip::FromText(const std::string& name,
                                                       const std::string& text) {
  try {
    const auto doc = nlohmann::json::parse(text);
    if (!doc.is_object() || !doc.contains("length") || !doc["length"].is_number()) {
      throw std::runtime_error("a clip needs a numeric \"length\"");
    }
    WrapMode mode = WrapMode::Once;
    // A missing mode and "Default" both keep Once. Another unknown word rejects the whole clip.
    if (doc.contains("wrapMode")) {
      const std::string m = doc["wrapMode"].get<std::string>();
      if (m == "Once") {
        mode = WrapMode::Once;
      } else if (m == "Loop") {
        mode = WrapMode::Loop;
      } else if (m == "ClampForever") {
        mode = WrapMode::ClampForever;
      } else if (m != "Default") {
        throw std::runtime_error("unknown wrap mode \"" + m + "\"");
      }
    }
    auto clip = std::make_shared<AnimationClip>(name, doc["length"].get<float>(), mode);
    if (doc.contains("events")) {
      for (const auto& e : doc["events"]) {
        AnimationEvent ev;
        // at() throws when the field is missing, so one incomplete event fails the clip instead of
        // being skipped.
        ev.time = e.at("time").get<float>();
        ev.functionName = e.at("function").get<std::string>();
        if (e.contains("argument")) {
          const auto& a = e["argument"];
          // Integers are tested before is_number, which is true for them too: 3 is stored as
          // int64_t, 3.5 as double. A null, list or object leaves the argument as it was
          // constructed.
          if (a.is_boolean()) {
            ev.argument = a.get<bool>();
          } else if (a.is_number_integer()) {
            ev.argument = a.get<int64_t>();
          } else if (a.is_number()) {
            ev.argument = a.get<double>();
          } else if (a.is_string()) {
            ev.argument = a.get<std::string>();
          }
        }
        clip->AddEvent(std::move(ev));
      }
    }
    return clip;
  } catch (const std::exception& e) {
    Log::Error("animation clip " + name + " cannot be read: " + e.what());
    return nullptr;
  }
}

}  // namespace engine
