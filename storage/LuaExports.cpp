// Thin wrappers only: the binder checks the arguments, the store does the work, and a C++
// error (a file that cannot be written) reaches the calling script as its Lua error.
#include "storage/LuaExports.h"

#include <lua.hpp>

#include <memory>
#include <optional>
#include <string>

#include "engine/core/Errors.h"
#include "engine/scene/Component.h"
#include "lua/Class.h"
#include "storage/CaptureScreenshotMgr.h"
#include "storage/ILog.h"
#include "storage/SaveChat.h"

namespace storage {
namespace {

// ILog.Log(...) and friends take any values and join their tostring() with spaces, as print.
template <void (*Write)(std::string_view)>
int LogAny(lua_State* L) {
  const int n = lua_gettop(L);
  std::string text;
  lua_getglobal(L, "tostring");
  for (int i = 1; i <= n; ++i) {
    lua_pushvalue(L, -1);
    lua_pushvalue(L, i);
    lua_call(L, 1, 1);
    size_t len = 0;
    const char* s = lua_tolstring(L, -1, &len);
    if (!s) return luaL_error(L, "'tostring' must return a string");
    if (i > 1) text.push_back(' ');
    text.append(s, len);
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  Write(text);
  return 0;
}

struct ILogTag {};

}  // namespace

void RegisterStorageExports(lua::State& state) {
  lua::Class<SaveChat>(state, "SaveChat")
      .Factory([] { return std::make_shared<SaveChat>(); })
      .StaticProperty("Instance", [] { return SaveChat::Instance(); })
      .Property("SavePath", &SaveChat::SavePath)
      .Property("FileName", &SaveChat::FileName)
      .Property("KeysName", &SaveChat::KeysName)
      .Property("FileType", &SaveChat::FileType)
      .Property("emojiText", &SaveChat::emojiText)
      .Property("GetOtherPath", &SaveChat::GetOtherPath)
      .Property("GetKeysPath", &SaveChat::GetKeysPath)
      .Method("CreateFile", &SaveChat::CreateFile)
      .Method("WriteKeysTxt", &SaveChat::WriteKeysTxt)
      .Method("WriteTxt", &SaveChat::WriteTxt)
      .Method("ReadTxt", &SaveChat::ReadTxt)
      .Method("ReadKeysTxt", &SaveChat::ReadKeysTxt)
      .Method("DeleteTxt", &SaveChat::DeleteTxt)
      .Method("LoadEmojiTxt", [](const SaveChat& c) { return c.LoadEmojiTxt(); })
      // A script cannot hold a C++ frame task: it names the component to run the load on.
      .Method("LoadTxt", [](const std::shared_ptr<SaveChat>& self, engine::Component* host) {
        if (!host) throw engine::ArgumentNullError("LoadTxt needs a component to run on.");
        return host->StartTask(self->LoadTxt()).IsValid();
      });

  lua::Class<ILog>(state, "ILog")
      .Factory([] { return ILog(); })
      .Raw("Log", &LogAny<&ILog::Log>, true)
      .Raw("Warning", &LogAny<&ILog::Warning>, true)
      .Raw("Error", &LogAny<&ILog::Error>, true);

  lua::Class<CaptureScreenshotMgr>(state, "CaptureScreenshotMgr")
      .Factory([] { return std::make_shared<CaptureScreenshotMgr>(); })
      .StaticProperty("Instance", [] { return CaptureScreenshotMgr::Instance(); })
      .Method(
          "CaptureScreenshot",
          [](CaptureScreenshotMgr& m, std::optional<std::string> name) {
            m.CaptureScreenshot(name.value_or(""));
          },
          lua::Defaults(std::optional<std::string>()));
}

}  // namespace storage
