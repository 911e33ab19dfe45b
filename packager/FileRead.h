// Reading the packager's inputs and its earlier outputs whole. A build reads every source and
// every bundle it keeps, tens of thousands of small files, so this goes straight to the
// system: one open, one size, one read, one close (a stream costs several times that).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace packager {

// The bytes of the regular file `file` (links followed); raises std::runtime_error
// ("cannot read ...") when it is missing, unreadable or no regular file.
std::string ReadWholeFile(const std::filesystem::path& file);

// The same, or nullopt instead of the error.
std::optional<std::string> ReadFileIfAny(const std::filesystem::path& file);

}  // namespace packager
