// The application package: what ships with the game, as a folder (desktop and development
// runs) or as one zip file (an .apk-style archive). It holds
//   assets/     the streaming location, read by address ("jar:file://PKG!/assets/...")
//   Resources/  the built-in resources
//   scenes/     the scene documents
//
// Every path handed in is relative to the package root. Paths that could leave the package
// (absolute paths, ".." components, NUL bytes) are refused: they read as absent, with the
// reason in the error text. Symbolic links inside a folder package are followed, because a
// development checkout may link content in; the package's owner controls them.
//
// An open package is safe to use from several threads at once (the web request worker reads
// zip entries while the main thread loads resources); zip access is serialised internally.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class AppPackage {
 public:
  enum class Kind { Folder, Zip };

  // Opens a folder, or a regular file as a zip archive (whatever its extension). Returns null
  // and, when `error` is given, a reason that names the path ("not a zip archive", ...).
  static std::shared_ptr<AppPackage> Open(const std::string& path, std::string* error = nullptr);

  ~AppPackage();
  AppPackage(const AppPackage&) = delete;
  AppPackage& operator=(const AppPackage&) = delete;

  Kind GetKind() const { return kind_; }
  bool IsZip() const { return kind_ == Kind::Zip; }
  // Absolute path of the folder or zip file, without a trailing '/'.
  const std::string& Path() const { return path_; }

  // The bytes of one file, or nullopt when it is absent, refused or unreadable (the reason
  // goes to `error` when given).
  std::optional<std::string> Read(std::string_view relativePath,
                                  std::string* error = nullptr) const;
  // True when `relativePath` names a file (not a folder) in the package.
  bool Exists(std::string_view relativePath) const;
  // Relative paths of every file whose path starts with `prefix` ("" for all), sorted.
  // A refused prefix lists nothing.
  std::vector<std::string> List(std::string_view prefix = "") const;

  // The canonical form of a package-relative path ("a//./b" -> "a/b"), or nullopt when it is
  // empty, absolute, holds a ".." component or a NUL byte.
  static std::optional<std::string> NormalizePath(std::string_view relativePath);

 private:
  struct Zip;
  AppPackage(Kind kind, std::string path);

  Kind kind_;
  std::string path_;
  std::unique_ptr<Zip> zip_;
  mutable std::mutex mutex_;  // libzip archives are not thread-safe
};

}  // namespace engine
