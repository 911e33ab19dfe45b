// Thin wrappers only: each entry checks arguments (the binder does), calls the engine, and
// pushes the result. Members are those the scripts and the demo use.
#include "lua/LuaExports.h"

#include <lua.hpp>

#include <cstdio>
#include <initializer_list>

#include "engine/core/Log.h"
#include "engine/core/Math.h"
#include "engine/io/WebRequest.h"
#include "engine/player/Time.h"
#include "engine/scene/Component.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/Transform.h"
#include "engine/scene/TypeRegistry.h"
#include "engine/scene/UiTransform.h"
#include "lua/Class.h"

namespace lua {
namespace {

using engine::Color;
using engine::Rect;
using engine::Vector2;
using engine::Vector3;

// Log.X(...) takes any values, as print does, joined by spaces.
template <engine::LogType Type>
int LogWrite(lua_State* L) {
  // The count is taken before anything is pushed: the arguments stay at 1 to n and tostring lands
  // at n + 1.
  const int n = lua_gettop(L);
  std::string text;
  lua_getglobal(L, "tostring");
  for (int i = 1; i <= n; ++i) {
    // At the top of each pass -1 is tostring again, since the pass pops the one result it leaves.
    // lua_call consumes the function and its argument, so copies of both are pushed for it.
    lua_pushvalue(L, -1);
    lua_pushvalue(L, i);
    lua_call(L, 1, 1);
    size_t len = 0;
    // A script may replace tostring, and a __tostring metamethod may return some other type. A
    // number is converted in place here, while a table or nil gives null.
    const char* s = lua_tolstring(L, -1, &len);
    if (!s) return luaL_error(L, "'tostring' must return a string");
    if (i > 1) text.push_back(' ');
    // Appending by length keeps zero bytes inside a Lua string. The characters belong to Lua, so
    // they are copied before the pop.
    text.append(s, len);
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  // The line carries the script's stack, as engine log lines from scripts do.
  luaL_traceback(L, L, nullptr, 1);
  // Level 1 starts the trace at the caller, leaving out this C function at level 0. With a null
  // message the text is the traceback alone.
  const std::string trace = lua_tostring(L, -1);
  lua_pop(L, 1);
  engine::Log::WriteWithTrace(Type, text, trace);
  return 0;
}

// Looks the class up by its registered name, then asks the object for a component of that type. A
// name the registry does not know gives an empty pointer, which is pushed as nil, so a script
// tests the result instead of catching an error.
std::shared_ptr<engine::Component> GetComponentByName(engine::SceneObject& o,
                                                      const std::string& type) {
  const engine::TypeEntry* e = engine::TypeRegistry::Find(type);
  return e ? o.GetComponent(e->type) : nullptr;
}

// "(1.00, 2.00)": two decimals, as the engine prints vectors.
std::string Numbers(const char* open, std::initializer_list<float> values) {
  std::string out = open;
  bool first = true;
  for (float v : values) {
    char buf[32];
    // The separator is part of the format and goes before each value but the first: "RGBA(" with
    // 1, 0, 0, 1 becomes "RGBA(1.00, 0.00, 0.00, 1.00)" once the bracket is added. snprintf keeps
    // the write within the 32 bytes.
    std::snprintf(buf, sizeof buf, first ? "%.2f" : ", %.2f", v);
    out += buf;
    first = false;
  }
  out += ")";
  return out;
}

void RegisterValues(State& s) {
  // Vector2 crosses into Lua by value: pushing one puts a copy in a new userdata. The operators
  // return new vectors and leave their operands alone, and __mul takes the vector on the left and
  // the number on the right, as in v * 2.
  Class<Vector2>(s, "Engine.Vector2")
      .Constructor<>()
      .Constructor<float, float>()
      .Property("x", &Vector2::x)
      .Property("y", &Vector2::y)
      .Property("magnitude", &Vector2::Length)
      .Method("Scale", &Vector2::Scale)
      .Static("Lerp",
              [](Vector2 a, Vector2 b, float t) {
                // The engine's Lerp takes a factor for each axis, while scripts give a single
                // number: t = 0.25 is passed on as {0.25, 0.25}.
                return Vector2::Lerp(a, b, {t, t});
              })
      .StaticProperty("zero", [] { return Vector2{}; })
      .StaticProperty("one",
                      [] {
                        // The getter builds its vector when called, so there is no shared constant
                        // that a script could change through x or y.
                        return Vector2{1, 1};
                      })
      .Meta("__add", [](Vector2 a, Vector2 b) { return a + b; })
      .Meta("__sub", [](Vector2 a, Vector2 b) { return a - b; })
      .Meta("__mul", [](Vector2 a, float k) { return a * k; })
      .ToString([](const Vector2& v) {
        return Numbers("(", {v.x, v.y});
      });
  // The default stands in for the last argument, so Vector3(1, 2) is (1, 2, 0) and 2D callers can
  // leave z out.
  Class<Vector3>(s, "Engine.Vector3")
      .Constructor<>()
      .Constructor<float, float, float>(Defaults(0.0f))
      .Property("x", &Vector3::x)
      .Property("y", &Vector3::y)
      .Property("z", &Vector3::z)
      .Property("magnitude", &Vector3::Length)
      .Method("Scale", &Vector3::Scale)
      .StaticProperty("zero", [] { return Vector3{}; })
      .StaticProperty("one",
                      [] {
                        return Vector3{1, 1, 1};
                      })
      .Meta("__add", [](Vector3 a, Vector3 b) { return a + b; })
      .Meta("__sub", [](Vector3 a, Vector3 b) { return a - b; })
      .Meta("__mul", [](Vector3 a, float k) { return a * k; })
      .ToString([](const Vector3& v) {
        return Numbers("(", {v.x, v.y, v.z});
      });
  Class<Color>(s, "Engine.Color")
      .Factory(
          [](float r, float g, float b, float a) {
            // Alpha is the one argument with a default: Color(1, 0, 0) arrives here with a = 1.
            return Color{r, g, b, a};
          },
          Defaults(1.0f))
      .Property("r", &Color::r)
      .Property("g", &Color::g)
      .Property("b", &Color::b)
      .Property("a", &Color::a)
      .StaticProperty("white",
                      [] {
                        return Color{1, 1, 1, 1};
                      })
      .StaticProperty("black",
                      [] {
                        return Color{0, 0, 0, 1};
                      })
      .StaticProperty("clear",
                      [] {
                        // The channels are those of black; alpha alone tells the two apart.
                        return Color{0, 0, 0, 0};
                      })
      .ToString([](const Color& c) {
        return Numbers("RGBA(", {c.r, c.g, c.b, c.a});
      });
  // No defaults are given, so a script must pass all four numbers. min, max, center and size have
  // a getter and no setter: scripts can read them but not assign them.
  Class<Rect>(s, "Engine.Rect")
      .Factory([](float x, float y, float w, float h) {
        return Rect{x, y, w, h};
      })
      .Property("x", &Rect::x)
      .Property("y", &Rect::y)
      .Property("width", &Rect::width)
      .Property("height", &Rect::height)
      .Property("min", &Rect::Min)
      .Property("max", &Rect::Max)
      .Property("center", &Rect::Center)
      .Property("size", &Rect::Size)
      .Method("Contains", &Rect::Contains)
      .ToString([](const Rect& r) {
        char buf[128];
        // The values carry labels, which Numbers does not write, so the format is spelled out:
        // Rect(0, 0, 10, 5) prints "(x:0.00, y:0.00, width:10.00, height:5.00)".
        std::snprintf(buf, sizeof buf, "(x:%.2f, y:%.2f, width:%.2f, height:%.2f)", r.x, r.y,
                      r.width, r.height);
        return std::string(buf);
      });
}

// Classes are registered base first: Object, then Component and SceneObject, then Transform and
// UiTransform. Keep that order when adding one, so that a class finds its base already known to
// the state.
void RegisterScene(State& s) {
  Class<engine::Object>(s, "Engine.Object")
      .Property("name", &engine::Object::Name,
                [](engine::Object& o, std::string n) { o.SetName(std::move(n)); })
      .Method("GetInstanceID", &engine::Object::InstanceId)
      .Static("Destroy", [](engine::Object* o) {
        // The parameter is a pointer, so nil and an object already destroyed both arrive as null
        // and the call does nothing. SceneObject's own Destroy method takes a reference instead,
        // and calling it on a dead object raises an error.
        if (o) o->Destroy();
      });
  // The transform getter returns an address because a lambda returning the reference itself would
  // deduce a copy. As a pointer to an engine object it is pushed as the userdata shared by all
  // handles to that object.
  Class<engine::Component, engine::Object>(s, "Engine.Component")
      .Property("sceneObject", [](engine::Component& c) { return c.Owner(); })
      .Property("transform", [](engine::Component& c) { return &c.GetTransform(); })
      .Property("enabled", &engine::Component::Enabled, &engine::Component::SetEnabled)
      .Property("isActiveAndEnabled", &engine::Component::IsActiveAndEnabled)
      .Method("GetComponent", [](engine::Component& c, const std::string& type) {
        // A component may have no owner, in which case the lookup gives nil like an unknown type
        // name does.
        return c.Owner() ? GetComponentByName(*c.Owner(), type) : nullptr;
      });
  // activeSelf and activeInHierarchy are read-only, and SetActive is the way to change the state.
  // AddComponent goes through a lambda to pick the form that takes a type name, since the engine
  // also has a template of that name.
  Class<engine::SceneObject, engine::Object>(s, "Engine.SceneObject")
      .Factory([](std::string name) { return engine::SceneObject::Create(std::move(name)); },
               Defaults(std::string("New Object")))
      .Static("Find", &engine::SceneObject::Find)
      .Static("FindWithTag", &engine::SceneObject::FindWithTag)
      .Static("KeepAcrossLoads",
              [](engine::SceneObject& o) { engine::SceneManager::KeepAcrossLoads(o); })
      .Property("tag", &engine::SceneObject::Tag,
                [](engine::SceneObject& o, std::string t) { o.SetTag(std::move(t)); })
      .Property("layer", &engine::SceneObject::Layer, &engine::SceneObject::SetLayer)
      .Property("activeSelf", &engine::SceneObject::ActiveSelf)
      .Property("activeInHierarchy", &engine::SceneObject::ActiveInHierarchy)
      .Property("transform", [](engine::SceneObject& o) { return &o.GetTransform(); })
      .Property("uiTransform", &engine::SceneObject::GetUiTransform)
      .Method("SetActive", &engine::SceneObject::SetActive)
      .Method("CompareTag", &engine::SceneObject::CompareTag)
      .Method("GetComponent", &GetComponentByName)
      .Method("AddComponent",
              [](engine::SceneObject& o, const std::string& type) { return o.AddComponent(type); })
      .Method("Destroy", [](engine::SceneObject& o) { o.Destroy(); });
  // Assigning parent passes true, the same value SetParent falls back on, so t.parent = p and
  // t:SetParent(p) agree; a script that wants false must call the method. Assigning nil passes a
  // null parent. Positions and scales are pushed as copies: changing x on the vector a script has
  // read does not move the transform until the vector is assigned back.
  Class<engine::Transform, engine::Component>(s, "Engine.Transform")
      .Property("parent", &engine::Transform::Parent,
                [](engine::Transform& t, engine::Transform* p) { t.SetParent(p, true); })
      .Method("SetParent", &engine::Transform::SetParent, Defaults(true))
      .Property("root", &engine::Transform::Root)
      .Property("childCount", &engine::Transform::ChildCount)
      .Method("GetChild", &engine::Transform::GetChild)
      .Method("Find", &engine::Transform::Find)
      .Method("IsChildOf", &engine::Transform::IsChildOf)
      .Method("GetSiblingIndex", &engine::Transform::GetSiblingIndex)
      .Method("SetSiblingIndex", &engine::Transform::SetSiblingIndex)
      .Method("SetAsFirstSibling", &engine::Transform::SetAsFirstSibling)
      .Method("SetAsLastSibling", &engine::Transform::SetAsLastSibling)
      .Property("localPosition", &engine::Transform::LocalPosition,
                &engine::Transform::SetLocalPosition)
      .Property("localEulerAngles", &engine::Transform::LocalEulerAngles,
                &engine::Transform::SetLocalEulerAngles)
      .Property("localScale", &engine::Transform::LocalScale, &engine::Transform::SetLocalScale)
      .Property("position", &engine::Transform::Position, &engine::Transform::SetPosition)
      .Property("lossyScale", &engine::Transform::LossyScale)
      .Method("TransformPoint", &engine::Transform::TransformPoint)
      .Method("InverseTransformPoint", &engine::Transform::InverseTransformPoint);
  // Everything bound on Transform and Component is reached through the base given here. rect has
  // no setter, so a script changes the size through sizeDelta, the offsets or
  // SetSizeWithCurrentAnchors.
  Class<engine::UiTransform, engine::Transform>(s, "Engine.UiTransform")
      .Property("anchorMin", &engine::UiTransform::AnchorMin, &engine::UiTransform::SetAnchorMin)
      .Property("anchorMax", &engine::UiTransform::AnchorMax, &engine::UiTransform::SetAnchorMax)
      .Property("pivot", &engine::UiTransform::Pivot, &engine::UiTransform::SetPivot)
      .Property("sizeDelta", &engine::UiTransform::SizeDelta, &engine::UiTransform::SetSizeDelta)
      .Property("anchoredPosition", &engine::UiTransform::AnchoredPosition,
                &engine::UiTransform::SetAnchoredPosition)
      .Property("offsetMin", &engine::UiTransform::OffsetMin, &engine::UiTransform::SetOffsetMin)
      .Property("offsetMax", &engine::UiTransform::OffsetMax, &engine::UiTransform::SetOffsetMax)
      .Property("rect", &engine::UiTransform::GetRect)
      .Method("SetSizeWithCurrentAnchors", &engine::UiTransform::SetSizeWithCurrentAnchors);

  // Enum values travel as plain integers, so a script passes Engine.LoadSceneMode.Additive and the
  // engine gets it back by a cast.
  Enum<engine::LoadSceneMode>(s, "Engine.LoadSceneMode")
      .Value("Single", engine::LoadSceneMode::Single)
      .Value("Additive", engine::LoadSceneMode::Additive);
  // A scene is pushed as a borrow and not a copy, so a handle that a script keeps reads as dead
  // once the scene has gone. Load without a mode uses Single.
  Class<engine::Scene>(s, "Engine.Scene")
      .Property("name", &engine::Scene::Name)
      .Property("path", &engine::Scene::Path)
      .Property("handle", &engine::Scene::Handle)
      .Property("isLoaded", &engine::Scene::IsLoaded)
      .Method("GetRootObjects", &engine::Scene::RootObjects)
      .Static("GetActive", [] { return engine::SceneManager::ActiveScene(); })
      .Static("Load", &engine::SceneManager::LoadScene, Defaults(engine::LoadSceneMode::Single))
      .ToString([](const engine::Scene& sc) {
        std::string out = "Scene(";
        out += sc.Name();
        out += ")";
        return out;
      });
}

void RegisterServices(State& s) {
  // These are static getters with no instance behind them. timeScale is the one entry with a
  // setter; the other clock values are read-only to scripts.
  Class<engine::Time>(s, "Engine.Time")
      .StaticProperty("time", &engine::Time::time)
      .StaticProperty("deltaTime", &engine::Time::deltaTime)
      .StaticProperty("unscaledTime", &engine::Time::unscaledTime)
      .StaticProperty("unscaledDeltaTime", &engine::Time::unscaledDeltaTime)
      .StaticProperty("realtimeSinceStartup", &engine::Time::realtimeSinceStartup)
      .StaticProperty("fixedDeltaTime", &engine::Time::fixedDeltaTime)
      .StaticProperty("fixedTime", &engine::Time::fixedTime)
      .StaticProperty("frameCount", &engine::Time::frameCount)
      .StaticProperty("timeScale", &engine::Time::timeScale, &engine::Time::SetTimeScale);
  // An empty local type gives the binder a distinct key for a table that has functions but no
  // objects. Raw hands LogWrite the bare Lua stack, which it needs because it takes any number of
  // values of any type.
  struct LogTag {};
  Class<LogTag>(s, "Engine.Log")
      .Raw("Info", &LogWrite<engine::LogType::Log>, true)
      .Raw("Warning", &LogWrite<engine::LogType::Warning>, true)
      .Raw("Error", &LogWrite<engine::LogType::Error>, true);

  // Registered before WebRequest, which names it as its base, so that a request also answers
  // isDone and progress.
  Class<engine::AsyncOperation>(s, "Engine.AsyncOperation")
      .Property("isDone", &engine::AsyncOperation::IsDone)
      .Property("progress", &engine::AsyncOperation::Progress);
  // Post may be called without its last argument. Of the properties here timeout alone can be
  // assigned; the rest report the request and its outcome.
  Class<engine::WebRequest, engine::AsyncOperation>(s, "Engine.WebRequest")
      .Static("Get", &engine::WebRequest::Get)
      .Static("Post", &engine::WebRequest::Post, Defaults(std::string()))
      .Method("SetRequestHeader", &engine::WebRequest::SetRequestHeader)
      .Method("Send", &engine::WebRequest::Send)
      .Method("Abort", &engine::WebRequest::Abort)
      .Property("url", &engine::WebRequest::Url)
      .Property("timeout", &engine::WebRequest::Timeout, &engine::WebRequest::SetTimeout)
      .Property("error", &engine::WebRequest::Error)
      .Property("responseCode", &engine::WebRequest::ResponseCode)
      .Property("isNetworkError", &engine::WebRequest::IsNetworkError)
      .Property("isHttpError", &engine::WebRequest::IsHttpError)
      .Property("text", &engine::WebRequest::Text)
      .Property("bytes", &engine::WebRequest::Bytes);
}

}  // namespace

// Value types come first because the scene classes use them in their properties, and the services
// come last. RunScriptTests calls this on a started state, before the extra exports a caller
// supplies.
void RegisterEngineExports(State& state) {
  RegisterValues(state);
  RegisterScene(state);
  RegisterServices(state);
}

}  // namespace lua
