// Named settings: build values, time limits, retries and other knobs, each with a default and
// a description. `keel run --set key=value` overrides them and `keel run --help` lists them.
//
// A subsystem defines its settings lazily, through an accessor with a function-local static:
//
//   const engine::Setting& ConnectTimeoutSetting() {
//     static const engine::Setting& s = engine::Settings::Define("net.connect_timeout_ms", "10000",
//                                                                "time limit of a connect, ms");
//     return s;
//   }
//
// and lists every accessor in one Define<Subsystem>Settings() function that app/ calls, so
// that --help shows them all before anything runs. Which settings exist is the process's; the
// values given with --set belong to the current game (engine/core/GameContext.h), so two games
// in one process may run with different values and a new game starts from the defaults. Values
// are read under a lock, so the game's other threads may read them; callers on hot paths read
// once and keep the value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class Setting {
 public:
  const std::string& Key() const { return key_; }
  const std::string& Default() const { return default_; }
  const std::string& Description() const { return description_; }

  std::string Str() const;
  // Parse errors raise engine::ArgumentError naming the setting and the bad value.
  int64_t Int() const;
  double Double() const;
  bool Bool() const;  // true/false, on/off, yes/no, 1/0

 private:
  friend class Settings;
  Setting(std::string key, std::string def, std::string description);
  std::string key_;
  std::string default_;
  std::string description_;
};

class Settings {
 public:
  // Defines a setting; a second definition of the same key returns the first one unchanged.
  static const Setting& Define(std::string_view key, std::string_view defaultValue,
                               std::string_view description);
  static bool Has(std::string_view key);
  // Raises engine::ArgumentError("unknown setting: KEY") for an undefined key.
  static const Setting& Get(std::string_view key);
  // Overrides a defined setting; raises engine::ArgumentError for an unknown key or a value
  // that the setting's default type cannot read (a number setting given "abc").
  static void Set(std::string_view key, std::string_view value);
  // Parses "key=value" and sets it.
  static void SetFromAssignment(std::string_view assignment);
  // Every setting, sorted by key.
  static std::vector<const Setting*> All();
};

}  // namespace engine
