// The content packager: builds the bundles of a content source tree.
//
// Source tree: Lua/ holds the script modules ("Lua/UI/Login/View.lua" is the module
// "UI.Login.View"); every other file is an asset at its path ("UI/Main.prefab",
// "Textures/Icons/Star.png"). Hidden files and folders (".git", ".DS_Store") are skipped, and
// so are script tests beside the modules ("Lua/Game/Rules_test.lua", run by `keel test`).
// Every module must compile (ScriptCheck.h) before anything is written.
//
// Output, in OUT (the content folder):
//   AssetBundles/<platform>/<bundle>   one bundle per rule below, entries named by file name
//                                      with their asset path as comment
//   AssetBundles/<platform>/<platform> the manifest bundle: every bundle and its direct
//                                      dependencies, as the asset "AssetBundleManifest"
//   AssetBundles/<platform>/lua/...    code bundles, one per module:
//                                      "lua/ui/login/view.lua.bytes.ab", the source as the
//                                      text asset "View.lua.bytes", the whole file XOR-ed
//                                      with the code scramble byte (with `bytecode`,
//                                      the module's LuaJIT bytecode instead: Bytecode.h)
//   AssetBundles/LuaManifest.txt       the module names, one a line
//   .keelpack                          what the last build read (for incremental builds;
//                                      .keelpack-journal while a build runs, BuildRecord.h)
//
// Bundle rules: materials (.mat), audio clips (.wav, .ogg) and textures (.png, .jpg, .jpeg)
// share one bundle per folder, "<folder lower-cased>.ab"; every other asset has its own,
// "<path lower-cased>.ab" ("UI/Main.prefab" -> "ui/main.prefab.ab", "Fonts/Title.ttf" ->
// "fonts/title.ttf.ab"). Dependencies are the bundles of the assets that prefabs, atlases
// and materials name with {"$asset": path}. Fonts (.ttf, .otf, .ttc, .otc) are checked as
// the player reads them: one it could not read ends the build.
//
// Builds are incremental (a bundle whose inputs and output file are unchanged is not
// rewritten), deterministic (the same sources give byte-identical files), and atomic per
// file (each is written beside its target and renamed over it). Bundles whose sources are
// gone are removed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace packager {

struct PackOptions {
  std::string source;
  std::string output;
  std::string platform = "Android";
  // The code scramble byte; the setting resources.code_scramble_byte when not given.
  std::optional<uint8_t> scrambleByte;
  // Code bundles carry LuaJIT bytecode instead of source (a module that does not compile
  // ends the build).
  bool bytecode = false;
  // Where the progress bar goes (drawn only on a terminal unless forceProgress); null: none.
  std::FILE* progress = stderr;
  bool forceProgress = false;
  // Called with a bundle's name ("ui/main.prefab.ab") just before the build replaces its file
  // with new bytes (the release keeps the old version for its patches).
  std::function<void(const std::string&)> beforeReplace;
};

// One bundle file as a build left it.
struct BundleFile {
  std::string name;
  std::string md5;  // of its bytes, lower-case hex
  uint64_t size = 0;
};

struct PackResult {
  bool ok = false;
  std::string error;                 // why the build stopped, when !ok
  std::vector<std::string> bundles;  // every bundle of the build (manifest bundle included)
  std::vector<BundleFile> files;     // the same, with digest and size (no need to read them back)
  std::vector<std::string> built;    // written by this run
  std::vector<std::string> removed;  // deleted: their sources are gone
  std::vector<std::string> modules;  // script modules, in LuaManifest.txt order
};

// Builds OUT from SRC. Never throws for bad input: a missing source folder, an asset the
// rules cannot place, malformed JSON in a prefab, atlas or material, a reference to an asset
// that is not in the tree, or two sources that map to one bundle name end the build with
// `error` set and the files written so far in place (each complete).
PackResult Pack(const PackOptions& options);

// `keel pack SRC OUT`: runs Pack, prints a summary line to stdout or the error to stderr;
// the process exit code (0 on success, 1 on failure).
int RunPack(const PackOptions& options);

}  // namespace packager
