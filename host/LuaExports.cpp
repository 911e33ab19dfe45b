#include "host/LuaExports.h"

#include "engine/io/Application.h"
#include "engine/window/Window.h"
#include "host/AccountSwitchManager.h"
#include "host/Main.h"
#include "host/Provider.h"
#include "lua/Class.h"

void RegisterHostExports(lua::State& state) {
  lua::Class<Main, engine::Component>(state, "Main");
  lua::Class<Provider>(state, "Provider")
      .Constructor<>()
      .Static("Provide", [](std::shared_ptr<engine::SceneObject> root,
                            Main* main) { Provider::Provide(std::move(root), main); })
      .ToString([](const Provider&) { return std::string("Provider"); })
      .StaticProperty("CoroutineStarter", &Provider::CoroutineStarter)
      .StaticProperty("ScriptRoot", &Provider::ScriptRoot)
      .StaticProperty("Platform", &Provider::Platform)
      .StaticProperty("Channel", &Provider::Channel,
                      [](std::string channel) { Provider::SetChannel(std::move(channel)); })
      .StaticProperty("SubChannel", &Provider::SubChannel)
      .StaticProperty("Platform_channel", &Provider::Platform_channel)
      .StaticProperty("BundleId", &Provider::BundleId)
      .StaticProperty("TapDBAppId", &Provider::TapDBAppId)
      .StaticProperty("GameVersion", &Provider::GameVersion)
      .StaticProperty("GameResVersion", &Provider::GameResVersion)
      .StaticProperty("IP", &Provider::IP)
      .StaticProperty("IsWhiteList", &Provider::IsWhiteList)
      .StaticProperty("GetServerType", &Provider::GetServerType)
      .StaticProperty("GetServerIP", &Provider::GetServerIP);
  lua::Class<AccountSwitchManager, engine::Component>(state, "AccountSwitchManager")
      .Method("SwitchAccount", &AccountSwitchManager::SwitchAccount);
  // Quit ends the run after the current frame, as the platform's own quit does (the quit events
  // still reach the components). isBatchMode: nobody sees or touches this run (no window), so
  // a game may end itself when its work is done.
  struct ApplicationTag {};
  lua::Class<ApplicationTag>(state, "Application")
      .Static(
          "Quit", [](int code) { engine::Application::Quit(code); }, lua::Defaults(0))
      .StaticProperty("isBatchMode", [] { return !engine::Window::IsOpen(); });
}
