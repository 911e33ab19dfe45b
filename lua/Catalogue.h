// What the scripts of a state can reach through the binder: every class with its members, and
// every enum, as registered. For tools that drive the script API as a whole (the API fuzz
// target) or describe it; a new export shows up here without anyone listing it again.
//
// Names are sorted, so that two states with the same exports list them the same way.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lua {

class State;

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
};

struct ExportedEnum {
  std::string name;                                    // "Engine.LoadSceneMode"
  std::vector<std::pair<std::string, double>> values;  // by name
};

struct Exports {
  std::vector<ExportedClass> classes;
  std::vector<ExportedEnum> enums;
};

// Throws engine::InvalidOperationError for a disposed state.
Exports ListExports(const State& state);

}  // namespace lua
