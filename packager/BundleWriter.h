// Writes bundle archives byte for byte the same for the same entries: entries in the order
// given, deflated at one fixed level, one fixed timestamp (1980-01-01 00:00), fixed Unix
// attributes, no extra fields. The asset path of an entry travels as its zip comment.
#pragma once

#include <string>
#include <vector>

namespace packager {

struct BundleEntry {
  std::string name;       // entry name inside the bundle (the file name)
  std::string assetPath;  // content path, the entry's comment ("" for none)
  std::string bytes;
};

// The archive's bytes. Throws std::runtime_error with libzip's reason on failure.
std::string WriteBundle(const std::vector<BundleEntry>& entries);

}  // namespace packager
