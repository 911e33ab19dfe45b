/*
 * Collects script paths through an error_code, so a folder that cannot be opened gives an empty
 * list, and sorts them because directory order is unspecified.
 */
#include "lua/testing/ScriptHarness.h"

#include <algorithm>
#include <filesystem>

namespace lua::testing {

std::vector<std::string> ScriptFiles(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    if (e.path().extension() == ".lua") out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace lua::testing
