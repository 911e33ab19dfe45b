// Finding and loading the window module (see engine/window/WindowBackend.h).
//
// The module is a shared library beside the executable, opened with dlopen the first time a
// window or an audio device is wanted and kept for the rest of the process (the window
// system's libraries keep threads and process-wide state that do not survive an unload).
// Nothing here links the window system, so a run that never asks loads none of it.
#pragma once

#include <memory>
#include <string>

#include "engine/window/WindowBackend.h"

namespace engine {

struct WindowBackendLoad {
  std::unique_ptr<WindowBackend> backend;  // null when loading failed
  std::string error;                       // why, when it failed
};

// The module's file name, and its path beside the running executable.
inline constexpr const char* kWindowModuleName = "libkeel_window.so";
std::string DefaultWindowModulePath();

// Why a window cannot be shown here ("" when a display is named): neither DISPLAY nor
// WAYLAND_DISPLAY set.
std::string MissingDisplayReason();

// Loads the module at `path` ("" = DefaultWindowModulePath()) and makes a backend. Loading
// twice reuses the loaded module.
WindowBackendLoad LoadWindowBackend(const std::string& path = "");

}  // namespace engine
