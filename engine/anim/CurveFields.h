// How animation curves read from and write to scene and prefab documents:
//   [{"time": 0, "value": 0, "inTangent": 0, "outTangent": 0}, ...]  (tangents may be left out)
// Include only where types are registered (it pulls in the JSON library).
#pragma once

#include "engine/anim/AnimationCurve.h"
#include "engine/scene/Fields.h"

namespace engine {

template <>
struct FieldCodec<AnimationCurve> {
  static void Read(AnimationCurve& v, const nlohmann::json& j, LoadContext&) {
    if (!j.is_array()) throw SceneFormatError("expected a list of keys");
    std::vector<Keyframe> keys;
    for (const auto& k : j) {
      if (!k.is_object() || !k.contains("time") || !k.contains("value")) {
        throw SceneFormatError("a key needs a time and a value");
      }
      keys.push_back(Keyframe{k["time"].get<float>(), k["value"].get<float>(),
                              k.value("inTangent", 0.0f), k.value("outTangent", 0.0f)});
    }
    v.SetKeys(std::move(keys));
  }
  static nlohmann::json Write(const AnimationCurve& v, SaveContext&) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& k : v.Keys()) {
      out.push_back({{"time", k.time},
                     {"value", k.value},
                     {"inTangent", k.inTangent},
                     {"outTangent", k.outTangent}});
    }
    return out;
  }
};

}  // namespace engine
