/*
 * Replaces a file through a uniquely named sibling, and clears away siblings that interrupted
 * writes left. The writer and the cleanup share only the naming pattern, so a change to the suffix
 * must reach both. Write failures are thrown, while cleanup and folder syncing swallow theirs.
 */
#include "hotfix/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/core/Errors.h"

namespace {

// The temporary file's name is the target's with this and six letters or digits (mkostemp).
constexpr char kTempInfix[] = ".tmp-";
constexpr size_t kTempLetters = 6;

bool IsTemporaryOf(const std::string& file, const std::string& target) {
  const std::string prefix = target + kTempInfix;
  // For target "a.json" a match is "a.json.tmp-" plus six characters, 17 in all; the exact length
  // keeps longer names that merely share the prefix from being deleted.
  if (file.size() != prefix.size() + kTempLetters || file.compare(0, prefix.size(), prefix) != 0)
    return false;
  for (size_t i = prefix.size(); i < file.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(file[i]))) return false;
  }
  return true;
}

}  // namespace

void SyncFolder(const std::string& folder) {
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  std::string temp = path + kTempInfix + std::string(kTempLetters, 'X');
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    throw engine::IoError("cannot write " + path + ": " + std::strerror(errno));
  }
  // The error code comes in by value because close and unlink may overwrite errno before the
  // message is built.
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw engine::IoError("cannot write " + path + ": " + std::strerror(err));
  };
  size_t done = 0;
  // A write may take fewer bytes than asked, so each pass goes on from `done`; empty input skips
  // the loop and leaves an empty target.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  // mkostemp creates the file readable by its owner only, and the rename would carry that mode
  // over.
  if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) fail(errno);
  // `fail` is not used from here on, since it would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw engine::IoError("cannot write " + path + ": " + std::strerror(err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw engine::IoError("cannot replace " + path + ": " + std::strerror(err));
  }
  SyncFolder(folder);
}

int RemoveStaleTemporaries(const std::string& path) {
  const std::filesystem::path target(path);
  const std::string name = target.filename().string();
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  int removed = 0;
  std::error_code ec;
  // A folder that cannot be opened or read further ends the loop quietly, with the count so far.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code kind;
    if (!it->is_regular_file(kind) || !IsTemporaryOf(it->path().filename().string(), name))
      continue;
    std::error_code gone;
    if (std::filesystem::remove(it->path(), gone)) ++removed;
  }
  return removed;
}
