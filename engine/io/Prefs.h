// Stored preferences: small named values that survive restarts, kept in one JSON file, by
// default Application::PersistentDataPath() + "/prefs.json".
//
// The file is read at the first access. Set/Delete change memory only; Save() writes the file
// atomically (io::WriteFileAtomically: readable by the game's user only), so a crash or a full
// disk leaves either the old file or the new one, never a mix. A torn or otherwise
// unreadable file is reported once as an engine error naming the file and read as empty; the
// next Save() replaces it. The player saves at pause and quit; call Save() after a change that
// must survive a crash.
//
// Reads are typed: GetInt sees only integers (a stored float is not truncated), GetFloat sees
// any number, GetString only strings; anything else reads as the default. Safe to call from
// any thread.
#pragma once

#include <string>
#include <string_view>

namespace engine {

class Prefs {
 public:
  static int GetInt(std::string_view key, int defaultValue = 0);
  static void SetInt(std::string_view key, int value);
  static float GetFloat(std::string_view key, float defaultValue = 0.0f);
  static void SetFloat(std::string_view key, float value);
  static std::string GetString(std::string_view key, std::string_view defaultValue = "");
  static void SetString(std::string_view key, std::string_view value);

  static bool HasKey(std::string_view key);
  static void DeleteKey(std::string_view key);
  static void DeleteAll();

  // Writes every value to the file (creating its folder if needed). False, with an engine
  // error naming the file, when it could not be written; the old file is then untouched.
  static bool Save();

  // The file in use. Raises engine::InvalidOperationError when no path was set and the
  // application is not configured.
  static std::string Path();
  // Uses another file ("" = the default again). Unsaved values are dropped; the new file is
  // read at the next access. The same happens when the default file moves because the
  // application was configured for another persistent folder.
  static void SetPath(std::string path);
  // Drops the values in memory (unsaved ones too); the next access reads the file again.
  static void Reload();
};

}  // namespace engine
