// The list of "register the exported classes" functions, one per subsystem.
//
// Each subsystem that exports classes has one LuaExports.cpp with a function
// `void Register<Subsystem>Exports(lua::State&)`. The composition root (app/) adds them all here
// once per game at its start, in dependency order (engine first, so that base classes exist before
// the classes that extend them); the script start-up calls RegisterAll on every new state. No
// static initialisers: nothing is registered that the composition root did not list.
#pragma once

#include <string>
#include <vector>

namespace lua {

class State;

class ExportRegistry {
 public:
  using RegisterFn = void (*)(State&);

  // The current game's list, which its script start-up uses.
  static ExportRegistry& Instance();

  // Adds a function; a second Add of the same function is ignored.
  void Add(std::string name, RegisterFn fn);
  // Runs every function in the order added. A failing one (a base class missing, a name
  // clash) throws after the ones before it have run; the message names the subsystem.
  void RegisterAll(State& state) const;
  std::vector<std::string> Names() const;
  void Clear() { entries_.clear(); }

 private:
  struct Entry {
    std::string name;
    RegisterFn fn;
  };
  std::vector<Entry> entries_;
};

}  // namespace lua
