// What the scripts of a state can reach through the binder: every class with its members, and
// every enum, as registered; and the host's own script-side functions beside them. For tools that
// drive the script API as a whole (the API fuzz target) or describe it; a new export shows up here
// without anyone listing it again.
//
// Names are sorted, so that two states with the same exports list them the same way.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace lua {

class State;

// One overload of a bound callable, as the binder converts its arguments and result. Types are
// named as the Lua language server's annotations name them ("integer", "string?",
// "Engine.Vector3", "List<number>", "fun(a1: integer)").
struct Signature {
  std::vector<std::string> params{};  // in order; a method's object is not listed
  int optional = 0;                   // how many of the last params may be left out
  std::string result{};               // empty: returns nothing
  bool variadic = false;              // a raw function: any arguments, any results
};

struct ExportedClass {
  std::string name;  // "Engine.Vector3": the class table's path from _G
  std::string base;  // the base class's name; empty for none
  bool engineObject = false;
  std::vector<std::string> methods;  // obj:Name(...), inherited ones included
  std::vector<std::string> getters;  // obj.Name
  std::vector<std::string> setters;  // obj.Name = v
  std::vector<std::string> statics;  // Class.Name(...); "New" is the constructor
  std::vector<std::string> staticGetters;
  std::vector<std::string> staticSetters;
  std::vector<std::string> constants;    // Class.Name, a plain value
  std::vector<std::string> metamethods;  // "__add", "__tostring", ...: its own and the binder's

  // The binder's own signatures: every overload of each callable, every property's type, by
  // the names above.
  std::map<std::string, std::vector<Signature>> methodSignatures;
  std::map<std::string, std::vector<Signature>> staticSignatures;  // "New": the constructors
  std::map<std::string, std::string> propertyTypes;
  std::map<std::string, std::string> staticPropertyTypes;
  std::map<std::string, std::string> constantTypes;  // the value's Lua type
};

struct ExportedEnum {
  std::string name;                                    // "Engine.LoadSceneMode"
  std::vector<std::pair<std::string, double>> values;  // by name
};

// A function the host wrote in Lua (or a plain C function) in a table below an exported
// namespace: Engine.Task.WaitSeconds, Engine.Timer.New, Engine.UpdateEvent:Add, Engine.IsNull.
// Lua has no parameter types, so only the names are known.
struct ScriptFunction {
  std::string name;                   // "Engine.Timer.New"; "Engine.Timer:Start" for a method
  std::vector<std::string> params{};  // names; a method's self is not listed
  bool method = false;
  bool variadic = false;  // takes further arguments (a C function: any arguments)
};

struct Exports {
  std::vector<ExportedClass> classes;
  std::vector<ExportedEnum> enums;
  std::vector<ScriptFunction> functions;  // by name
};

// Throws engine::InvalidOperationError for a disposed state.
Exports ListExports(const State& state);

}  // namespace lua
