/*
 * Serves files by relative path from a folder on disk or from a zip archive that stays open as
 * long as the object lives. Open picks the kind by looking at the path, and that kind selects the
 * branch taken in Read, Exists and List. Read and Exists pass the path through NormalizePath
 * before they touch the disk or the archive, while List compares its prefix as plain text. The zip
 * branches share one libzip handle and hold mutex_ while they use it; the folder branches need
 * only path_, which stays as constructed, and take no lock.
 */
#include "engine/io/AppPackage.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/io/LocalFile.h"

namespace engine {

namespace fs = std::filesystem;

struct AppPackage::Zip {
  zip_t* archive = nullptr;
  ~Zip() {
    if (archive) zip_discard(archive);  // read-only: nothing to write back
  }
};

namespace {

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// The text belongs to the zip_error_t, so it is copied into a string before zip_error_fini
// releases it.
std::string ZipOpenError(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

}  // namespace

// Splits at '/' and joins the parts that count: "a//./b" gives "a", "", "." and "b", of which "a"
// and "b" are kept. A ".." is refused even where it would stay inside, as in "a/../b", so no path
// is ever resolved upwards.
std::optional<std::string> AppPackage::NormalizePath(std::string_view p) {
  if (p.empty() || p.front() == '/' || p.find('\0') != std::string_view::npos) return std::nullopt;
  std::string out;
  size_t start = 0;
  // The last part has end == p.size(), so start becomes p.size() + 1 and the loop ends. With a
  // trailing '/', start first equals p.size() and yields one empty part, which is skipped.
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view part = p.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  // Paths such as "." or "./" name the package root itself and are refused.
  if (out.empty()) return std::nullopt;
  return out;
}

AppPackage::AppPackage(Kind kind, std::string path) : kind_(kind), path_(std::move(path)) {}

// Defaulted here, where Zip is a complete type; the header only declares it, and unique_ptr cannot
// delete an incomplete type.
AppPackage::~AppPackage() = default;

std::shared_ptr<AppPackage> AppPackage::Open(const std::string& path, std::string* error) {
  if (path.empty()) {
    SetError(error, "application package path is empty");
    return nullptr;
  }
  std::error_code ec;
  // The path is made absolute so that a later change of working directory does not move the
  // package. Normalising is textual and can leave a final '/', which the loop below strips, except
  // for "/" itself, because Read and List build on path_ without one.
  std::string abs = fs::absolute(path, ec).lexically_normal().string();
  if (ec) abs = path;
  while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
  struct stat st {};
  // stat follows symbolic links, so a link to a folder or to an archive opens as what it points
  // to.
  if (stat(abs.c_str(), &st) != 0) {
    SetError(error, "application package not found: " + abs);
    return nullptr;
  }
  // The constructor is private, which rules out make_shared.
  if (S_ISDIR(st.st_mode)) return std::shared_ptr<AppPackage>(new AppPackage(Kind::Folder, abs));
  if (!S_ISREG(st.st_mode)) {
    SetError(error, "application package is neither a folder nor a file: " + abs);
    return nullptr;
  }
  int code = 0;
  // ZIP_CHECKCONS adds consistency checks on the archive, so an inconsistent one fails here and
  // not at a later Read.
  zip_t* z = zip_open(abs.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!z) {
    SetError(error, "cannot open application package " + abs + ": " + ZipOpenError(code));
    return nullptr;
  }
  std::shared_ptr<AppPackage> pkg(new AppPackage(Kind::Zip, abs));
  pkg->zip_ = std::make_unique<Zip>();
  pkg->zip_->archive = z;
  return pkg;
}

// An empty file gives an empty string; nullopt is kept for failure, so callers must test the
// optional and not the length.
std::optional<std::string> AppPackage::Read(std::string_view relativePath,
                                            std::string* error) const {
  const auto rel = NormalizePath(relativePath);
  if (!rel) {
    SetError(error, "refused package path \"" + std::string(relativePath) + "\"");
    return std::nullopt;
  }
  if (kind_ == Kind::Folder) {
    const std::string full = path_ + "/" + *rel;
    std::string data;
    if (const int err = io::ReadLocalFile(full, data)) {
      SetError(error, err == ENOENT ? "not in application package: " + full
                                    : "cannot read " + full + ": " + std::strerror(err));
      return std::nullopt;
    }
    return data;
  }

  // Held until return, through the whole decompression: the entry handle reads through the shared
  // archive, and zip_strerror reads the archive's own error state.
  std::lock_guard lock(mutex_);
  zip_t* z = zip_->archive;
  const zip_int64_t index = zip_name_locate(z, rel->c_str(), 0);
  if (index < 0) {
    SetError(error, "not in application package " + path_ + ": " + *rel);
    return std::nullopt;
  }
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, static_cast<zip_uint64_t>(index), 0, &st) != 0) {
    SetError(error, "cannot read " + path_ + "!/" + *rel + ": " + zip_strerror(z));
    return std::nullopt;
  }
  zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(index), 0);
  if (!f) {
    SetError(error, "cannot read " + path_ + "!/" + *rel + ": " + zip_strerror(z));
    return std::nullopt;
  }
  // For example, an entry recorded as 10 MiB reserves that much, while one recorded as 5 GiB
  // reserves only 64 MiB (64u << 20 = 67,108,864 bytes).
  std::string data;
  // The recorded size of a damaged archive can be anything: trust it only for a bounded
  // reservation and grow with what actually decompresses.
  if (st.valid & ZIP_STAT_SIZE) data.reserve(std::min<zip_uint64_t>(st.size, 64u << 20));
  char buf[65536];
  for (;;) {
    const zip_int64_t n = zip_fread(f, buf, sizeof buf);
    if (n < 0) {
      // The message lives in f, so it is taken before zip_fclose frees the handle.
      SetError(error, "cannot read " + path_ + "!/" + *rel + ": " + zip_file_strerror(f));
      zip_fclose(f);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  // zip_fclose reports a checksum mismatch found at the end of the entry.
  if (const int rc = zip_fclose(f); rc != 0) {
    SetError(error, "cannot read " + path_ + "!/" + *rel + ": " + ZipOpenError(rc));
    return std::nullopt;
  }
  return data;
}

// Zip folder entries are stored with a trailing '/', which a normalised path never has, so asking
// for "assets" does not match the entry "assets/".
bool AppPackage::Exists(std::string_view relativePath) const {
  const auto rel = NormalizePath(relativePath);
  if (!rel) return false;
  if (kind_ == Kind::Folder) {
    std::error_code ec;
    return fs::is_regular_file(path_ + "/" + *rel, ec);
  }
  std::lock_guard lock(mutex_);
  return zip_name_locate(zip_->archive, rel->c_str(), 0) >= 0;
}

std::vector<std::string> AppPackage::List(std::string_view prefix) const {
  std::vector<std::string> out;
  if (kind_ == Kind::Folder) {
    std::error_code ec;
    // An error while walking ends the loop, and the names found so far are still returned.
    fs::recursive_directory_iterator it(path_, fs::directory_options::follow_directory_symlink, ec),
        end;
    for (; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      // With path_ "/pkg", the file "/pkg/assets/a.png" becomes "assets/a.png", the form that Read
      // accepts.
      std::string rel = it->path().lexically_relative(path_).generic_string();
      if (rel.starts_with(prefix)) out.push_back(std::move(rel));
    }
  } else {
    std::lock_guard lock(mutex_);
    const zip_int64_t n = zip_get_num_entries(zip_->archive, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
      const char* name = zip_get_name(zip_->archive, static_cast<zip_uint64_t>(i), 0);
      if (!name) continue;
      const std::string_view s(name);
      if (s.empty() || s.back() == '/') continue;  // folder entries
      // A crafted archive may hold names like "../x"; Read would refuse them, so hide them.
      if (NormalizePath(s) != s) continue;
      // The prefix need not end at a folder boundary: "assets/a" matches both "assets/a.png" and
      // "assets/ab/c.png".
      if (s.starts_with(prefix)) out.emplace_back(s);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace engine
