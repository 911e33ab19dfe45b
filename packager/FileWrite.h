// Writing the packager's outputs: every file goes through a temporary file beside it and a
// rename, so an interrupted pack never leaves a torn bundle or list behind.
#pragma once

#include <filesystem>
#include <string>

namespace packager {

// Creates the parent folders and replaces `target` with `bytes`; raises std::runtime_error
// ("cannot create ..." / "cannot write ...") when that fails, leaving no temporary file.
void WriteFileAtomic(const std::filesystem::path& target, const std::string& bytes);

}  // namespace packager
