/*
 * Replaces a file by filling a new sibling file and renaming it over the target, and clears away
 * siblings left by interrupted writes. WriteFileAtomically runs create, write, flush, close and
 * rename in that order; the first error is kept in err, skips the later steps except the close,
 * and ends as a FileWriteError. CreateTemporary and IsTemporaryOf rely on the same infix and
 * letter count, so the names made and the names recognised must change together.
 */
#include "engine/io/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

namespace engine::io {

namespace fs = std::filesystem;

namespace {

// A temporary file's name is the target's with this and six letters or digits.
constexpr char kTemporaryInfix[] = ".tmp-";
// Changing this makes RemoveStaleTemporaries overlook files left by a build with the old count.
constexpr size_t kTemporaryLetters = 6;
// Each character must pass IsAsciiAlnum, or the file would not be recognised later. The 62
// characters in six places allow about 56.8 billion names.
constexpr std::string_view kTemporaryAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// For the target "save.json" the prefix "save.json.tmp-" has 14 characters, so only names of 20
// can match: "save.json.tmp-aB3xY9" does, "save.json.tmp-old" does not.
bool IsTemporaryOf(const std::string& file, const std::string& target) {
  const std::string prefix = target + kTemporaryInfix;
  if (file.size() != prefix.size() + kTemporaryLetters ||
      file.compare(0, prefix.size(), prefix) != 0)
    return false;
  for (size_t i = prefix.size(); i < file.size(); ++i) {
    if (!IsAsciiAlnum(file[i])) return false;
  }
  return true;
}

// Creates a temporary file of `path` that did not exist (O_EXCL: two writers of one target,
// in this process or another, never share one); its name goes to `temp`. -1 with errno set
// when none can be made.
int CreateTemporary(const std::string& path, unsigned mode, std::string& temp) {
  // One generator per thread, so concurrent writers need no lock here.
  thread_local std::minstd_rand letters{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, kTemporaryAlphabet.size() - 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = path + kTemporaryInfix;
    for (size_t i = 0; i < kTemporaryLetters; ++i) temp += kTemporaryAlphabet[pick(letters)];
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    // Only a name already taken is worth another try; other errors return at once. After 100
    // collisions errno is still EEXIST, which gives the caller its reason.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// 0, or the errno value of the failed write.
int WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  // write may accept fewer bytes than asked: if 4 of 10 are taken, the next call offers the
  // remaining 6. Empty input skips the loop and leaves an empty file.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

FileWriteError::FileWriteError(const std::string& path, const std::string& reason)
    : IoError("cannot write " + path + ": " + reason), path_(path), reason_(reason) {}

void SyncFolder(const std::string& folder) {
  // A bare file name has an empty parent path, which open would reject, hence ".".
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

void WriteFileAtomically(const std::string& path, std::string_view bytes,
                         const AtomicWriteOptions& options) {
  const std::string folder = fs::path(path).parent_path().string();
  if (options.makeFolders && !folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw FileWriteError(path, ec.message());
  }
  std::string temp;
  const int fd = CreateTemporary(path, options.mode, temp);
  if (fd < 0) throw FileWriteError(path, std::strerror(errno));
  int err = WriteAll(fd, bytes);
  // The flush comes before the rename; otherwise a power cut could leave the target's name on data
  // that never reached the disk.
  if (!err && options.durable && ::fsync(fd) != 0) err = errno;
  // Runs even after an error so that the descriptor is not leaked. A failed close counts, as some
  // file systems report late write errors there, but it does not hide an earlier error.
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(temp.c_str());
    throw FileWriteError(path, std::strerror(err));
  }
  if (options.durable) SyncFolder(folder);
}

int RemoveStaleTemporaries(const std::string& path) {
  const fs::path target(path);
  const std::string name = target.filename().string();
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec, which controls the loop, so one entry that cannot be examined or removed
    // does not end the walk.
    std::error_code kind;
    if (!it->is_regular_file(kind) || !IsTemporaryOf(it->path().filename().string(), name))
      continue;
    std::error_code gone;
    if (fs::remove(it->path(), gone)) ++removed;
  }
  return removed;
}

}  // namespace engine::io
