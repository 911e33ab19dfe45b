#include "app/dev/SourceWatcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "engine/core/Errors.h"

namespace keel::app {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                   IN_DELETE | IN_DELETE_SELF | IN_ONLYDIR;

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

}  // namespace

bool SourceWatcher::IsSourceName(const std::string& name) {
  return !name.empty() && name.front() != '.' && name.back() != '~' && name != "4913";
}

SourceWatcher::SourceWatcher(std::string root) : root_(std::move(root)) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) {
    throw engine::IoError("cannot watch " + root_ + ": inotify: " + std::strerror(errno));
  }
  try {
    Watch("", nullptr);
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

SourceWatcher::~SourceWatcher() {
  if (fd_ >= 0) ::close(fd_);
}

void SourceWatcher::Watch(const std::string& folder, std::vector<std::string>* found) {
  const std::string path = folder.empty() ? root_ : root_ + "/" + folder;
  const int wd = ::inotify_add_watch(fd_, path.c_str(), kFolderEvents);
  if (wd < 0) {
    // A folder that went again before it could be watched has nothing to report.
    if (!folder.empty() && (errno == ENOENT || errno == ENOTDIR)) return;
    throw engine::IoError("cannot watch " + path + ": " + std::strerror(errno) +
                          (errno == ENOSPC ? " (fs.inotify.max_user_watches is too low)" : ""));
  }
  folders_[wd] = folder;
  std::error_code ec;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsSourceName(name)) continue;
    std::error_code typeError;
    if (it->is_directory(typeError)) {
      Watch(Join(folder, name), found);
    } else if (found) {
      found->push_back(Join(folder, name));
    }
  }
}

void SourceWatcher::Unwatch(const std::string& folder) {
  // A folder moved out of the root is still watched where it went: what is saved there now is
  // no source of this root's.
  for (auto it = folders_.begin(); it != folders_.end();) {
    const std::string& f = it->second;
    if (f == folder || f.compare(0, folder.size() + 1, folder + "/") == 0) {
      ::inotify_rm_watch(fd_, it->first);
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
}

SourceWatcher::Changes SourceWatcher::Poll() {
  Changes changes;
  std::set<std::string> files;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;  // EAGAIN: nothing more is waiting
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) {
        changes.overflowed = true;
        continue;
      }
      auto folder = folders_.find(e->wd);
      if (folder == folders_.end()) continue;
      if (e->mask & (IN_IGNORED | IN_DELETE_SELF)) {
        if (e->mask & IN_IGNORED) folders_.erase(folder);
        continue;
      }
      const std::string name = e->len ? std::string(e->name) : std::string();
      if (!IsSourceName(name)) continue;
      const std::string rel = Join(folder->second, name);
      if (e->mask & IN_ISDIR) {
        // A folder made or moved in: watched from now on, and what it holds is new. One moved
        // out or removed takes its files with it: anything may have changed.
        if (e->mask & (IN_CREATE | IN_MOVED_TO)) {
          std::vector<std::string> found;
          Watch(rel, &found);
          files.insert(found.begin(), found.end());
        } else {
          Unwatch(rel);
          changes.overflowed = true;
        }
        continue;
      }
      // A file made empty is reported when it is closed after writing (IN_CLOSE_WRITE).
      if (e->mask & IN_CREATE) continue;
      files.insert(rel);
    }
  }
  changes.files.assign(files.begin(), files.end());
  return changes;
}

}  // namespace keel::app
