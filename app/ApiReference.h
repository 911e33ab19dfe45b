// The script API reference: what `keel api` prints, in three forms, made from the exports the
// binder lists (lua::ListExports, with the binder's own signatures) and the script globals the
// host calls (LuaCaller::EntryGlobals). Nothing here names a class or a member: a new export
// shows up in every form without anyone writing it down, and docs/script-api.md (the checked-in
// Markdown form) is compared with a fresh one by the app tests.
//
// A class lists the members it adds to its base class; the base's own are listed at the base.
#pragma once

#include <string>
#include <vector>

#include "bridge/LuaCaller.h"
#include "lua/Catalogue.h"

namespace keel::app {

struct ScriptApi {
  lua::Exports exports;
  std::vector<LuaCaller::EntryGlobal> globals;
};

// Every class and enum that the game's scripts reach: a fresh state with all exports
// registered, as the script start-up registers them. Needs a current game.
ScriptApi CollectScriptApi();

// One line per member, for a terminal.
std::string ApiText(const ScriptApi& api);
// The reference as Markdown.
std::string ApiMarkdown(const ScriptApi& api);
// Annotation stubs for the Lua language server (---@class, ---@field, ---@param, ---@return).
std::string ApiLuaStubs(const ScriptApi& api);

}  // namespace keel::app
