#include "engine/io/Prefs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/io/Application.h"
#include "engine/io/LocalFile.h"
#include "engine/io/PrefsDocument.h"

namespace engine {

namespace fs = std::filesystem;

namespace {

struct PrefsStore {
  std::recursive_mutex mutex;
  std::string path;  // "" = the default
  std::optional<PrefsDocument> doc;
  std::string loadedFrom;  // the file `doc` was read from
};

PrefsStore& ThePrefs() {
  return GameSlot<PrefsStore>();
}

std::string PathLocked(PrefsStore& s) {
  if (!s.path.empty()) return s.path;
  return Application::PersistentDataPath() + "/prefs.json";
}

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

bool WriteAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Temp file beside the target, fsync, rename over it, fsync the folder so the rename itself
// is on disk. Returns "" or the reason of the failure.
std::string WriteAtomically(const std::string& path, const std::string& data) {
  const fs::path target(path);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::string tmp = path + ".tmp-XXXXXX";
  const int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  const auto fail = [&](int err) {
    unlink(tmp.c_str());
    return std::string(std::strerror(err));
  };
  if (!WriteAll(fd, data) || fsync(fd) != 0) {
    const int err = errno;
    close(fd);
    return fail(err);
  }
  if (close(fd) != 0) return fail(errno);
  if (rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return "";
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
  const std::string path = PathLocked(s);
  const std::string error = WriteAtomically(path, Doc(s).Serialize());
  if (!error.empty()) {
    Log::Error("cannot save stored preferences to " + path + ": " + error);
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
  s.doc.reset();
}

void Prefs::Reload() {
  auto& s = ThePrefs();
  std::lock_guard lock(s.mutex);
  s.doc.reset();
}

}  // namespace engine
