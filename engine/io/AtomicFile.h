// Whole-file writes that a crash cannot tear, for every file the host replaces whole (stored
// preferences, package lists, the update journal, chat histories, copies, screenshots, the
// packager's outputs). The bytes go to a temporary file beside the target under a name no
// other writer uses (created exclusively), are flushed to the disk, and the temporary file is
// renamed over the target; the folder is flushed last, so that the rename itself survives a
// power cut. A reader therefore sees the old file or the new one, never a part.
//
// One error convention: a failed write raises FileWriteError (an engine::IoError) naming the
// path and the reason; the target is then unchanged and the temporary file removed. Callers
// that log instead of raising catch it. A process killed between the temporary file's
// creation and the rename leaves that file behind; RemoveStaleTemporaries() recognises the
// names made here and removes them.
#pragma once

#include <string>
#include <string_view>

#include "engine/core/Errors.h"

namespace engine::io {

// what() is "cannot write <path>: <reason>"; the two parts apart for callers that word their
// own line.
class FileWriteError : public IoError {
 public:
  FileWriteError(const std::string& path, const std::string& reason);
  const std::string& Path() const { return path_; }
  const std::string& Reason() const { return reason_; }

 private:
  std::string path_;
  std::string reason_;
};

struct AtomicWriteOptions {
  // Creates the missing folders above the target first (a failure is the write's failure).
  bool makeFolders = false;
  // Permissions of the new file before the umask (the replaced file's own are not kept).
  unsigned mode = 0666;
  // Flushes the file and its folder to the disk. Outputs that are simply made again after a
  // power cut (the packager's build of thousands of files) skip the flushes, which would cost
  // most of their time; they are still never seen half written.
  bool durable = true;
};

// Replaces the file at `path` with `bytes`; raises FileWriteError.
void WriteFileAtomically(const std::string& path, std::string_view bytes,
                         const AtomicWriteOptions& options = {});

// Removes the temporary files that writes of `path` left beside it when the process was
// killed before their rename (nothing else ever removes them). Only for a path that no other
// process writes at the same time. Returns how many were removed.
int RemoveStaleTemporaries(const std::string& path);

// Flushes a folder's entries (after renames into it); "" is the working folder. Errors are
// ignored: the rename itself has happened, only its durability across a power cut is at stake.
void SyncFolder(const std::string& folder);

}  // namespace engine::io
