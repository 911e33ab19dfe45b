/*
 * Turns a source tree into bundles, rebuilding only what changed. MakePlan maps each source to a
 * bundle and finds the dependencies between bundles, and CheckModules then has every script
 * compiled before any output is touched. Pack goes through the plan, compares each bundle's input
 * digest with the BuildRecord of the last build, and either keeps the file or builds it anew. The
 * platform's manifest bundle and the module list follow, then outputs without a source are
 * deleted, and the record is committed last. Failures travel as exceptions up to Pack, which turns
 * them into a failed PackResult.
 */
#include "packager/Packager.h"
#include "engine/core/Text.h"
#include "engine/io/AtomicFile.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "engine/assets/AssetBundleManifest.h"
#include "engine/assets/Font.h"
#include "packager/BuildRecord.h"
#include "packager/BundleWriter.h"
#include "packager/Bytecode.h"
#include "packager/FileRead.h"
#include "packager/ProgressBar.h"
#include "packager/ScriptCheck.h"
#include "resources/ResourcesSettings.h"
#include "util/Utils.h"

namespace packager {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Bumped whenever the bytes a build writes for the same inputs change, so that old outputs
// are rebuilt rather than trusted.
constexpr int kFormatVersion = 2;
constexpr const char* kLuaFolder = "Lua/";

// A failure to report to the user. Pack catches it as a std::exception, so its text becomes
// result.error unchanged.
struct BuildError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string Lower(std::string s) {
  return engine::text::ToLower(std::move(s));
}

// The lower-cased extension with its dot: "Art/Icon.PNG" gives ".png". A dot in a folder name
// ("a.b/c") or at the start of the file name ("UI/.png") does not count. Without a slash, npos + 1
// wraps to 0, so the last test covers a leading dot there too.
std::string Extension(const std::string& rel) {
  const size_t slash = rel.rfind('/');
  const size_t dot = rel.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) {
    return "";
  }
  return Lower(rel.substr(dot));
}

std::string BaseName(const std::string& rel) {
  const size_t slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

// These kinds share one bundle per folder; other assets get a bundle each. Moving a kind in or out
// of this set renames the bundles its sources land in.
bool FolderPacked(const std::string& rel) {
  static const std::set<std::string> kinds = {".mat", ".wav", ".ogg", ".png", ".jpg", ".jpeg"};
  return kinds.count(Extension(rel)) > 0;
}

bool IsFont(const std::string& rel) {
  const std::string ext = Extension(rel);
  return ext == ".ttf" || ext == ".otf" || ext == ".ttc" || ext == ".otc";
}

// The kinds MakePlan parses as JSON to find dependencies; a source listed here that is not a JSON
// object stops the build.
bool NamesAssets(const std::string& rel) {
  const std::string ext = Extension(rel);
  return ext == ".prefab" || ext == ".spriteatlas" || ext == ".mat";
}

std::string Md5(const std::string& bytes) {
  return Utils::GetMd5(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Why a source file name cannot become a bundle entry ("" when it can).
std::string CheckName(const std::string& rel) {
  // Bytes from 0x80 up pass, so UTF-8 names do. Refusing control characters also keeps '\0' and
  // '\n' out of names, which InputDigest and the module list use as separators.
  for (unsigned char c : rel) {
    if (c < 0x20 || c == 0x7F) return "control character in the name";
    if (c == '\\') return "backslash in the name";
  }
  return "";
}

// Every {"$asset": path} of a document, in document order.
void CollectReferences(const json& j, std::vector<std::string>& out) {
  // An object that holds "$asset" is still searched further, so references nested beside it are
  // found. Repeated paths stay in the list; the set in Bundle::deps folds them.
  if (j.is_object()) {
    auto it = j.find("$asset");
    if (it != j.end() && it->is_string()) out.push_back(it->get<std::string>());
    for (const auto& [k, v] : j.items()) CollectReferences(v, out);
  } else if (j.is_array()) {
    for (const auto& v : j) CollectReferences(v, out);
  }
}

// One output file and what goes into it. A code bundle has exactly one source and a module name;
// an asset bundle may have several sources and leaves module empty.
struct Bundle {
  std::string name;
  bool code = false;
  std::vector<std::string> sources;  // content-relative source paths, sorted
  std::string module;                // code bundles
  // Names of the other bundles its sources refer to, never its own.
  std::set<std::string> deps;
};

// The outcome of MakePlan. Both containers end up sorted, so progress, manifest and module list
// come out in the same order for the same tree.
struct Plan {
  std::map<std::string, Bundle> bundles;  // by bundle name
  std::vector<std::string> modules;
};

// "Lua/Game/Rules_test.lua": a script test beside the modules it tests.
bool IsScriptTest(const std::string& rel) {
  constexpr std::string_view kSuffix = "_test.lua";
  // Without a slash, npos + 1 is 0 and the whole path is the name. A file called just "_test.lua"
  // has nothing before the suffix and counts as a module.
  const std::string name = rel.substr(rel.rfind('/') + 1);
  return name.size() > kSuffix.size() &&
         std::string_view(name).substr(name.size() - kSuffix.size()) == kSuffix;
}

// Works in passes: list the files, assign each to a bundle, check entry names, then resolve
// references. References come last because a source may name one that sorts after it, and they
// need the complete byLower and bundleOf.
Plan MakePlan(const fs::path& root) {
  std::vector<std::string> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec);
  if (ec) throw BuildError("cannot read the source folder " + root.string() + ": " + ec.message());
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec)
      throw BuildError("cannot read the source folder " + root.string() + ": " + ec.message());
    const std::string name = it->path().filename().string();
    if (!name.empty() && name.front() == '.') {
      // Skipping the entry alone would still descend into a hidden folder on the next increment.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    // Lexically: the iterator's paths are the root's plus the names below it. Resolving links
    // (fs::relative) would name a file behind a linked folder by where the link points, a
    // path that leaves the tree, and it costs a walk of every folder above each file.
    files.push_back(it->path().lexically_relative(root).generic_string());
  }
  // Directory iteration has no fixed order. Sorting here settles the order of the entries in a
  // bundle, and with it the bundle's bytes and input digest.
  std::sort(files.begin(), files.end());

  Plan plan;
  // Serves two ends: it exposes paths that differ only in case, which would collide in the
  // lower-cased bundle names, and it lets references be looked up regardless of case.
  std::map<std::string, std::string> byLower;   // lower-cased source path -> source path
  std::map<std::string, std::string> bundleOf;  // source path -> bundle name
  auto addTo = [&](const std::string& bundle, const std::string& rel, bool code,
                   const std::string& module) {
    Bundle& b = plan.bundles[bundle];
    // Asset bundles may gather sources, but a code bundle takes one. "Lua/A/B.lua" and
    // "Lua/A.B.lua" both become module A.B and bundle lua/a/b.lua.bytes.ab, so the second is
    // refused.
    if (!b.sources.empty() && (b.code || code)) {
      throw BuildError(rel + " and " + b.sources.front() + " both map to the bundle " + bundle);
    }
    b.name = bundle;
    b.code = code;
    b.module = module;
    b.sources.push_back(rel);
    bundleOf[rel] = bundle;
  };
  for (const std::string& rel : files) {
    if (std::string why = CheckName(rel); !why.empty()) throw BuildError(rel + ": " + why);
    if (!byLower.emplace(Lower(rel), rel).second) {
      throw BuildError(rel + " and " + byLower[Lower(rel)] + " differ only in letter case");
    }
    if (rel.rfind(kLuaFolder, 0) == 0) {
      if (Extension(rel) != ".lua") throw BuildError(rel + ": only .lua files belong under Lua/");
      if (IsScriptTest(rel)) continue;  // `keel test` runs them; players never do
      // "Lua/UI/Login/View.lua" loses the folder and the 4 characters of ".lua" and becomes module
      // "UI.Login.View". Its bundle is "lua/ui/login/view.lua.bytes.ab": the module keeps its
      // case, the bundle name does not.
      std::string module = rel.substr(std::string(kLuaFolder).size());
      module.resize(module.size() - 4);
      std::replace(module.begin(), module.end(), '/', '.');
      std::string path = Lower(module);
      std::replace(path.begin(), path.end(), '.', '/');
      addTo("lua/" + path + ".lua.bytes.ab", rel, true, module);
      plan.modules.push_back(module);
      continue;
    }
    // A font the player cannot read would only show as missing text on a screen.
    if (IsFont(rel)) {
      if (std::string why = engine::Font::Check(ReadWholeFile(root / rel)); !why.empty()) {
        throw BuildError(rel + ": " + why);
      }
    }
    // "UI/Icons/Close.png" goes into "ui/icons.ab" with the other packed kinds of that folder,
    // while "UI/Login.prefab" gets "ui/login.prefab.ab" to itself. A file at the root has no
    // folder to name a bundle after.
    if (FolderPacked(rel)) {
      const size_t slash = rel.rfind('/');
      if (slash == std::string::npos) {
        throw BuildError(rel + ": materials, audio clips and textures must lie in a folder");
      }
      addTo(Lower(rel.substr(0, slash)) + ".ab", rel, false, "");
    } else {
      addTo(Lower(rel) + ".ab", rel, false, "");
    }
  }
  // Entries are found by file name: two sources of one bundle must not share it.
  for (auto& [name, b] : plan.bundles) {
    std::set<std::string> entries;
    for (const auto& rel : b.sources) {
      if (!entries.insert(BaseName(rel)).second) {
        throw BuildError("two sources named " + BaseName(rel) + " map to the bundle " + name);
      }
    }
  }
  // Dependencies from the asset references of prefabs, atlases and materials.
  for (auto& [name, b] : plan.bundles) {
    for (const auto& rel : b.sources) {
      if (!NamesAssets(rel)) continue;
      // With exceptions off, a syntax error gives a discarded value, so the message can name the
      // source.
      json doc = json::parse(ReadWholeFile(root / rel), nullptr, false);
      if (doc.is_discarded() || !doc.is_object()) throw BuildError(rel + ": not a JSON object");
      std::vector<std::string> refs;
      CollectReferences(doc, refs);
      for (const auto& ref : refs) {
        auto target = byLower.find(Lower(ref));
        if (target == byLower.end()) {
          throw BuildError(rel + " names the asset " + ref + ", which is not in the source tree");
        }
        const std::string& dep = bundleOf[target->second];
        // References within one bundle are dropped, so that a bundle never depends on itself.
        if (dep != name) b.deps.insert(dep);
      }
    }
  }
  // Sorted again by module name, as paths order differently: "A-x.lua" comes before "A.lua"
  // because '-' is below '.', but module "A" comes before "A-x".
  std::sort(plan.modules.begin(), plan.modules.end());
  return plan;
}

// Reads the sources as they are, scripts included. Pack takes the input digest from these bytes
// and compiles afterwards, and only if the bundle has to be built.
std::vector<BundleEntry> EntriesOf(const fs::path& root, const Bundle& b) {
  std::vector<BundleEntry> entries;
  for (const auto& rel : b.sources) {
    BundleEntry e;
    e.name = b.code ? BaseName(rel) + ".bytes" : BaseName(rel);
    e.assetPath = rel;
    e.bytes = ReadWholeFile(root / rel);
    entries.push_back(std::move(e));
  }
  return entries;
}

// Digest of all that decides a bundle's bytes: format version, entry names, asset paths, sizes and
// contents, in entry order. The scramble byte counts for code bundles only, so a new one rebuilds
// the scripts and leaves the assets alone.
std::string InputDigest(const std::vector<BundleEntry>& entries, bool code, uint8_t key) {
  std::string d = "keelpack " + std::to_string(kFormatVersion) +
                  (code ? " code " + std::to_string(key) : "") + "\n";
  for (const auto& e : entries) {
    d += e.name + '\0' + e.assetPath + '\0' + std::to_string(e.bytes.size()) + '\0' + Md5(e.bytes) +
         '\n';
  }
  return Md5(d);
}

// Every module must compile before anything is written; all failures are reported at once.
void CheckModules(const fs::path& root, const Plan& plan) {
  std::string errors;
  ScriptCompiler compiler;
  for (const auto& [name, b] : plan.bundles) {
    if (!b.code) continue;
    for (const std::string& rel : b.sources) {
      // An empty answer means the source compiles. The loop goes on after a failure to gather the
      // messages, one after another, into a single error.
      const std::string why = compiler.ErrorOf(rel, ReadWholeFile(root / rel));
      if (!why.empty()) errors += (errors.empty() ? "" : "\n") + why;
    }
  }
  if (!errors.empty()) throw BuildError("syntax error, nothing written:\n" + errors);
}

// The input digest of a code bundle, told apart by the form its module takes.
std::string CodeInput(const std::string& digest, bool bytecode) {
  // Source and bytecode forms get different digests, so switching the option either way rebuilds
  // every code bundle; other bundles pass false and keep their digest.
  return bytecode ? Md5(digest + " bytecode") : digest;
}

// A code bundle's entry holds its module's bytecode instead of the source.
void CompileEntries(std::vector<BundleEntry>& entries, const std::string& module) {
  // Overwrites the entries in place, so their input digest must be taken before this runs. The
  // error is rethrown with the source path in front.
  for (BundleEntry& e : entries) {
    try {
      e.bytes = CompileModuleBytecode(e.bytes, module);
    } catch (const std::runtime_error& err) {
      throw BuildError(e.assetPath + " does not compile: " + err.what());
    }
  }
}

}  // namespace

// On failure the lists in the result keep whatever was done so far. Commit is then skipped, and
// the journal stays on disk with the outputs already written, for the next Load to pick up.
PackResult Pack(const PackOptions& options) {
  PackResult result;
  try {
    const fs::path root(options.source);
    const fs::path out(options.output);
    std::error_code ec;
    if (options.source.empty() || !fs::is_directory(root, ec)) {
      throw BuildError("the source folder " + options.source + " does not exist");
    }
    if (options.output.empty()) throw BuildError("no output folder given");
    // The name becomes a folder under AssetBundles and also the file name of the manifest bundle,
    // so it must be a single path component.
    if (options.platform.empty() || CheckName(options.platform) != "" ||
        options.platform.find('/') != std::string::npos || options.platform == "." ||
        options.platform == "..") {
      throw BuildError("the platform name " + options.platform + " cannot be a folder name");
    }
    // An explicit byte wins even when it is 0, since its presence is tested and not its value.
    const uint8_t key =
        options.scrambleByte ? *options.scrambleByte : ResourceManagement::CodeScrambleByte();
    const fs::path bundleRoot = out / "AssetBundles" / options.platform;

    Plan plan = MakePlan(root);
    // Has to come before the first produce call, or a syntax error could leave a half-updated
    // output folder.
    CheckModules(root, plan);
    BuildRecord record = BuildRecord::Load(out, options.platform, kFormatVersion);

    ProgressBar bar(options.progress, options.forceProgress);
    // One step more than the plan has bundles, for the manifest bundle.
    bar.Start(static_cast<int>(plan.bundles.size()) + 1);
    int done = 0;

    // Builds one output unless its inputs and its file are as the last build left them.
    auto produce = [&](const std::string& name, const std::string& input, auto makeBytes) {
      bar.Update(done, name);
      const fs::path target = bundleRoot / name;
      const BuildRecord::Output* last = record.Previous(name);
      std::optional<uint64_t> kept;
      // A matching input is not enough: the file is read and hashed too, so an output that was
      // deleted or altered since the last build is made again.
      if (last && last->input == input) {
        const std::optional<std::string> bytes = ReadFileIfAny(target);
        if (bytes && Md5(*bytes) == last->output) kept = bytes->size();
      }
      if (kept) {
        result.files.push_back({name, last->output, *kept});
        // last points into the record's previous outputs. Record copies the value and changes only
        // the new ones, so the pointer stays valid.
        record.Record(name, *last, false);
      } else {
        const std::string bytes = makeBytes();
        if (options.beforeReplace && fs::exists(target, ec)) options.beforeReplace(name);
        engine::io::WriteFileAtomically(target, bytes, {.makeFolders = true, .durable = false});
        result.files.push_back({name, Md5(bytes), bytes.size()});
        // Only after the file is in place: the journal line claims that the output exists with
        // this digest. Written earlier, it could outlive a build stopped before the file was
        // replaced.
        record.Record(name, {input, result.files.back().md5}, true);
        result.built.push_back(name);
      }
      result.bundles.push_back(name);
      ++done;
    };

    engine::AssetBundleManifest manifest;
    for (auto& [name, b] : plan.bundles) {
      // Called for kept bundles as well as built ones, because the manifest has to list them all.
      manifest.SetBundle(name, std::vector<std::string>(b.deps.begin(), b.deps.end()));
      std::vector<BundleEntry> entries = EntriesOf(root, b);
      const bool scrambled = b.code;  // a structured binding cannot be captured by every compiler
      const bool compiled = b.code && options.bytecode;
      const std::string& module = b.module;
      // The digest is computed before produce is entered, while entries still hold the sources.
      // The lambda runs only for a rebuild, so unchanged modules are not compiled to bytecode
      // again.
      produce(name, CodeInput(InputDigest(entries, b.code, key), compiled), [&] {
        if (compiled) CompileEntries(entries, module);
        std::string bytes = WriteBundle(entries);
        if (scrambled) {
          // XOR with one byte over the whole archive, zip headers included; the same operation
          // restores it. The recorded digest and size are those of the scrambled bytes.
          for (char& c : bytes) c = static_cast<char>(c ^ static_cast<char>(key));
        }
        return bytes;
      });
    }
    {
      std::vector<BundleEntry> entries{{"AssetBundleManifest", "", manifest.ToText()}};
      // Built after the loop, since its text needs every bundle's dependencies. It goes through
      // produce like the others and is left alone when no name or dependency changed.
      produce(options.platform, InputDigest(entries, false, key),
              [&] { return WriteBundle(entries); });
    }

    std::string luaManifest;
    for (const auto& m : plan.modules) luaManifest += m + "\n";
    const fs::path luaManifestFile = out / "AssetBundles" / "LuaManifest.txt";
    // This file lies outside the platform folder and is not in the record, so its own content
    // decides: it is rewritten only when missing or different.
    if (!fs::is_regular_file(luaManifestFile, ec) ||
        ReadWholeFile(luaManifestFile) != luaManifest) {
      engine::io::WriteFileAtomically(luaManifestFile, luaManifest,
                                      {.makeFolders = true, .durable = false});
    }

    // Must precede Commit. The old record is what still knows these names; if the build stops
    // here, the next one finds them gone again and repeats the removal.
    for (const std::string& name : record.Gone()) {
      fs::remove(bundleRoot / name, ec);
      result.removed.push_back(name);
    }
    record.Commit();
    bar.Finish();
    result.modules = plan.modules;
    result.ok = true;
  } catch (const std::exception& e) {
    result.ok = false;
    result.error = e.what();
  }
  return result;
}

int RunPack(const PackOptions& options) {
  PackResult r = Pack(options);
  if (!r.ok) {
    std::fprintf(stderr, "keel pack: %s\n", r.error.c_str());
    return 1;
  }
  // The counts include the manifest bundle. Every built name is also in bundles, so the difference
  // is what was kept: 10 bundles with 2 built print 8 unchanged.
  std::printf(
      "keel pack: %zu bundles (%zu built, %zu unchanged, %zu removed), %zu script modules -> %s\n",
      r.bundles.size(), r.built.size(), r.bundles.size() - r.built.size(), r.removed.size(),
      r.modules.size(), options.output.c_str());
  return 0;
}

}  // namespace packager
