// Design: the three forms walk the same model in the same order (entry globals, then classes
// and enums by name), so they differ only in how a line is written; each form's writer is a
// handful of small functions over the model, with no member named anywhere.
#include "app/ApiReference.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string_view>

#include "app/Exports.h"
#include "engine/player/Player.h"
#include "engine/scene/SceneObject.h"
#include "lua/FrameTasks.h"
#include "lua/State.h"
#include "widgets/SmallBehaviours.h"

namespace keel::app {
namespace {

using lua::ExportedClass;
using lua::Signature;

const ExportedClass* BaseOf(const ScriptApi& api, const ExportedClass& c) {
  for (const auto& k : api.exports.classes) {
    if (!c.base.empty() && k.name == c.base) return &k;
  }
  return nullptr;
}

// The names of `all` that the base does not list as well.
std::vector<std::string> Own(const std::vector<std::string>& all, const ExportedClass* base,
                             std::vector<std::string> ExportedClass::*list) {
  if (!base) return all;
  const std::set<std::string> inherited((base->*list).begin(), (base->*list).end());
  std::vector<std::string> out;
  for (const auto& n : all) {
    if (!inherited.count(n)) out.push_back(n);
  }
  return out;
}

bool Has(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

template <class M>
const typename M::mapped_type* Find(const M& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// Overloads that read the same to a script (a const and a non-const form, std::string and
// std::string_view) are one signature.
std::vector<Signature> Distinct(const std::vector<Signature>& all) {
  std::vector<Signature> out;
  for (const auto& s : all) {
    const bool seen = std::any_of(out.begin(), out.end(), [&s](const Signature& o) {
      return o.params == s.params && o.optional == s.optional && o.result == s.result &&
             o.variadic == s.variadic;
    });
    if (!seen) out.push_back(s);
  }
  return out;
}

// Metamethods that every class has (the binder's own) say nothing about one class.
std::set<std::string> CommonMetamethods(const ScriptApi& api) {
  std::set<std::string> common;
  bool first = true;
  for (const auto& c : api.exports.classes) {
    const std::set<std::string> mine(c.metamethods.begin(), c.metamethods.end());
    if (first) {
      common = mine;
      first = false;
      continue;
    }
    std::set<std::string> both;
    std::set_intersection(common.begin(), common.end(), mine.begin(), mine.end(),
                          std::inserter(both, both.end()));
    common = std::move(both);
  }
  return common;
}

// "(number, string [, integer])", "(...)"
std::string Params(const Signature& s) {
  if (s.variadic) return "(...)";
  std::string out = "(";
  const size_t required = s.params.size() - static_cast<size_t>(s.optional);
  for (size_t i = 0; i < s.params.size(); ++i) {
    if (i == required)
      out += i ? " [, " : "[";
    else if (i)
      out += ", ";
    out += s.params[i];
  }
  if (s.optional > 0) out += "]";
  return out + ")";
}

std::string Result(const Signature& s) {
  if (s.variadic) return " -> any";
  return s.result.empty() ? "" : " -> " + s.result;
}

// "hasFocus: boolean, mode: X" -> {{"hasFocus", "boolean"}, {"mode", "X"}}
std::vector<std::pair<std::string, std::string>> EntryParams(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    const size_t comma = text.find(", ");
    const std::string_view one = text.substr(0, comma);
    const size_t colon = one.find(": ");
    out.emplace_back(std::string(one.substr(0, colon)), std::string(one.substr(colon + 2)));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 2);
  }
  return out;
}

// "Engine.Timer.New(fn, duration, loops, unscaled)", "Engine.IsNull(...)"
std::string FunctionLine(const lua::ScriptFunction& f) {
  std::string args;
  for (const auto& p : f.params) args += (args.empty() ? "" : ", ") + p;
  if (f.variadic) args += args.empty() ? "..." : ", ...";
  return f.name + "(" + args + ")";
}

std::string Bare(const char* global) {
  std::string_view g(global);
  return std::string(g.rfind("_G.", 0) == 0 ? g.substr(3) : g);
}

// ---- text and Markdown --------------------------------------------------------------------
// The lines of one class, each in the form `line(text, readOnlyNote)` gets.
struct Line {
  std::string text;
  std::string note;
};
struct Section {
  std::string title;
  std::vector<Line> lines;
};

std::vector<Section> Sections(const ScriptApi& api, const ExportedClass& c) {
  const ExportedClass* base = BaseOf(api, c);
  std::vector<Section> out;
  auto add = [&out](std::string title, std::vector<Line> lines) {
    if (!lines.empty()) out.push_back({std::move(title), std::move(lines)});
  };
  std::vector<Line> ctors, statics, sprops, consts, props, methods;
  for (const auto& name : c.statics) {
    const auto* sigs = Find(c.staticSignatures, name);
    if (!sigs) continue;
    for (const auto& s : Distinct(*sigs)) {
      (name == "New" ? ctors : statics)
          .push_back({c.name + "." + name + Params(s) + Result(s), ""});
    }
  }
  for (const auto& name : c.staticGetters) {
    const auto* type = Find(c.staticPropertyTypes, name);
    sprops.push_back({c.name + "." + name + ": " + (type ? *type : "any"),
                      Has(c.staticSetters, name) ? "" : "read-only"});
  }
  for (const auto& name : c.constants) {
    const auto* type = Find(c.constantTypes, name);
    consts.push_back({c.name + "." + name + ": " + (type ? *type : "any"), "constant"});
  }
  for (const auto& name : Own(c.getters, base, &ExportedClass::getters)) {
    const auto* type = Find(c.propertyTypes, name);
    props.push_back(
        {"obj." + name + ": " + (type ? *type : "any"), Has(c.setters, name) ? "" : "read-only"});
  }
  for (const auto& name : Own(c.methods, base, &ExportedClass::methods)) {
    const auto* sigs = Find(c.methodSignatures, name);
    if (!sigs) continue;
    for (const auto& s : Distinct(*sigs))
      methods.push_back({"obj:" + name + Params(s) + Result(s), ""});
  }
  add("Constructors", std::move(ctors));
  add("Static functions", std::move(statics));
  add("Static properties", std::move(sprops));
  add("Constants", std::move(consts));
  add("Properties", std::move(props));
  add("Methods", std::move(methods));
  return out;
}

// An enum's values in the order of their numbers.
std::vector<std::pair<std::string, double>> ByValue(const lua::ExportedEnum& e) {
  auto values = e.values;
  std::stable_sort(values.begin(), values.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  return values;
}

std::string Heading(const ExportedClass& c) {
  std::string h = c.name;
  if (!c.base.empty()) h += " : " + c.base;
  return h;
}

}  // namespace

ScriptApi CollectScriptApi() {
  // The world the registration functions and the frame-task host expect, as at a real start.
  engine::Player player;
  auto root = engine::SceneObject::Create("ScriptRoot");
  auto host = root->AddComponent<FrameTaskStub>();
  lua::State state;
  state.Start();
  RegisterAllExports(state);
  lua::RegisterFrameTasks(state, *host);
  ScriptApi api{lua::ListExports(state), LuaCaller::EntryGlobals()};
  state.Dispose();
  return api;
}

std::string ApiText(const ScriptApi& api) {
  std::string out = "Entry globals (the host calls them when the scripts define them):\n";
  for (const auto& g : api.globals) {
    out += fmt::format("  {}({})  -- {}\n", Bare(g.name), g.params, g.when);
  }
  out += "\nScript-side functions (written in Lua; parameters by name):\n";
  for (const auto& f : api.exports.functions) out += "  " + FunctionLine(f) + "\n";
  for (const auto& c : api.exports.classes) {
    out += "\nclass " + Heading(c) + (c.engineObject ? "  (engine object)" : "") + "\n";
    for (const auto& section : Sections(api, c)) {
      for (const auto& line : section.lines) {
        out += "  " + line.text + (line.note.empty() ? "" : "  (" + line.note + ")") + "\n";
      }
    }
  }
  for (const auto& e : api.exports.enums) {
    out += "\nenum " + e.name + "\n";
    for (const auto& [name, value] : ByValue(e)) out += fmt::format("  {} = {}\n", name, value);
  }
  return out;
}

std::string ApiMarkdown(const ScriptApi& api) {
  std::string out =
      "# Keel script API\n\n"
      "Generated by `keel api --markdown` from the classes the host registers for the scripts; "
      "do not edit it by hand (a test fails when it is out of date). `keel api --lua-stubs` "
      "writes the same as annotations for the Lua language server.\n\n"
      "Types are named as the language server names them: `integer`, `number`, `string`, "
      "`boolean`, a class name, `T?` for a value that may be nil, `List<T>` for a host list "
      "(`Count`, 0-based `[i]`, `Add`, `Clear`, `ToTable`; a Lua array is accepted where a list "
      "is expected), `fun(...)` for a callback. Parameters in `[ ]` may be left out. A class "
      "lists what it adds to its base class; engine objects read as nil once destroyed "
      "(`Engine.IsNull(v)`).\n\n"
      "## Entry globals\n\n"
      "Functions the scripts define and the host calls; a global that is not defined is "
      "skipped.\n\n"
      "| Global | Arguments | Called |\n|---|---|---|\n";
  for (const auto& g : api.globals) {
    out += fmt::format("| `{}` | {} | {} |\n", Bare(g.name),
                       *g.params ? fmt::format("`{}`", g.params) : "none", g.when);
  }
  out +=
      "\n## Script-side functions\n\n"
      "Written in Lua by the host (timers, frame tasks, the per-frame events); their parameters "
      "are known by name only.\n\n";
  for (const auto& f : api.exports.functions) out += "- `" + FunctionLine(f) + "`\n";
  out += "\n## Classes\n";
  const std::set<std::string> common = CommonMetamethods(api);
  for (const auto& c : api.exports.classes) {
    out += "\n### `" + c.name + "`\n\n";
    std::string about;
    if (!c.base.empty()) about += "Extends `" + c.base + "`.";
    if (c.engineObject) about += std::string(about.empty() ? "" : " ") + "Engine object.";
    if (!about.empty()) out += about + "\n\n";
    for (const auto& section : Sections(api, c)) {
      out += "*" + section.title + "*\n\n";
      for (const auto& line : section.lines) {
        out += "- `" + line.text + "`" + (line.note.empty() ? "" : " (" + line.note + ")") + "\n";
      }
      out += "\n";
    }
    std::string metas;
    for (const auto& m : c.metamethods) {
      if (!common.count(m)) metas += " `" + m + "`";
    }
    if (!metas.empty()) out += "*Metamethods*:" + metas + "\n";
    while (out.size() > 1 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') {
      out.pop_back();
    }
  }
  out += "\n## Enums\n";
  for (const auto& e : api.exports.enums) {
    out += "\n### `" + e.name + "`\n\n";
    for (const auto& [name, value] : ByValue(e)) out += fmt::format("- `{}` = {}\n", name, value);
  }
  return out;
}

// ---- Lua stubs ----------------------------------------------------------------------------
namespace {

bool IsIdentifier(const std::string& s) {
  static const std::set<std::string> keywords = {
      "and",      "break",  "do",   "else", "elseif", "end",  "false", "for",
      "function", "goto",   "if",   "in",   "local",  "nil",  "not",   "or",
      "repeat",   "return", "then", "true", "until",  "while"};
  if (s.empty() || keywords.count(s)) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char ch = s[i];
    const bool alpha = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
    if (!alpha && !(i > 0 && ch >= '0' && ch <= '9')) return false;
  }
  return true;
}

// "Engine.Vector3" + "Scale": a path a Lua statement can assign to.
std::string Path(const std::string& table, const std::string& member) {
  return IsIdentifier(member) ? table + "." + member : table + "[\"" + member + "\"]";
}

std::string ParamName(size_t i) {
  return "p" + std::to_string(i + 1);
}

std::string FunType(const Signature& s, const std::string& self) {
  if (s.variadic) return "fun(...): any";
  std::string out = "fun(";
  bool first = true;
  if (!self.empty()) {
    out += "self: " + self;
    first = false;
  }
  const size_t required = s.params.size() - static_cast<size_t>(s.optional);
  for (size_t i = 0; i < s.params.size(); ++i) {
    out += (first ? "" : ", ") + ParamName(i) + (i >= required ? "?" : "") + ": " + s.params[i];
    first = false;
  }
  out += ")";
  if (!s.result.empty()) out += ": " + s.result;
  return out;
}

// One function with its overloads: the first as ---@param/---@return, the others as ---@overload.
std::string StubFunction(const std::string& table, const std::string& name,
                         const std::vector<Signature>& sigs, bool method,
                         const std::string& className) {
  std::string out;
  const Signature& first = sigs.front();
  std::string args;
  if (first.variadic) {
    out += "---@param ... any\n---@return any\n";
    args = "...";
  } else {
    const size_t required = first.params.size() - static_cast<size_t>(first.optional);
    for (size_t i = 0; i < first.params.size(); ++i) {
      out +=
          "---@param " + ParamName(i) + (i >= required ? "?" : "") + " " + first.params[i] + "\n";
      args += (i ? ", " : "") + ParamName(i);
    }
    if (!first.result.empty()) out += "---@return " + first.result + "\n";
  }
  for (size_t i = 1; i < sigs.size(); ++i) {
    out += "---@overload " + FunType(sigs[i], method ? className : "") + "\n";
  }
  if (method && IsIdentifier(name)) {
    out += "function " + table + ":" + name + "(" + args + ") end\n\n";
  } else if (IsIdentifier(name)) {
    out += "function " + table + "." + name + "(" + args + ") end\n\n";
  } else {
    out += Path(table, name) + " = function(" + std::string(method ? "self" : "") +
           (method && !args.empty() ? ", " : "") + args + ") end\n\n";
  }
  return out;
}

}  // namespace

std::string ApiLuaStubs(const ScriptApi& api) {
  std::string out =
      "---@meta\n"
      "-- Keel script API: annotations for the Lua language server, generated by\n"
      "-- `keel api --lua-stubs` from the classes the host registers. Do not edit by hand.\n\n"
      "---A host list: Count, 0-based [i], Add, Clear, ToTable.\n"
      "---@class List<T>\n"
      "---@field Count integer\n"
      "local List = {}\n"
      "---@param value any\nfunction List:Add(value) end\n"
      "function List:Clear() end\n"
      "---@return any[]\nfunction List:ToTable() end\n\n";

  out += "-- Entry globals: define them, and the host calls them.\n\n";
  for (const auto& g : api.globals) {
    out += "---" + std::string(g.when) + "\n";
    std::string args;
    for (const auto& [name, type] : EntryParams(g.params)) {
      out += "---@param " + name + " " + type + "\n";
      args += (args.empty() ? "" : ", ") + name;
    }
    out += "function " + Bare(g.name) + "(" + args + ") end\n\n";
  }

  // Tables that hold classes without being one ("Engine" of "Engine.Vector3"), parents first.
  std::set<std::string> named, namespaces;
  for (const auto& c : api.exports.classes) named.insert(c.name);
  for (const auto& e : api.exports.enums) named.insert(e.name);
  for (const auto& n : named) {
    for (size_t dot = n.find('.'); dot != std::string::npos; dot = n.find('.', dot + 1)) {
      if (!named.count(n.substr(0, dot))) namespaces.insert(n.substr(0, dot));
    }
  }
  // The plain tables that hold the script-side functions (Engine.Task), then the functions.
  std::set<std::string> holders;
  for (const auto& f : api.exports.functions) {
    const size_t cut = f.name.find_last_of(f.method ? ':' : '.');
    const std::string holder = f.name.substr(0, cut);
    if (cut != std::string::npos && !named.count(holder) && !namespaces.count(holder))
      holders.insert(holder);
  }
  for (const auto& n : namespaces) out += n + " = {}\n";
  for (const auto& n : holders) out += n + " = {}\n";
  if (!namespaces.empty() || !holders.empty()) out += "\n";
  for (const auto& f : api.exports.functions) {
    std::string args;
    for (const auto& p : f.params) {
      out += "---@param " + p + " any\n";
      args += (args.empty() ? "" : ", ") + p;
    }
    if (f.variadic) {
      out += "---@param ... any\n";
      args += args.empty() ? "..." : ", ...";
    }
    out += "---@return any\nfunction " + f.name + "(" + args + ") end\n\n";
  }

  for (const auto& c : api.exports.classes) {
    const ExportedClass* base = BaseOf(api, c);
    out += "---@class " + c.name + (c.base.empty() ? "" : ": " + c.base) + "\n";
    for (const auto& name : Own(c.getters, base, &ExportedClass::getters)) {
      const auto* type = Find(c.propertyTypes, name);
      out += "---@field " + name + " " + (type ? *type : "any") +
             (Has(c.setters, name) ? "" : " read-only") + "\n";
    }
    for (const auto& name : c.staticGetters) {
      const auto* type = Find(c.staticPropertyTypes, name);
      out += "---@field " + name + " " + (type ? *type : "any") +
             (Has(c.staticSetters, name) ? "" : " read-only") + "\n";
    }
    for (const auto& name : c.constants) {
      const auto* type = Find(c.constantTypes, name);
      out += "---@field " + name + " " + (type ? *type : "any") + " constant\n";
    }
    out += c.name + " = {}\n\n";
    for (const auto& name : c.statics) {
      const auto* sigs = Find(c.staticSignatures, name);
      if (sigs && !sigs->empty()) out += StubFunction(c.name, name, Distinct(*sigs), false, c.name);
    }
    for (const auto& name : Own(c.methods, base, &ExportedClass::methods)) {
      const auto* sigs = Find(c.methodSignatures, name);
      if (sigs && !sigs->empty()) out += StubFunction(c.name, name, Distinct(*sigs), true, c.name);
    }
  }
  for (const auto& e : api.exports.enums) {
    out += "---@enum " + e.name + "\n" + e.name + " = {\n";
    for (const auto& [name, value] : ByValue(e)) {
      out += fmt::format("  {} = {},\n", IsIdentifier(name) ? name : "[\"" + name + "\"]", value);
    }
    out += "}\n\n";
  }
  return out;
}

}  // namespace keel::app
