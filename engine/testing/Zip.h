// Writes zip archives for tests (application packages, bundles) with libzip.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace keel::testing {

struct ZipEntry {
  std::string name;
  std::string bytes;
  bool stored = false;  // no compression: the bytes appear as they are in the archive
};

// Creates (or replaces) the archive at `path`; throws std::runtime_error on failure.
void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries);

}  // namespace keel::testing
