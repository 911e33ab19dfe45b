// The compile check of saved modules before a reload: a module that does not compile would
// fail the new scripts' start, and finding that out first keeps the running game untouched.
// Compiling runs nothing, so the check needs no exports and no game; the compiler is the
// packager's (packager/ScriptCheck.h), the one `keel pack` runs. Main thread only.
#pragma once

#include <map>
#include <string>

#include "packager/ScriptCheck.h"

namespace keel::app {

class ScriptCheck {
 public:
  // "" when the file compiles; otherwise the compiler's message, which starts with
  // "PATH:LINE:". A file that cannot be read says so.
  std::string ErrorOf(const std::string& path);

 private:
  packager::ScriptCompiler compiler_;
};

// The modules below `folder` ("A/B.lua" is the module "A.B") with their code, as a start from
// source would read them now.
std::map<std::string, std::string> ReadModules(const std::string& folder);

}  // namespace keel::app
