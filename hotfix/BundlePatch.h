// Delta patches between two versions of a bundle: zstd's patch-from mode, the old version as
// the prefix the new one is compressed against. A one-line change in a large code bundle
// becomes a patch of a few kilobytes instead of the whole bundle.
//
// Both ends use the same parameters (long-distance matching, a window that spans the old and
// the new version), so the patch finds matches anywhere in the old bundle. Applying one never
// trusts it: the window it asks for is held to what the two sizes need, the output to the
// size the package list gives, and the result to the list's digest, hashed as it is written.
// A patch that fails any of these leaves no output file; the caller then fetches the whole
// bundle.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hotfix {

// The patch that turns `from` into `to`. Raises engine::ArgumentError when the two are too
// large for one window (a patch would not pay there anyway).
std::string MakePatch(std::string_view from, std::string_view to);

// Applies the patch in `patchPath` to the bundle `sourcePath` into `outPath` (replaced), and
// checks the result against `size` bytes and the MD5 `md5` (hex, either case). "" when it
// holds; otherwise why not, and `outPath` is gone.
std::string ApplyPatch(const std::string& sourcePath, const std::string& patchPath,
                       const std::string& outPath, uint64_t size, const std::string& md5);

// The window (as a power of two) a patch between versions of these sizes uses.
int PatchWindowLog(uint64_t fromSize, uint64_t toSize);

}  // namespace hotfix
