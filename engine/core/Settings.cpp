/*
 * Keeps one process-wide table of setting definitions and resolves each read against the current
 * game's overrides. Define adds an entry, Set checks a new text against the default and stores it
 * with the game, and Str picks the override or the default, which Int, Double and Bool then parse
 * on each call. Values stay text throughout, so the default's text also decides which overrides
 * are accepted. Entries are not removed or replaced, which is what lets callers keep references to
 * them.
 */
#include "engine/core/Settings.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>

#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/core/Text.h"
#include "engine/core/detail/ContextCore.h"

namespace engine {
namespace {

// What settings exist is the process's (the accessors keep references to these entries); what
// value each has is its game's.
struct Registry {
  // Guards the map alone. A Setting's own strings do not change after construction, so they are
  // read without it.
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<Setting>, std::less<>> entries;
};

Registry& Reg() {
  // Never deleted, so references held in other statics stay valid while the process shuts down.
  static Registry* r = new Registry();
  return *r;
}

bool ParseInt(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  const char* b = s.data();
  const char* e = s.data() + s.size();
  // from_chars takes a minus sign but no plus, so "+5" needs its sign skipped.
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, out);
  // The whole text must be used up: "10ms" stops at the "m" and is refused.
  return ec == std::errc() && p == e;
}

bool ParseDouble(std::string_view s, double& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool ParseBool(std::string_view s, bool& out) {
  const std::string v = text::ToLower(s);
  if (v == "true" || v == "on" || v == "yes" || v == "1") return out = true, true;
  if (v == "false" || v == "off" || v == "no" || v == "0") return out = false, true;
  return false;
}

// A setting's kind is what its default reads as; an override must read the same way.
bool SameKind(std::string_view def, std::string_view value) {
  int64_t i;
  double d;
  bool b;
  // "1" and "0" read both as booleans and as integers; they count as integers here, so a default
  // of "1" still accepts "25".
  if (ParseBool(def, b) && !ParseInt(def, i)) return ParseBool(value, b);
  // Boolean words do not parse as integers and leave i holding the default, so the last test is
  // about the default: "on" is accepted where it is "0" or "1", but not where it is "10000".
  if (ParseInt(def, i)) return ParseInt(value, i) || (ParseBool(value, b) && (i == 0 || i == 1));
  if (ParseDouble(def, d)) return ParseDouble(value, d);
  return true;
}

[[noreturn]] void Bad(const std::string& key, const std::string& value, const char* kind) {
  throw ArgumentError("setting " + key + " is not " + kind + ": \"" + value + "\"");
}

}  // namespace

Setting::Setting(std::string key, std::string def, std::string description)
    : key_(std::move(key)), default_(std::move(def)), description_(std::move(description)) {}

std::string Setting::Str() const {
  // Where no game is current (a process-wide worker, a tool's own code) the default holds.
  GameContext* game = GameContext::CurrentOrNull();
  if (!game) return default_;
  auto& values = game->SettingValues();
  // The text is copied out under the lock, because a Set on another thread may replace it right
  // after.
  std::lock_guard lock(values.mutex);
  auto it = values.overrides.find(key_);
  return it == values.overrides.end() ? default_ : it->second;
}

int64_t Setting::Int() const {
  const std::string v = Str();
  int64_t out = 0;
  bool b;
  if (ParseInt(v, out)) return out;
  // Lets a 0/1 setting that was given as "on" or "off" be read as a number.
  if (ParseBool(v, b)) return b ? 1 : 0;
  Bad(key_, v, "an integer");
}

double Setting::Double() const {
  const std::string v = Str();
  double out = 0;
  if (!ParseDouble(v, out)) Bad(key_, v, "a number");
  return out;
}

bool Setting::Bool() const {
  const std::string v = Str();
  bool out = false;
  if (!ParseBool(v, out)) Bad(key_, v, "a boolean");
  return out;
}

const Setting& Settings::Define(std::string_view key, std::string_view defaultValue,
                                std::string_view description) {
  auto& r = Reg();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(key);
  // Lookup and insertion share one lock, so two threads defining the same key get the same object.
  if (it != r.entries.end()) return *it->second;
  // The constructor is private and open to Settings as a friend; std::make_unique could not call
  // it.
  auto* s = new Setting(std::string(key), std::string(defaultValue), std::string(description));
  r.entries.emplace(std::string(key), std::unique_ptr<Setting>(s));
  return *s;
}

bool Settings::Has(std::string_view key) {
  auto& r = Reg();
  std::lock_guard lock(r.mutex);
  return r.entries.find(key) != r.entries.end();
}

const Setting& Settings::Get(std::string_view key) {
  auto& r = Reg();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(key);
  if (it == r.entries.end()) throw ArgumentError("unknown setting: " + std::string(key));
  return *it->second;
}

void Settings::Set(std::string_view key, std::string_view value) {
  auto& r = Reg();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(key);
  if (it == r.entries.end()) throw ArgumentError("unknown setting: " + std::string(key));
  Setting& s = *it->second;
  if (!SameKind(s.default_, value)) {
    throw ArgumentError("setting " + s.key_ + " expects a value like \"" + s.default_ +
                        "\", got \"" + std::string(value) + "\"");
  }
  // Taken while the registry lock is still held. Str takes the values lock alone, so code needing
  // both must keep this order, registry first, to avoid a deadlock.
  auto& values = GameContext::Current().SettingValues();
  std::lock_guard valuesLock(values.mutex);
  values.overrides.insert_or_assign(s.key_, std::string(value));
}

void Settings::SetFromAssignment(std::string_view assignment) {
  // Splits at the first equals sign, so "a=b=c" gives a the value "b=c". "key=" passes an empty
  // value, which a text setting accepts and a number setting refuses.
  const auto eq = assignment.find('=');
  if (eq == std::string_view::npos || eq == 0) {
    throw ArgumentError("expected key=value, got \"" + std::string(assignment) + "\"");
  }
  Set(assignment.substr(0, eq), assignment.substr(eq + 1));
}

std::vector<const Setting*> Settings::All() {
  auto& r = Reg();
  std::lock_guard lock(r.mutex);
  std::vector<const Setting*> out;
  out.reserve(r.entries.size());
  for (auto& [k, v] : r.entries) out.push_back(v.get());
  return out;
}

}  // namespace engine
