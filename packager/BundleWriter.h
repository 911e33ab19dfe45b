// Writes bundle archives byte for byte the same for the same entries: entries in the order
// given, one fixed timestamp (1980-01-01 00:00), fixed Unix attributes, no extra fields. The
// asset path of an entry travels as its zip comment.
//
// Entries are deflated at zlib's strongest level in pieces whose ends the content itself
// chooses (a rolling hash of the last bytes read), each piece flushed whole: after a change
// in an entry, the compressed bytes come back to exactly what they were at the end of the
// piece that holds it. A delta patch between two versions of a bundle (hotfix/BundlePatch.h)
// then costs a piece or two instead of everything after the change, which is what a one-line
// change in a large code bundle would otherwise cost. An entry that deflate cannot make
// smaller (a picture already compressed) is stored as it is. The archive is a plain zip; any
// reader inflates it.
#pragma once

#include <string>
#include <vector>

namespace packager {

struct BundleEntry {
  std::string name;       // entry name inside the bundle (the file name)
  std::string assetPath;  // content path, the entry's comment ("" for none)
  std::string bytes;
};

// The archive's bytes (with zip64's fields where sizes, offsets or the count need them).
// Throws std::runtime_error for a name or comment longer than 65,535 bytes.
std::string WriteBundle(const std::vector<BundleEntry>& entries);

// The deflate stream of `bytes` as WriteBundle stores it (raw deflate, pieces flushed whole).
std::string DeflateInPieces(const std::string& bytes);

}  // namespace packager
