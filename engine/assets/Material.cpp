/*
 * Holds a shader and a table of named properties, each tagged as a float, colour, vector or
 * texture, and converts both to and from JSON. FromText tells the kind from the shape of the JSON
 * value, and ToText writes those same shapes. Getters check the tag before reading, while setters
 * replace the whole property. Texture references go through TypeRegistry in both directions, as
 * asset paths.
 */
#include "engine/assets/Material.h"

#include <nlohmann/json.hpp>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/scene/TypeRegistry.h"

namespace engine {
namespace {

using nlohmann::json;

// Both the constructor and SetShader pass through here, so shader_ is never null and the other
// methods use it unchecked. It throws before the assignment, so a failed SetShader keeps the old
// shader.
std::shared_ptr<Shader> RequireShader(std::shared_ptr<Shader> shader) {
  if (!shader) throw ArgumentNullError("Shader cannot be null.");
  return shader;
}

bool IsNumberArray(const json& j, size_t n) {
  // The length must match exactly: an array of three numbers is no colour and ends as an
  // unsupported property.
  if (!j.is_array() || j.size() != n) return false;
  for (auto& e : j) {
    if (!e.is_number()) return false;
  }
  return true;
}

// A missing component reads as 0, so {"x": 1, "y": 2} becomes the vector (1, 2, 0, 0). A component
// of the wrong type throws, and FromText turns that into a failed load.
float Num(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return 0.0f;
  if (!it->is_number()) throw std::invalid_argument(std::string("'") + key + "' is not a number");
  return it->get<float>();
}

}  // namespace

Material::Material(std::shared_ptr<Shader> shader) : shader_(RequireShader(std::move(shader))) {}

// The copy has its own property table but shares the shader and the texture objects with the
// source. The active pass isn't carried over.
std::shared_ptr<Material> Material::Clone(const Material& source) {
  auto m = std::make_shared<Material>(source.shader_);
  m->SetName(source.Name());
  m->properties_ = source.properties_;
  m->hideFlags_ = source.hideFlags_;
  return m;
}

std::shared_ptr<Material> Material::FromText(const std::string& name, const std::string& text) {
  json doc = json::parse(text, nullptr, false);
  auto fail = [&](const std::string& why) {
    Log::Error("Material '" + name + "' cannot be read: " + why);
    return std::shared_ptr<Material>();
  };
  if (doc.is_discarded()) return fail("not JSON");
  if (!doc.is_object()) return fail("not a JSON object");
  auto s = doc.find("shader");
  if (s == doc.end() || !s->is_string()) return fail("no shader name");
  auto shader = Shader::Find(s->get<std::string>());
  if (!shader) return fail("unknown shader '" + s->get<std::string>() + "'");
  auto m = std::make_shared<Material>(shader);
  m->SetName(name);
  auto props = doc.find("properties");
  // Properties are optional; a document with only a shader is complete.
  if (props == doc.end()) return m;
  if (!props->is_object()) return fail("'properties' is not an object");
  try {
    for (auto& [key, value] : props->items()) {
      Property p;
      if (value.is_number()) {
        p.kind = Property::Float;
        p.f = value.get<float>();
      } else if (IsNumberArray(value, 4)) {
        p.kind = Property::Colour;
        p.c = {value[0].get<float>(), value[1].get<float>(), value[2].get<float>(),
               value[3].get<float>()};
      } else if (value.is_object() && value.contains("$asset")) {
        // The "$asset" case has to be tested before the plain object case. Otherwise a texture
        // reference would pass as a vector of four zeros, since missing components aren't an
        // error.
        if (!value["$asset"].is_string()) return fail("property '" + key + "' names no asset path");
        p.kind = Property::Texture;
        // The path is kept even when the texture can't be resolved. That case only warns, and
        // ToText can still write the reference back.
        p.texturePath = value["$asset"].get<std::string>();
        p.texture =
            As<Texture2D>(TypeRegistry::ResolveAsset(p.texturePath, Texture2D::StaticType()));
        if (!p.texture) {
          Log::Warning("Material '" + name + "': texture '" + p.texturePath + "' of '" + key +
                       "' is not loaded");
        }
      } else if (value.is_object()) {
        p.kind = Property::Vector;
        p.v = {Num(value, "x"), Num(value, "y"), Num(value, "z"), Num(value, "w")};
      } else {
        return fail("property '" + key + "' is neither a number, a colour, a vector nor a texture");
      }
      m->properties_[key] = std::move(p);
    }
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return m;
}

std::string Material::ToText() const {
  json props = json::object();
  for (auto& [key, p] : properties_) {
    switch (p.kind) {
      case Property::Float:
        props[key] = p.f;
        break;
      case Property::Colour:
        props[key] = json::array({p.c.r, p.c.g, p.c.b, p.c.a});
        break;
      case Property::Vector:
        props[key] = {{"x", p.v.x}, {"y", p.v.y}, {"z", p.v.z}, {"w", p.v.w}};
        break;
      case Property::Texture: {
        // A live texture's registered path comes first. The path remembered from loading stands in
        // when the texture is dead or has no registered path.
        std::string path = Alive(p.texture) ? TypeRegistry::AssetPath(*p.texture) : std::string();
        if (path.empty()) path = p.texturePath;
        props[key] = path.empty() ? json() : json{{"$asset", path}};
        break;
      }
    }
  }
  return json{{"shader", shader_->Name()}, {"properties", props}}.dump(2);
}

void Material::SetShader(std::shared_ptr<Shader> shader) {
  shader_ = RequireShader(std::move(shader));
  // The selected index belonged to the old shader and may not exist in the new one. SetPass never
  // stores -1, so it marks that no pass is selected.
  activePass_ = -1;
}

int Material::PassCount() const {
  return shader_->PassCount();
}

bool Material::SetPass(int pass) {
  // A refused index leaves the current selection as it was. A shader with two passes accepts 0 and
  // 1.
  if (pass < 0 || pass >= shader_->PassCount()) return false;
  activePass_ = pass;
  return true;
}

bool Material::HasProperty(const std::string& name) const {
  return properties_.count(name) > 0;
}

float Material::GetFloat(const std::string& name) const {
  auto it = properties_.find(name);
  // Kinds aren't converted: a name holding a colour or vector reads as 0 here, just like an
  // unknown name.
  return it == properties_.end() || it->second.kind != Property::Float ? 0.0f : it->second.f;
}

void Material::SetFloat(const std::string& name, float value) {
  Property p;
  p.kind = Property::Float;
  p.f = value;
  // Replaces the entry whatever its kind was. After SetFloat on a colour's name, GetColor returns
  // a default Color.
  properties_[name] = std::move(p);
}

Color Material::GetColor(const std::string& name) const {
  auto it = properties_.find(name);
  return it == properties_.end() || it->second.kind != Property::Colour ? Color{} : it->second.c;
}

void Material::SetColor(const std::string& name, Color value) {
  Property p;
  p.kind = Property::Colour;
  p.c = value;
  properties_[name] = std::move(p);
}

Vector4 Material::GetVector(const std::string& name) const {
  auto it = properties_.find(name);
  return it == properties_.end() || it->second.kind != Property::Vector ? Vector4{} : it->second.v;
}

void Material::SetVector(const std::string& name, Vector4 value) {
  Property p;
  p.kind = Property::Vector;
  p.v = value;
  properties_[name] = std::move(p);
}

std::shared_ptr<Texture2D> Material::GetTexture(const std::string& name) const {
  auto it = properties_.find(name);
  if (it == properties_.end() || it->second.kind != Property::Texture) return nullptr;
  // A destroyed texture reads as null, but its entry stays, so HasProperty still returns true.
  return Alive(it->second.texture) ? it->second.texture : nullptr;
}

// The new property starts with an empty texturePath, so a path loaded earlier under this name
// can't be written out for the new texture. Null is accepted and still creates the property.
void Material::SetTexture(const std::string& name, std::shared_ptr<Texture2D> texture) {
  Property p;
  p.kind = Property::Texture;
  p.texture = std::move(texture);
  properties_[name] = std::move(p);
}

std::vector<std::string> Material::PropertyNames() const {
  std::vector<std::string> out;
  for (auto& [k, v] : properties_) out.push_back(k);
  return out;
}

}  // namespace engine
