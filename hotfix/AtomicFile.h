// Whole-file writes that a crash cannot tear: the bytes go to a temporary file beside the
// target, are flushed to the disk, and the temporary file is renamed over the target (and the
// folder flushed, so that the rename itself survives a power cut).
#pragma once

#include <string>
#include <string_view>

// Raises engine::IoError naming the path and the reason; the target is then unchanged.
void WriteFileAtomically(const std::string& path, std::string_view bytes);

// Removes the temporary files that writes of `path` left beside it when the process was
// killed before their rename (nothing else ever removes them). Only for a path that no other
// process writes at the same time. Returns how many were removed.
int RemoveStaleTemporaries(const std::string& path);

// Flushes a folder's entries (after renames into it). Errors are ignored: the rename itself
// has happened, only its durability across a power cut is at stake.
void SyncFolder(const std::string& folder);
