/*
 * Gives a test a uniquely named folder and whole-file helpers that throw on failure. TempDir's
 * Write and Read only work out the path and leave the rest to the free functions WriteFile and
 * ReadFile.
 */
#include "engine/testing/TempDir.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace keel::testing {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& tag) {
  std::string pattern = "/tmp/" + tag + "-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern holds the real path afterwards; the folder is
  // open to its owner only.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a folder like " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form reports a failed removal without throwing, which in a destructor would end
  // the process.
  fs::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& relative, const std::string& bytes) const {
  const std::string full = *this / relative;
  WriteFile(full, bytes);
  return full;
}

std::string TempDir::Read(const std::string& relativeOrAbsolute) const {
  if (!relativeOrAbsolute.empty() && relativeOrAbsolute[0] == '/')
    return ReadFile(relativeOrAbsolute);
  return ReadFile(*this / relativeOrAbsolute);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  const fs::path p(path);
  // A bare file name has no parent to create.
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing brings out a late error, such as a full disk, that the stream's destructor would
  // swallow; a failed open or write also ends up here.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace keel::testing
