/*
 * Keeps the stored preferences in memory behind one lock and moves them to and from their file.
 * Each accessor takes the lock and goes through Doc(), which reads the file when no document is
 * loaded or the path has changed. Setters change only that document, and Save() writes it out.
 * Dropping the document is therefore all that a path change or a reload needs to do.
 */
#include "engine/io/Prefs.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/io/Application.h"
#include "engine/io/AtomicFile.h"
#include "engine/io/LocalFile.h"
#include "engine/io/PrefsDocument.h"

namespace engine {

namespace {

// `mutex` guards the other fields. An empty `doc` means the file must be read at the next access.
struct PrefsStore {
  std::recursive_mutex mutex;
  std::string path;  // "" = the default
  std::optional<PrefsDocument> doc;
  std::string loadedFrom;  // the file `doc` was read from
};

PrefsStore& ThePrefs() {
  return GameSlot<PrefsStore>();
}

// The caller holds the mutex. The default is worked out anew at each call, which is how Doc()
// notices that the persistent folder moved.
std::string PathLocked(PrefsStore& s) {
  if (!s.path.empty()) return s.path;
  return Application::PersistentDataPath() + "/prefs.json";
}

// The caller holds the mutex, and must not keep the reference beyond it: a reload replaces the
// document.
PrefsDocument& Doc(PrefsStore& s) {
  // The default file moves when the application is configured for another persistent folder.
  const std::string path = PathLocked(s);
  if (s.doc && s.loadedFrom == path) return *s.doc;
  s.loadedFrom = path;
  std::string text;
  if (const int err = io::ReadLocalFile(path, text)) {
    // No file yet is the normal first run; an unreadable one is worth a line.
    if (err != ENOENT) {
      Log::Error("stored preferences file " + path + " cannot be read (" + std::strerror(err) +
                 "); reading it as empty");
    }
    // An empty document is stored even after a failure, so later accesses find it loaded and
    // neither read the file nor log again.
    s.doc.emplace();
    return *s.doc;
  }
  std::string error;
  s.doc = PrefsDocument::Parse(text, &error);
  if (!s.doc) {
    Log::Error("stored preferences file " + path + " is damaged (" + error +
               "); reading it as empty, the next save replaces it");
    s.doc.emplace();
  }
  return *s.doc;
}

}  // namespace

int Prefs::GetInt(std::string_view key, int defaultValue) {
  auto& s = ThePrefs();
  std::lock_guard lock(s.mutex);
  return Doc(s).Int(key).value_or(defaultValue);
}

void Prefs::SetInt(std::string_view key, int value) {
  auto& s = ThePrefs();
  std::lock_guard lock(s.mutex);
  Doc(s).SetInt(key, value);
}

float Prefs::GetFloat(std::string_view key, float defaultValue) {
  auto& s = ThePrefs();
  std::lock_guard lock(s.mutex);
  return Doc(s).Float(key).value_or(defaultValue);
}

void Prefs::SetFloat(std::string_view key, float value) {
  auto& s = ThePrefs();
  std::lock_guard lock(s.mutex);
  Doc(s).SetFloat(key, value);
}

std::string Prefs::GetString(std::string_view key, std::string_view defaultValue) {
  auto& s = ThePrefs();
  std::lock_guard lock(s.mutex);
  auto v = Doc(s).String(key);
  // Returned as a copy, so the result stays valid after the lock is released and the document
  // changes.
  return v ? *v : std::string(defaultValue);
}

void Prefs::SetString(std::string_view key, std::string_view value) {
  auto& s = ThePrefs();
  std::lock_guard lock(s.mutex);
  Doc(s).SetString(key, value);
}

bool Prefs::HasKey(std::string_view key) {
  auto& s = ThePrefs();
  std::lock_guard lock(s.mutex);
  return Doc(s).Has(key);
}

void Prefs::DeleteKey(std::string_view key) {
  auto& s = ThePrefs();
  std::lock_guard lock(s.mutex);
  Doc(s).Erase(key);
}

void Prefs::DeleteAll() {
  auto& s = ThePrefs();
  std::lock_guard lock(s.mutex);
  Doc(s).Clear();
}

bool Prefs::Save() {
  auto& s = ThePrefs();
  std::lock_guard lock(s.mutex);
  // Resolved outside the try block: only a FileWriteError turns into false, and an error from an
  // unconfigured application reaches the caller.
  const std::string path = PathLocked(s);
  try {
    // Private to the game, as the stored preferences always were.
    io::WriteFileAtomically(path, Doc(s).Serialize(), {.makeFolders = true, .mode = 0600});
  } catch (const io::FileWriteError& e) {
    Log::Error("cannot save stored preferences to " + path + ": " + e.Reason());
    return false;
  }
  return true;
}

std::string Prefs::Path() {
  auto& s = ThePrefs();
  std::lock_guard lock(s.mutex);
  return PathLocked(s);
}

void Prefs::SetPath(std::string path) {
  auto& s = ThePrefs();
  std::lock_guard lock(s.mutex);
  s.path = std::move(path);
  // Comparing paths in Doc() would not be enough: setting the same file again, or going to another
  // and back with no access between, would keep the unsaved values.
  s.doc.reset();
}

void Prefs::Reload() {
  auto& s = ThePrefs();
  std::lock_guard lock(s.mutex);
  s.doc.reset();
}

}  // namespace engine
