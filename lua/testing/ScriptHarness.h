// The host's own engine-driven Lua tests (*/tests/*.lua): the runner of lua/ScriptTests.h under
// the names the GoogleTest suites use, and the listing of a folder's script files.
#pragma once

#include <string>
#include <vector>

#include "lua/ScriptTests.h"

namespace lua::testing {

using CaseResult = ScriptCaseResult;
using HarnessOptions = ScriptTestOptions;

inline std::vector<CaseResult> RunScriptFile(const std::string& path,
                                             const HarnessOptions& options = {}) {
  return RunScriptTests(path, options);
}

// The *.lua files of a folder, sorted (for TEST_P over a folder's script tests).
std::vector<std::string> ScriptFiles(const std::string& folder);

}  // namespace lua::testing
