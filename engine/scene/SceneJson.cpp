// Reading and writing scene and prefab documents, and cloning live trees through the same
// path: a clone is a document written with its outside references set aside, then read back.
#include <functional>

#include <nlohmann/json.hpp>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/scene/Fields.h"
#include "engine/scene/Prefab.h"
#include "engine/scene/Scene.h"
#include "engine/scene/Transform.h"
#include "engine/scene/UiTransform.h"
#include "engine/scene/World.h"

using nlohmann::json;

namespace engine {

namespace detail {
// Reads element i of a list as a float. A value that is no list, a list that is too short and an
// element that is no number all throw, so [1, "a"] gives 1 for index 0 and fails for index 1.
float Num(const json& j, size_t i) {
  if (!j.is_array() || i >= j.size() || !j[i].is_number()) {
    throw SceneFormatError("expected a list of numbers, got " + j.dump());
  }
  return j[i].get<float>();
}
}  // namespace detail

namespace {

// "Name" is the first child of that name, "Name#2" the third.
std::pair<std::string, int> SplitSegment(const std::string& seg) {
  // The last '#' counts, and only when nothing but digits follow it. "Gun#2" gives ("Gun", 2),
  // "Gun#2#0" gives ("Gun#2", 0), while "Gun#" and "Gun#a" stay whole with index 0.
  const auto hash = seg.rfind('#');
  if (hash != std::string::npos && hash + 1 < seg.size() &&
      seg.find_first_not_of("0123456789", hash + 1) == std::string::npos) {
    return {seg.substr(0, hash), std::stoi(seg.substr(hash + 1))};
  }
  return {seg, 0};
}

// The inverse of Pick: counts the earlier siblings of the same name. Children A, B, A become "A",
// "B" and "A#1". Both functions must see the siblings in the same order, or a saved path would
// lead to another object.
std::string SegmentOf(const SceneObject& o, const std::vector<const SceneObject*>& siblings) {
  int k = 0;
  for (const SceneObject* s : siblings) {
    if (s == &o) break;
    if (s->Name() == o.Name()) ++k;
  }
  // A name that itself ends in "#digits" always carries its index, so it reads back right.
  const bool ambiguous = SplitSegment(o.Name()).first != o.Name();
  return (k == 0 && !ambiguous) ? o.Name() : o.Name() + "#" + std::to_string(k);
}

std::vector<const SceneObject*> ChildrenOf(const SceneObject& o) {
  std::vector<const SceneObject*> out;
  for (auto* c : o.GetTransform().Children()) out.push_back(c->Owner());
  return out;
}

SceneObject* Pick(const std::vector<SceneObject*>& candidates, const std::string& seg) {
  auto [name, k] = SplitSegment(seg);
  for (SceneObject* c : candidates) {
    // k goes down only on a name match, because && skips the decrement otherwise. For "A#1" the
    // first A lowers k from 1 to 0 and the second A is returned.
    if (c->Name() == name && k-- == 0) return c;
  }
  return nullptr;
}

std::vector<SceneObject*> Kids(const SceneObject& o) {
  std::vector<SceneObject*> out;
  for (auto* c : o.GetTransform().Children()) out.push_back(c->Owner());
  return out;
}

// Empty segments are dropped, so "/A//B/" gives A and B, and "" gives no segments, which
// single-root documents use for the root itself.
std::vector<std::string> Segments(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// The default stands in for a missing key as a whole. A list that is present needs x and y, and
// only its z may be left out, reading as 0.
Vector3 ReadVec3(const json& j, const char* key, Vector3 def) {
  if (!j.contains(key)) return def;
  const json& v = j[key];
  return {detail::Num(v, 0), detail::Num(v, 1), v.size() > 2 ? detail::Num(v, 2) : 0.0f};
}

Vector2 ReadVec2(const json& j, const char* key, Vector2 def) {
  if (!j.contains(key)) return def;
  return {detail::Num(j[key], 0), detail::Num(j[key], 1)};
}

// Checks a document's structure and component types before anything is created, so that a
// bad document changes nothing.
void Validate(const json& j, const std::string& where) {
  if (!j.is_object()) throw SceneFormatError(where + ": an object must be a JSON object");
  if (j.contains("name") && !j["name"].is_string()) throw SceneFormatError(where + ": \"name\" must be a text");
  if (j.contains("components")) {
    if (!j["components"].is_array()) throw SceneFormatError(where + ": \"components\" must be a list");
    for (const auto& c : j["components"]) {
      if (!c.is_object() || !c.contains("type") || !c["type"].is_string()) {
        throw SceneFormatError(where + ": a component needs a \"type\"");
      }
      const std::string type = c["type"].get<std::string>();
      const TypeEntry* e = TypeRegistry::Find(type);
      // A type registered without a factory is refused too, since ReadObject calls the factory
      // without checking it.
      if (!e || !e->factory) throw SceneFormatError(where + ": unknown component type \"" + type + "\"");
      if (c.contains("fields") && !c["fields"].is_object()) {
        throw SceneFormatError(where + ": \"fields\" of " + type + " must be an object");
      }
    }
  }
  if (j.contains("children")) {
    if (!j["children"].is_array()) throw SceneFormatError(where + ": \"children\" must be a list");
    // The path grows with each level, so an error deep in the tree names its place, such as
    // "Ship/Wing".
    for (const auto& c : j["children"]) Validate(c, where + "/" + c.value("name", std::string("?")));
  }
}

std::shared_ptr<SceneObject> ReadObject(World& w, const json& j, Transform* parent, Scene* scene,
                                        LoadContext& ctx, const std::string& nameSuffix) {
  // The presence of "rect" alone decides that the object gets a UI transform; it must be known at
  // creation, before any of its values are read.
  const bool ui = j.contains("rect");
  auto o = w.CreateObject(j.value("name", std::string("Object")) + nameSuffix, ui, scene);
  if (parent) o->GetTransform().SetParent(parent, false);
  o->SetActive(j.value("active", true));
  o->SetTag(j.value("tag", std::string("Untagged")));
  o->SetLayer(j.value("layer", 0));
  Transform& t = o->GetTransform();
  if (j.contains("transform")) {
    const json& tj = j["transform"];
    if (!tj.is_object()) throw SceneFormatError("\"transform\" must be an object");
    t.SetLocalEulerAngles(ReadVec3(tj, "rotation", {0, 0, 0}));
    t.SetLocalScale(ReadVec3(tj, "scale", {1, 1, 1}));
    // The position of a UI object follows from its rect, so here only plain objects take it from
    // "transform".
    if (!ui) t.SetLocalPosition(ReadVec3(tj, "position", {0, 0, 0}));
  }
  if (ui) {
    const json& r = j["rect"];
    if (!r.is_object()) throw SceneFormatError("\"rect\" must be an object");
    auto* u = o->GetUiTransform();
    // Missing keys give a 100 x 100 rectangle centred on its parent, since both anchors and the
    // pivot default to the middle.
    u->SetAnchorMin(ReadVec2(r, "anchorMin", {0.5f, 0.5f}));
    u->SetAnchorMax(ReadVec2(r, "anchorMax", {0.5f, 0.5f}));
    u->SetPivot(ReadVec2(r, "pivot", {0.5f, 0.5f}));
    u->SetSizeDelta(ReadVec2(r, "sizeDelta", {100, 100}));
    u->SetAnchoredPosition(ReadVec2(r, "anchoredPosition", {0, 0}));
    if (j.contains("transform") && j["transform"].contains("position")) {
      // Only z comes from "transform". x and y are read back from the object after the rect
      // setters have run, so this step has to stay below them.
      Vector3 p = t.LocalPosition();
      p.z = ReadVec3(j["transform"], "position", {0, 0, 0}).z;
      u->SetLocalPosition(p);
    }
  }
  if (j.contains("components")) {
    for (const auto& cj : j["components"]) {
      const TypeEntry* e = TypeRegistry::Find(cj["type"].get<std::string>());
      auto c = e->factory();
      // A new component has no world before Attach, so this only stores the flag and triggers no
      // refresh.
      c->SetEnabled(cj.value("enabled", true));
      o->Attach(c);
      if (!cj.contains("fields")) continue;
      const json& fields = cj["fields"];
      // Fields of the component's own type and of its bases are all looked up by name. A field the
      // document lacks keeps the value the factory gave it, and a document key that matches no
      // field is ignored.
      for (const TypeEntry* te : TypeRegistry::Chain(c->GetType())) {
        for (const FieldInfo& f : te->fields) {
          auto it = fields.find(f.name);
          if (it == fields.end()) continue;
          try {
            // A reference to an object or component of the document is not set here: its reader
            // queues a fix-up holding the member's address, because the target may not have been
            // created yet.
            f.read(*c, *it, ctx);
          } catch (const std::exception& ex) {
            // Rethrown with the object, type and field named, since a reader's own message, such
            // as "expected a number", says nothing about where it failed.
            throw SceneFormatError(o->Name() + ": field " + e->name + "." + f.name + ": " + ex.what());
          }
        }
      }
    }
  }
  if (j.contains("children")) {
    // Children get no suffix, so only the root of a clone is renamed.
    for (const auto& cj : j["children"]) ReadObject(w, cj, &t, scene, ctx, "");
  }
  return o;
}

json WriteObject(const SceneObject& o, SaveContext& ctx) {
  json j;
  j["name"] = o.Name();
  j["active"] = o.ActiveSelf();
  // Tag and layer are left out at the values ReadObject falls back to, so the two sets of defaults
  // must stay equal.
  if (o.Tag() != "Untagged") j["tag"] = o.Tag();
  if (o.Layer() != 0) j["layer"] = o.Layer();
  const Transform& t = o.GetTransform();
  const Vector3 p = t.LocalPosition(), r = t.LocalEulerAngles(), s = t.LocalScale();
  j["transform"] = {{"position", {p.x, p.y, p.z}}, {"rotation", {r.x, r.y, r.z}}, {"scale", {s.x, s.y, s.z}}};
  if (const UiTransform* u = o.GetUiTransform()) {
    auto v2 = [](Vector2 v) { return json::array({v.x, v.y}); };
    j["rect"] = {{"anchorMin", v2(u->AnchorMin())}, {"anchorMax", v2(u->AnchorMax())},
                 {"pivot", v2(u->Pivot())},         {"sizeDelta", v2(u->SizeDelta())},
                 {"anchoredPosition", v2(u->AnchoredPosition())}};
    // x and y are written as 0 because the rect determines them; ReadObject takes only z from here
    // for a UI object.
    j["transform"]["position"] = {0, 0, p.z};
  }
  json comps = json::array();
  for (const auto& c : o.Components()) {
    if (!c->IsAlive() || !c->IsBehaviour()) continue;
    auto chain = TypeRegistry::Chain(c->GetType());
    // For an unregistered type the chain is empty or begins at a base. Writing that base's name
    // would bring back a component of the wrong type, so the component is skipped instead.
    if (chain.empty() || chain.front()->type != c->GetType()) {
      Log::Warning("component type " + std::string(c->GetType()->name) + " on '" + o.Name() +
                   "' is not registered; it is left out of the document");
      continue;
    }
    json cj;
    cj["type"] = chain.front()->name;
    cj["enabled"] = c->Enabled();
    json fields = json::object();
    for (const TypeEntry* te : chain) {
      for (const FieldInfo& f : te->fields) {
        json v;
        // In clone mode this call may also add to the context's externals list, so the document is
        // complete only together with that list.
        f.write(*c, v, ctx);
        fields[f.name] = std::move(v);
      }
    }
    if (!fields.empty()) cj["fields"] = std::move(fields);
    comps.push_back(std::move(cj));
  }
  if (!comps.empty()) j["components"] = std::move(comps);
  json kids = json::array();
  for (auto* c : t.Children()) kids.push_back(WriteObject(*c->Owner(), ctx));
  if (!kids.empty()) j["children"] = std::move(kids);
  return j;
}

}  // namespace

// ---- Contexts ----------------------------------------------------------------------------

std::shared_ptr<SceneObject> LoadContext::ResolveObject(const std::string& path) const {
  // Walks a path down from the roots, one Pick per segment. With a single root the walk starts at
  // that root and "" names it. In a scene the first segment picks the root, so "A/B#1" is the
  // second child named B under root A.
  auto segs = Segments(path);
  SceneObject* cur = nullptr;
  size_t i = 0;
  if (singleRoot) {
    if (roots.empty()) return nullptr;
    cur = roots[0].get();
  } else {
    if (segs.empty()) return nullptr;
    std::vector<SceneObject*> rs;
    for (auto& r : roots) rs.push_back(r.get());
    cur = Pick(rs, segs[0]);
    i = 1;
  }
  for (; cur && i < segs.size(); ++i) cur = Pick(Kids(*cur), segs[i]);
  if (!cur) {
    // A path that leads nowhere leaves the reference null and the load goes on; it does not throw.
    Log::Warning("reference to '" + path + "' does not name an object of the document");
    return nullptr;
  }
  return cur->Shared();
}

std::shared_ptr<Object> LoadContext::External(const json& j) const {
  const auto i = j["$ext"].get<size_t>();
  // externals is set only when cloning a live object, so an "$ext" in a prefab or scene text is
  // refused here.
  if (!externals || i >= externals->size()) throw SceneFormatError("bad outside reference");
  return (*externals)[i];
}

// Climbs from the object to the root, collecting segments from the bottom up, then joins them in
// reverse. With root set to Ship, the object Ship/Wing/Gun collects Gun, then Wing, and becomes
// "Wing/Gun".
bool SaveContext::PathOf(const SceneObject* o, std::string& out) const {
  std::vector<std::string> segs;
  const SceneObject* cur = o;
  while (cur) {
    const Transform* parent = cur->GetTransform().Parent();
    // Tested before a segment is added, so the root itself adds none and its own path is "". This
    // must also come before the parent test, since the root may have no parent.
    if (root && cur == root) break;
    if (!parent) {
      if (root) return false;  // reached a root that is not ours: outside the tree
      std::vector<const SceneObject*> rs;
      if (Scene* s = cur->GetScene()) {
        for (auto& r : s->RootObjects()) rs.push_back(r.get());
      }
      segs.push_back(SegmentOf(*cur, rs));
      break;
    }
    segs.push_back(SegmentOf(*cur, ChildrenOf(*parent->Owner())));
    cur = parent->Owner();
  }
  out.clear();
  for (auto it = segs.rbegin(); it != segs.rend(); ++it) {
    if (!out.empty()) out += "/";
    out += *it;
  }
  return true;
}

json SaveContext::External(std::shared_ptr<Object> o) {
  externals->push_back(std::move(o));
  // The index is that of the entry just added, so the first is 0. An object referenced twice takes
  // two entries, and both read back to the same object.
  return json{{"$ext", externals->size() - 1}};
}

json SaveContext::RefToObject(const SceneObject* target) {
  std::string path;
  // The path is tried first, so a reference inside the cloned tree leads to the copy. Only a
  // target outside it goes into externals and stays the original.
  if (PathOf(target, path)) return json{{"$ref", path}};
  if (externals) return External(const_cast<SceneObject*>(target)->Shared());
  Log::Warning("reference to '" + target->Name() + "' lies outside the document; it is saved as none");
  return nullptr;
}

json SaveContext::RefToComponent(const Component* target) {
  std::string path;
  if (target->Owner() && PathOf(target->Owner(), path)) {
    auto chain = TypeRegistry::Chain(target->GetType());
    // An empty chain means that no type in it is registered, so the class's own name is written.
    return json{{"$ref", path}, {"component", chain.empty() ? target->GetType()->name : chain.front()->name}};
  }
  if (externals) return External(const_cast<Component*>(target)->shared_from_this());
  Log::Warning("reference to a component of '" + target->Name() + "' lies outside the document");
  return nullptr;
}

json SaveContext::RefToAsset(const std::shared_ptr<Object>& asset) {
  // Clones share assets by index, so an asset without a path survives cloning, though it cannot be
  // saved to a text.
  if (externals) return External(asset);
  const std::string path = TypeRegistry::AssetPath(*asset);
  if (path.empty()) {
    Log::Warning("asset '" + asset->Name() + "' has no path; it is saved as none");
    return nullptr;
  }
  return json{{"$asset", path}};
}

// ---- Prefabs and clones ------------------------------------------------------------------

Prefab::~Prefab() = default;

std::shared_ptr<Prefab> Prefab::FromText(const std::string& name, const std::string& text) {
  // With exceptions turned off, a syntax error yields a discarded value, which the next line
  // tests.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    Log::Error("prefab '" + name + "' is not a JSON object tree");
    return nullptr;
  }
  try {
    Validate(doc, name);
  } catch (const SceneFormatError& e) {
    Log::Error("prefab '" + name + "' is refused: " + e.what());
    return nullptr;
  }
  // The constructor is private, so make_shared could not call it.
  std::shared_ptr<Prefab> p(new Prefab());
  p->SetName(name);
  p->doc_ = std::make_unique<json>(std::move(doc));
  return p;
}

std::string Prefab::Text() const { return doc_->dump(); }

namespace {

// Turns a document into live objects under the parent, or at the top of the active scene when it
// is null. Prefabs pass null externals; clones pass the list their document's "$ext" indices point
// into, which must outlive this call.
std::shared_ptr<SceneObject> Build(const json& doc, Transform* parent,
                                   const std::vector<std::shared_ptr<Object>>* externals,
                                   const std::string& what) {
  World* w = World::Current();
  if (!w) {
    Log::Error("Instantiate: no engine player is running");
    return nullptr;
  }
  LoadContext ctx;
  ctx.singleRoot = true;
  ctx.externals = externals;
  std::shared_ptr<SceneObject> root;
  w->BeginLoad();
  try {
    Validate(doc, what);
    Scene* scene = parent ? parent->Owner()->GetScene() : w->ActiveScene();
    // The suffix makes "Ship" into "Ship(Clone)". References still resolve, because single-root
    // paths leave out the root's name.
    root = ReadObject(*w, doc, parent, scene, ctx, "(Clone)");
    ctx.roots = {root};
    // Run once the whole tree exists, so a reference may name an object that comes later in the
    // document. The fix-ups refer to ctx itself, so they must run while it is in scope.
    for (auto& f : ctx.fixups) f();
  } catch (const std::exception& e) {
    Log::Error("Instantiate of '" + what + "' failed: " + e.what());
    w->EndLoad({});
    if (root) w->DestroyObjectNow(*root);
    return nullptr;
  }
  w->EndLoad({root});
  return root;
}

}  // namespace

std::shared_ptr<SceneObject> Instantiate(const Prefab& prefab, Transform* parent) {
  if (!prefab.IsAlive()) return nullptr;
  return Build(prefab.Document(), parent, nullptr, prefab.Name());
}

std::shared_ptr<SceneObject> Instantiate(const SceneObject& original, Transform* parent,
                                         bool worldPositionStays) {
  if (!original.IsAlive()) return nullptr;
  std::vector<std::shared_ptr<Object>> externals;
  SaveContext save;
  save.root = &original;
  save.externals = &externals;
  // Field values pass through JSON, while outside objects and assets are held as pointers in
  // externals, so the clone refers to the very same ones.
  json doc = WriteObject(original, save);
  auto clone = Build(doc, parent, &externals, original.Name());
  // Only the position is carried over; rotation and scale keep the local values from the document.
  // It is applied after Build returns, so after EndLoad.
  if (clone && worldPositionStays) clone->GetTransform().SetPosition(original.GetTransform().Position());
  return clone;
}

// ---- Scenes ------------------------------------------------------------------------------

Scene* World::LoadSceneText(const std::string& name, const std::string& text, LoadSceneMode mode) {
  json doc = json::parse(text, nullptr, false);
  try {
    if (doc.is_discarded() || !doc.is_object()) throw SceneFormatError("not a JSON object");
    if (doc.contains("objects") && !doc["objects"].is_array()) throw SceneFormatError("\"objects\" must be a list");
    for (const auto& o : doc.value("objects", json::array())) Validate(o, name + ":" + o.value("name", std::string("?")));
  } catch (const std::exception& e) {
    Log::Error("Scene '" + name + "' couldn't be loaded: " + e.what());
    return nullptr;
  }
  // The new objects are built first, without lifecycle calls, so that a document that fails
  // half-way leaves the loaded scenes as they were; the old ones go before the new ones wake.
  auto fresh = std::make_unique<Scene>(this, doc.value("name", name), nextSceneHandle_++);
  Scene* scene = fresh.get();
  scene->path_ = "scenes/" + name + ".json";
  LoadContext ctx;
  std::vector<std::shared_ptr<SceneObject>> roots;
  BeginLoad();
  try {
    // A document without "objects" is valid and gives an empty scene.
    for (const auto& o : doc.value("objects", json::array())) {
      roots.push_back(ReadObject(*this, o, nullptr, scene, ctx, ""));
      ctx.roots = roots;
    }
    // Waits until every root is read, so objects under one root may refer to objects under
    // another.
    for (auto& f : ctx.fixups) f();
  } catch (const std::exception& e) {
    Log::Error("Scene '" + name + "' couldn't be loaded: " + e.what());
    EndLoad({});
    for (auto& r : roots) DestroyObjectNow(*r);
    return nullptr;
  }
  if (mode == LoadSceneMode::Single) {
    // Loops over a copy, since destroying an object may change objects_. Destroying one may also
    // kill others still in the copy, hence the IsAlive test.
    for (auto& o : std::vector(objects_)) {
      // Only roots are picked. Objects of the keep scene are spared, and so are the new scene's,
      // which are in objects_ by now.
      if (o->IsAlive() && !o->GetTransform().Parent() && o->scene_ != keep_.get() && o->scene_ != scene) {
        DestroyObjectNow(*o);
      }
    }
    scenes_.clear();
    // active_ may point at one of the scenes just dropped; clearing it also lets the new scene
    // become active below.
    active_ = nullptr;
  }
  scenes_.push_back(std::move(fresh));
  // An additive load therefore leaves the active scene as it is, unless there was none.
  if (!active_) active_ = scene;
  EndLoad(roots);
  // A copy, so a listener may add or remove listeners while it runs. One added now first hears of
  // the next load, and one removed now is still called this time.
  auto listeners = loadedListeners_;
  for (auto& [id, fn] : listeners) {
    try {
      fn(*scene, mode);
    } catch (const std::exception& e) {
      // One listener's exception is logged and the rest are still called; the scene stays loaded.
      Log::Exception(e.what());
    }
  }
  return scene;
}

std::string SceneManager::SaveSceneToText(const Scene& scene) {
  // With neither root nor externals set, paths start with a root's name and assets are written by
  // path, the form LoadSceneText reads back.
  SaveContext ctx;
  json objs = json::array();
  for (auto& r : scene.RootObjects()) objs.push_back(WriteObject(*r, ctx));
  return json{{"name", scene.Name()}, {"objects", std::move(objs)}}.dump(2);
}

}  // namespace engine
