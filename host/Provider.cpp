/*
 * Backs the provider's static calls with one record per game, holding two weak references and the
 * status bar height, and forwards the identifiers, versions and addresses to Main's static values.
 * Provide fills the references, and CoroutineStarter and ScriptRoot lock them anew on each call.
 */
#include "host/Provider.h"

#include "engine/core/GameContext.h"
#include "engine/scene/SceneObject.h"
#include "host/Main.h"
#include "host/config/ConfigSettings.h"

namespace {
// What the current game provides to its scripts. Held weakly: the provider must never keep a
// destroyed component's memory alive, and a dead one reads as absent.
struct Provided {
  std::weak_ptr<engine::SceneObject> scriptRoot;
  std::weak_ptr<engine::Object> main;
  int32_t statusBarHeight = 0;
};

Provided& TheProvided() {
  return engine::GameSlot<Provided>();
}
}  // namespace

std::weak_ptr<engine::SceneObject>& Provider::_scriptRoot() {
  return TheProvided().scriptRoot;
}

std::weak_ptr<engine::Object>& Provider::_main() {
  return TheProvided().main;
}

int32_t& Provider::statusBarHeight() {
  return TheProvided().statusBarHeight;
}

// A null starter is stored as an empty reference, because weak_from_this cannot be called through
// a null pointer.
void Provider::Provide(std::shared_ptr<engine::SceneObject> scriptRoot, Main* coroutineStarter) {
  _scriptRoot() = scriptRoot;
  _main() = coroutineStarter ? coroutineStarter->weak_from_this() : std::weak_ptr<engine::Object>();
}

// The cast holds because Provide, the one writer of this reference, accepts nothing but a Main.
// The lock ends on return, so the pointer keeps nothing alive: ask again instead of storing it.
Main* Provider::CoroutineStarter() {
  auto main = _main().lock();
  return engine::Alive(main) ? static_cast<Main*>(main.get()) : nullptr;
}

std::shared_ptr<engine::SceneObject> Provider::ScriptRoot() {
  auto root = _scriptRoot().lock();
  return engine::Alive(root) ? root : nullptr;
}

// Reads a member of the live component, so unlike the static identifiers it is absent without one.
std::optional<std::string> Provider::Platform() {
  Main* main = CoroutineStarter();
  if (!main) return std::nullopt;
  return main->_platform;
}

std::string Provider::Channel() {
  return Main::Channel();
}
void Provider::SetChannel(std::string channel) {
  Main::SetChannel(std::move(channel));
}
std::string Provider::SubChannel() {
  return Main::SubChannel();
}
std::string Provider::Platform_channel() {
  return Main::Platform_channel();
}
std::string Provider::AppId() {
  return Main::AppId();
}
std::string Provider::BundleId() {
  return Main::BundleId();
}
std::string Provider::TapDBAppId() {
  return Main::TapDBAppId();
}
std::string Provider::GameVersion() {
  return Main::GameVersion();
}
std::string Provider::GameResVersion() {
  return Main::GameResVersion();
}
std::string Provider::IP() {
  return Main::GetMineIP();
}
int32_t Provider::GetServerType() {
  return Main::GetServerType();
}
std::string Provider::GetServerIP() {
  return Main::GetServerIP();
}

bool Provider::IsWhiteList() {
  const std::string ip = IP();
  const std::string whitelist = config::ConfigValue(config::kWhitelistAddressKey);
  // An empty whitelist must be ruled out first, since find reports an empty string at position 0
  // and every known address would match.
  return !ip.empty() && !whitelist.empty() && ip.find(whitelist) != std::string::npos;
}
