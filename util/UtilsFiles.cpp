// File and directory helpers of Utils: synchronous wrappers over std::filesystem. The
// existence checks make the create and delete helpers quiet when there is nothing to do;
// every other file system error reaches the caller as std::filesystem::filesystem_error.
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "util/Utils.h"

namespace fs = std::filesystem;

namespace {

// Files first, then subdirectories, each in the order the directory lists them.
void Split(const std::string& dir, std::vector<fs::path>& files, std::vector<fs::path>& dirs) {
  // Entries are sorted into the caller's lists before anything is done with them, so the listing
  // is finished by the time the caller copies or recurses.
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    if (e.is_directory()) {
      dirs.push_back(e.path());
    } else {
      files.push_back(e.path());
    }
  }
}

// Paths are joined as plain text, so src and dest must end in "/": dest "out/", prefix "p_", file
// "a.txt" and suffix ".bak" give "out/p_a.txt.bak". Prefix and suffix change file names only;
// subdirectories keep theirs.
void CopyTree(const std::string& src, const std::string& dest, const std::string& prefix,
              const std::string& suffix, bool recurse) {
  fs::create_directories(dest);
  std::vector<fs::path> files, dirs;
  Split(src, files, dirs);
  for (const fs::path& f : files) {
    fs::copy_file(f, dest + prefix + f.filename().string() + suffix,
                  fs::copy_options::overwrite_existing);
  }
  if (!recurse) return;
  for (const fs::path& d : dirs) {
    const std::string name = d.filename().string();
    CopyTree(src + name + "/", dest + name + "/", prefix, suffix, true);
  }
}

}  // namespace

void Utils::CreateDirectory(const std::string& path) {
  if (!fs::is_directory(path)) fs::create_directories(path);
}

void Utils::CreateFile(const std::string& path) {
  // Whatever already stands at the path is left as it is, because opening the stream below would
  // empty an existing file.
  if (fs::exists(path)) return;
  // Opening a stream creates no parent directories, so a missing parent ends in the throw.
  std::ofstream out(path, std::ios::binary);
  if (!out) {
    throw fs::filesystem_error("cannot create file", path,
                               std::error_code(errno, std::generic_category()));
  }
}

void Utils::DeleteDirectory(const std::string& path, bool flag) {
  if (!fs::is_directory(path)) return;
  if (flag) {
    fs::remove_all(path);
  } else {
    fs::remove(path);  // fails with "directory not empty" when it has contents
  }
}

void Utils::DeleteFile(const std::string& path) {
  // The status of the link itself is taken, not of its target: a dangling link still counts as
  // existing, and a link to a directory is removed as a link.
  const fs::file_status st = fs::symlink_status(path);
  if (!fs::exists(st) || fs::is_directory(st)) return;
  fs::remove(path);
}

void Utils::CopyFiles(const std::string& src, const std::string& dest) {
  CopyTree(src, dest, "", "", false);
}

void Utils::CopyDirectory(const std::string& src, const std::string& dest) {
  CopyTree(src, dest, "", "", true);
}

void Utils::CopyDirectoryAndReplaceWithPrefixSuffix(const std::string& src, const std::string& dest,
                                                    const std::string& prefix,
                                                    const std::string& suffix) {
  CopyTree(src, dest, prefix, suffix, true);
}

void Utils::WriteCategory(const std::string& path, const std::string& output,
                          const std::string& suffix) {
  DeleteFile(output);
  std::ofstream sw(output, std::ios::binary);
  if (!sw) {
    throw fs::filesystem_error("cannot create the listing file", output,
                               std::error_code(errno, std::generic_category()));
  }
  // The length of the root path is what gets cut from each entry: with path "data/", the file
  // "data/ui/a.png" is listed from "ui/a.png".
  WriteFoldersCategory(&sw, path, suffix, static_cast<int>(path.size()));
  // Closing flushes the buffer, so a write that fails only then is still seen by the check below.
  sw.close();
  if (!sw) {
    throw fs::filesystem_error("cannot write the listing file", output,
                               std::make_error_code(std::errc::io_error));
  }
}

void Utils::WriteFoldersCategory(std::ostream* sw, const std::string& path,
                                 const std::string& suffix, int relativeBegin) {
  if (sw == nullptr) return;
  std::vector<fs::path> files, dirs;
  Split(path, files, dirs);
  for (const fs::path& f : files) {
    const std::string full = path + f.filename().string();
    // The minimum keeps substr from throwing when relativeBegin is larger than the path; the text
    // is then empty.
    std::string text = full.substr(std::min(full.size(), static_cast<size_t>(relativeBegin)));
    if (text.ends_with(".meta")) continue;
    // The text is cut at the last occurrence of the suffix: with ".", "a.b.png" becomes "a.b". A
    // text that begins with the suffix stays whole, so ".x.png" is not cut.
    const size_t first = suffix.empty() ? std::string::npos : text.find(suffix);
    if (first != std::string::npos && first > 0) text.resize(text.rfind(suffix));
    *sw << text << '\n';
  }
  for (const fs::path& d : dirs) {
    // relativeBegin is passed on unchanged, so nested entries stay relative to the first folder.
    WriteFoldersCategory(sw, path + d.filename().string() + "/", suffix, relativeBegin);
  }
}
