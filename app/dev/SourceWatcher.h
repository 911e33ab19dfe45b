// The files that change below a source folder, from inotify, polled once a frame: no thread
// and no waiting, so a save costs the game nothing until it asks.
//
// Every folder below the root is watched, new ones as they appear (with what they already hold
// counted as changed, since it may have arrived before the watch). A change is a file written
// (closed after writing), moved in or out, or removed; editors that save by writing a
// temporary file and renaming it over the old one show as the rename. Hidden files and folders
// and editors' scratch files (a name ending in '~', vim's probe "4913") are no changes.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace keel::app {

class SourceWatcher {
 public:
  struct Changes {
    std::vector<std::string> files;  // relative to the root, '/'-separated, sorted, each once
    bool overflowed = false;         // events were lost: anything may have changed
    bool Empty() const { return files.empty() && !overflowed; }
  };

  // Raises engine::IoError naming the folder when it cannot be watched.
  explicit SourceWatcher(std::string root);
  ~SourceWatcher();
  SourceWatcher(const SourceWatcher&) = delete;
  SourceWatcher& operator=(const SourceWatcher&) = delete;

  // What changed since the last call (nothing when no event is waiting).
  Changes Poll();

  // Whether a file or folder name is one a source tree holds (not hidden, not scratch).
  static bool IsSourceName(const std::string& name);

 private:
  // Watches `folder` (relative, "" for the root) and every folder below it; adds the files
  // found there to `found` when given.
  void Watch(const std::string& folder, std::vector<std::string>* found);
  // Stops watching `folder` (relative) and every folder below it.
  void Unwatch(const std::string& folder);

  std::string root_;
  int fd_ = -1;
  std::map<int, std::string> folders_;  // watch descriptor -> folder relative to the root
};

}  // namespace keel::app
