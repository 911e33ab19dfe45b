#include "packager/FileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace packager {

std::optional<std::string> ReadFileIfAny(const std::filesystem::path& file) {
  // Not blocking: a pipe in the place of a file is refused rather than waited on.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // The size fstat tells is read, no more (a file changed during a build is a race either
  // way); a file that tells no size (/proc) is read to its end.
  const bool sized = ok && st.st_size > 0;
  std::string bytes(sized ? static_cast<size_t>(st.st_size) : 0, '\0');
  size_t have = 0;
  while (ok && !(sized && have == bytes.size())) {
    if (!sized && have == bytes.size()) bytes.resize(have + 4096);
    const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  bytes.resize(have);
  return bytes;
}

std::string ReadWholeFile(const std::filesystem::path& file) {
  std::optional<std::string> bytes = ReadFileIfAny(file);
  if (!bytes) throw std::runtime_error("cannot read " + file.string());
  return std::move(*bytes);
}

}  // namespace packager
