// Whole-file reads for the io layer that report a reason instead of throwing a stream
// exception (a folder, a device error, a file that vanished between a check and the read).
#pragma once

#include <string>

namespace engine::io {

// Reads the file at `path` into `out`. Returns 0, or the errno value of the failure (EISDIR
// for a folder); std::strerror() of it is the reason to show.
int ReadLocalFile(const std::string& path, std::string& out);

}  // namespace engine::io
