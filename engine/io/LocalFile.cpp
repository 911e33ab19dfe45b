/*
 * Loads a whole file through POSIX calls in 64 KiB chunks, turning each failure into an errno
 * value.
 */
#include "engine/io/LocalFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace engine::io {

int ReadLocalFile(const std::string& path, std::string& out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // Saved before close(), which may overwrite errno.
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    close(fd);
    return err;
  }
  out.clear();
  // The size is only a hint: the loop reads to end of file, so a file that grows meanwhile still
  // arrives whole.
  if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      return err;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return 0;
}

}  // namespace engine::io
