#include "packager/BundleWriter.h"

#include <zip.h>

#include <stdexcept>

namespace packager {
namespace {

constexpr zip_uint16_t kDosTime = 0;                        // 00:00:00
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
constexpr zip_uint32_t kUnixFile = 0100644u << 16;

[[noreturn]] void Fail(const std::string& what, zip_error_t* e) {
  std::string why = what + ": " + zip_error_strerror(e);
  zip_error_fini(e);
  throw std::runtime_error(why);
}

}  // namespace

std::string WriteBundle(const std::vector<BundleEntry>& entries) {
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &ze);
  if (!out) Fail("cannot create a bundle buffer", &ze);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &ze);
  if (!z) {
    zip_source_free(out);
    Fail("cannot create a bundle", &ze);
  }
  zip_source_keep(out);  // read back after zip_close
  auto abandon = [&](const std::string& what) {
    std::string why = what + ": " + zip_strerror(z);
    zip_discard(z);
    zip_source_free(out);
    zip_error_fini(&ze);
    throw std::runtime_error(why);
  };
  for (const auto& e : entries) {
    zip_source_t* src = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);
    if (!src) abandon("cannot add " + e.name);
    const zip_int64_t index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(src);
      abandon("cannot add " + e.name);
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(z, i, ZIP_CM_DEFLATE, 9) != 0 ||
        zip_file_set_dostime(z, i, kDosTime, kDosDate, 0) != 0 ||
        zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX, kUnixFile) != 0 ||
        (!e.assetPath.empty() && zip_file_set_comment(z, i, e.assetPath.data(),
                                                      static_cast<zip_uint16_t>(e.assetPath.size()),
                                                      ZIP_FL_ENC_UTF_8) != 0)) {
      abandon("cannot describe " + e.name);
    }
  }
  if (zip_close(z) != 0) abandon("cannot write the bundle");
  std::string bytes;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(out, &st) != 0 || zip_source_open(out) != 0) {
    zip_source_free(out);
    throw std::runtime_error("cannot read the written bundle back");
  }
  bytes.resize(st.size);
  const zip_int64_t n = zip_source_read(out, bytes.data(), st.size);
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&ze);
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) {
    throw std::runtime_error("cannot read the written bundle back");
  }
  return bytes;
}

}  // namespace packager
