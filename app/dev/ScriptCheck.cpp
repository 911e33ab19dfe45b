/*
 * Reads Lua sources from disk, either one file to compile for its error text or a whole folder as
 * a map from module name to code. The map is what the reload loop keeps as a version it can start
 * again.
 */
#include "app/dev/ScriptCheck.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/dev/SourceWatcher.h"

namespace keel::app {
namespace {

namespace fs = std::filesystem;

bool ReadWhole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = std::move(s).str();
  return !in.bad();
}

}  // namespace

std::string ScriptCheck::ErrorOf(const std::string& path) {
  std::string code;
  // An unreadable file is reported like a compile error, so it also stops a reload.
  if (!ReadWhole(path, code)) return path + ": cannot be read";
  return compiler_.ErrorOf(path, code);
}

std::map<std::string, std::string> ReadModules(const std::string& folder) {
  std::map<std::string, std::string> modules;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code typeError;
    if (!SourceWatcher::IsSourceName(name)) {
      // A folder whose name is turned down is not entered, so nothing below it becomes a module.
      if (it->is_directory(typeError)) it.disable_recursion_pending();
      continue;
    }
    const std::string rel = it->path().lexically_relative(folder).generic_string();
    if (rel.size() <= 4 || rel.compare(rel.size() - 4, 4, ".lua") != 0) continue;
    if (!it->is_regular_file(typeError)) continue;
    // "Demo/Greeter.lua" becomes "Demo.Greeter".
    std::string module = rel.substr(0, rel.size() - 4);
    for (char& c : module) {
      if (c == '/') c = '.';
    }
    std::string code;
    // A file that cannot be read is left out of the map without a report.
    if (ReadWhole(it->path().string(), code)) modules.emplace(std::move(module), std::move(code));
  }
  return modules;
}

}  // namespace keel::app
