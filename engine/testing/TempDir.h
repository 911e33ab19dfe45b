// A private folder under /tmp for one test, removed with everything in it at destruction.
#pragma once

#include <string>
#include <vector>

namespace keel::testing {

class TempDir {
 public:
  // `tag` goes into the folder name so that a leftover folder tells which test made it.
  explicit TempDir(const std::string& tag = "keel");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path() + "/" + relative.
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

  // Writes `bytes` to Path()/relative, creating missing folders; returns the full path.
  std::string Write(const std::string& relative, const std::string& bytes) const;
  // Reads Path()/relative (or an absolute path); throws std::runtime_error if unreadable.
  std::string Read(const std::string& relativeOrAbsolute) const;

 private:
  std::string path_;
};

// Reads a whole file; throws std::runtime_error on failure.
std::string ReadFile(const std::string& path);
// Writes a whole file, creating missing folders; throws std::runtime_error on failure.
void WriteFile(const std::string& path, const std::string& bytes);
// The names of the entries of a folder (files, folders, anything), sorted; throws
// std::filesystem::filesystem_error when it cannot be read.
std::vector<std::string> NamesIn(const std::string& folder);

}  // namespace keel::testing
