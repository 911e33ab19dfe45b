// Materials: a shader and named properties (floats, colours, vectors, textures). Content
// materials are JSON ("*.mat"):
//
//   {"shader": "UI/Default",
//    "properties": {"_Color": [1, 0.5, 0, 1], "_Cutoff": 0.5, "_Offset": {"x": 1, "y": 2},
//                   "_MainTex": {"$asset": "Textures/Icons/Star.png"}}}
//
// A four-number array is a colour, an object with x/y/z/w a vector, {"$asset": path} a texture
// found through the scene documents' asset resolver (its bundle must be open).
// Main thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/assets/Shader.h"
#include "engine/assets/Texture2D.h"
#include "engine/core/Math.h"
#include "engine/core/Object.h"

namespace engine {

// How an object is treated by scene saving and unloading (bit flags).
enum class HideFlags : int {
  None = 0,
  HideInHierarchy = 1,
  HideInInspector = 2,
  DontSaveInEditor = 4,
  NotEditable = 8,
  DontSaveInBuild = 16,
  DontUnloadUnusedAsset = 32,
  DontSave = 52,
  HideAndDontSave = 61,
};

class Material : public Object {
  KEEL_OBJECT(Material, Object)

 public:
  // ArgumentNullError "Shader cannot be null." when the shader is absent.
  explicit Material(std::shared_ptr<Shader> shader);
  // A copy of another material's shader and properties.
  static std::shared_ptr<Material> Clone(const Material& source);

  // Reads a material document. Null, with a logged error naming `name`, when the text is not
  // JSON of that shape or names a shader the engine does not know. Texture references that do
  // not resolve are left empty with a warning.
  static std::shared_ptr<Material> FromText(const std::string& name, const std::string& text);
  // The document form of this material (textures by their asset path when they have one).
  std::string ToText() const;

  const std::shared_ptr<Shader>& GetShader() const { return shader_; }
  // ArgumentNullError "Shader cannot be null." when absent.
  void SetShader(std::shared_ptr<Shader> shader);
  int PassCount() const;
  // Makes `pass` the active pass; false when the material's shader has no such pass.
  bool SetPass(int pass);
  // -1 until SetPass succeeded.
  int ActivePass() const { return activePass_; }

  HideFlags GetHideFlags() const { return hideFlags_; }
  void SetHideFlags(HideFlags flags) { hideFlags_ = flags; }

  bool HasProperty(const std::string& name) const;
  // Absent properties read as 0, white, zero and null.
  float GetFloat(const std::string& name) const;
  void SetFloat(const std::string& name, float value);
  Color GetColor(const std::string& name) const;
  void SetColor(const std::string& name, Color value);
  Vector4 GetVector(const std::string& name) const;
  void SetVector(const std::string& name, Vector4 value);
  std::shared_ptr<Texture2D> GetTexture(const std::string& name) const;
  void SetTexture(const std::string& name, std::shared_ptr<Texture2D> texture);
  // "_Color" and "_MainTex", the names UI images use.
  Color GetMainColor() const { return GetColor("_Color"); }
  std::shared_ptr<Texture2D> GetMainTexture() const { return GetTexture("_MainTex"); }
  // Names of all properties, sorted.
  std::vector<std::string> PropertyNames() const;

 private:
  struct Property {
    enum Kind { Float, Colour, Vector, Texture } kind = Float;
    float f = 0;
    Color c;
    Vector4 v;
    std::shared_ptr<Texture2D> texture;
    std::string texturePath;  // as the document named it, kept for ToText
  };
  std::shared_ptr<Shader> shader_;
  std::map<std::string, Property> properties_;
  int activePass_ = -1;
  HideFlags hideFlags_ = HideFlags::None;
};

}  // namespace engine
