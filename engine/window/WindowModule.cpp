/*
 * Loads the window module once per process and makes a new backend from it on each successful
 * LoadWindowBackend() call. gModule and gModulePath are read and written under gLoadMutex; the
 * path is stored only after dlopen succeeds, so a failed load can be tried again, even with
 * another path.
 */
#include "engine/window/WindowModule.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace engine {
namespace {

// The module's handle, one per process: loaded once, never unloaded.
std::mutex gLoadMutex;
void* gModule = nullptr;
std::string gModulePath;

}  // namespace

std::string DefaultWindowModulePath() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // A bare name has no slash, so dlopen looks for it on the library search path.
  if (ec) return kWindowModuleName;
  return (exe.parent_path() / kWindowModuleName).string();
}

std::string MissingDisplayReason() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable set to an empty string counts as unset.
  if ((x11 && *x11) || (wayland && *wayland)) return {};
  return "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
}

WindowBackendLoad LoadWindowBackend(const std::string& path) {
  const std::string file = path.empty() ? DefaultWindowModulePath() : path;
  WindowBackendLoad result;
  std::lock_guard lock(gLoadMutex);
  if (!gModule) {
    // RTLD_NOW makes unresolved functions fail here, with a reason, instead of at a later call.
    gModule = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!gModule) {
      const char* why = dlerror();
      result.error = "cannot load the window module " + file + ": " + (why ? why : "unknown");
      return result;
    }
    gModulePath = file;
  } else if (file != gModulePath) {
    // Paths are compared as text, so another spelling of the loaded file is refused.
    result.error = "the window module " + gModulePath + " is loaded; cannot load " + file;
    return result;
  }
  auto create = reinterpret_cast<KeelWindowCreate>(dlsym(gModule, kWindowBackendEntry));
  if (!create) {
    result.error = "the window module " + file + " has no " + kWindowBackendEntry;
    return result;
  }
  result.backend.reset(create(kWindowBackendAbi));
  if (!result.backend) {
    result.error = "the window module " + file + " is from another build (interface " +
                   std::to_string(kWindowBackendAbi) + " wanted)";
  }
  return result;
}

}  // namespace engine
