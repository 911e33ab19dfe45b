/*
 * Builds an archive in memory and writes it out at zip_close; each earlier failure discards it
 * before throwing.
 */
#include "engine/testing/Zip.h"

#include <zip.h>

#include <stdexcept>

namespace keel::testing {

void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!z) throw std::runtime_error("cannot create zip " + path);
  for (const auto& e : entries) {
    // libzip reads the buffer at zip_close, and the entries outlive that call.
    zip_source_t* src = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);
    const zip_int64_t index = src ? zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      // A successful zip_file_add takes over the source; after a failure it still belongs to the
      // caller.
      if (src) zip_source_free(src);
      zip_discard(z);
      throw std::runtime_error("cannot add " + e.name + " to " + path);
    }
    if (e.stored) zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  if (zip_close(z) != 0) {
    // The message belongs to z, so it is copied before zip_discard frees it. A failed zip_close
    // leaves z open.
    const std::string why = zip_strerror(z);
    zip_discard(z);
    throw std::runtime_error("cannot write zip " + path + ": " + why);
  }
}

}  // namespace keel::testing
