// Every setting of every subsystem, defined up front so that `keel run --help` can list them
// and `--set` can refuse unknown keys before anything starts.
#pragma once

namespace keel::app {

void DefineAllSettings();

// Checks the settings that a subsystem would only read later, so that a bad override is
// refused before the run starts. Raises engine::ArgumentError naming the setting.
void ValidateAllSettings();

// The engine log's level from the setting log.level (ValidateAllSettings has checked it).
void ApplyLogLevel();

// Whether `keel dev` reloads the game when a source file is saved (setting dev.reload).
bool DevReloadEnabled();

}  // namespace keel::app
