/*
 * Replaces a file by writing a temporary one beside it and renaming that over the target, so a
 * reader finds the old bytes or the new ones.
 */
#include "packager/FileWrite.h"

#include <fstream>
#include <stdexcept>

namespace packager {

namespace fs = std::filesystem;

void WriteFileAtomic(const fs::path& target, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    throw std::runtime_error("cannot create " + target.parent_path().string() + ": " +
                             ec.message());
  }
  fs::path tmp = target;
  tmp += ".tmp-keelpack";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Tested after close, since buffered bytes may fail only when they are flushed.
    if (!out) {
      fs::remove(tmp, ec);
      throw std::runtime_error("cannot write " + target.string());
    }
  }
  fs::rename(tmp, target, ec);
  if (ec) {
    // Copied first, because the remove below overwrites ec.
    const std::string why = ec.message();
    fs::remove(tmp, ec);
    throw std::runtime_error("cannot write " + target.string() + ": " + why);
  }
}

}  // namespace packager
