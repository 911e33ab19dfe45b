/*
 * Makes one release from a content source tree: the content server tree in OUT/server and, if an
 * app source is given, an application package in OUT/app or OUT/app.zip. PackRelease first settles
 * names, version, signing key and hotfix files, then runs Pack and derives the package list,
 * patches, signatures and release record from the result. The record is the state kept between
 * runs: it is read before the build to check the version order and replaced only after the lists
 * it names. Helpers report failure by throwing, PackRelease turns that into an error in its
 * result, and RunRelease prints it.
 */
#include "packager/Release.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "engine/io/AtomicFile.h"
#include "host/config/ConfigSettings.h"
#include "hotfix/PatchList.h"
#include "hotfix/ReleaseRecord.h"
#include "packager/BundleWriter.h"
#include "packager/Packager.h"
#include "packager/ProgressBar.h"
#include "packager/ReleasePatches.h"
#include "packager/Signer.h"
#include "util/Utils.h"

namespace packager {
namespace {

namespace fs = std::filesystem;

// PackRelease catches this as a std::exception and copies its text into the result, so each
// message is worded for the person running the command.
struct ReleaseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Binary mode keeps the bytes exactly as stored, which matters because they are compared with new
// output and copied into packages.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw ReleaseError("cannot read " + p.string());
  std::ostringstream s;
  // An empty file inserts nothing, which sets failbit on s alone; s is not tested, so the result
  // is an empty string.
  s << in.rdbuf();
  if (in.bad()) throw ReleaseError("cannot read " + p.string());
  return std::move(s).str();
}

// Writes through a temporary file and a rename, and only when the bytes differ, so that an
// unchanged file keeps its time stamp (and what a content server or a cache made of it).
bool WriteIfChanged(const fs::path& target, const std::string& bytes) {
  std::error_code ec;
  // The cheap tests come first: a missing target, or one of another size, is written without being
  // read. file_size reports failure as the largest uintmax_t, which matches no real size, so that
  // case ends in a write too.
  if (fs::is_regular_file(target, ec) && fs::file_size(target, ec) == bytes.size() &&
      Read(target) == bytes) {
    return false;
  }
  engine::io::WriteFileAtomically(target, bytes, {.makeFolders = true, .durable = false});
  return true;
}

// Makes text fit for the double-quoted attributes of PackageListXml: a&b becomes a&amp;b. Each
// character of the input is looked at once, so the ampersand of an entity just added is not
// escaped again. Single quotes pass unchanged and would break an attribute quoted with them.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A sub-channel or platform becomes a folder name on the server and in every address.
void CheckFolderName(const std::string& what, const std::string& name) {
  // Dot names would point at the same or the parent folder, slashes would add levels, and the
  // other characters have their own meaning in an address or would split it. So "a/b" is refused
  // while "a.b" passes.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\?#%& \t\r\n") != std::string::npos) {
    throw ReleaseError("the " + what + " \"" + name + "\" cannot be a folder name");
  }
}

// Relative paths of the regular files below `root`, hidden ones skipped, sorted.
std::vector<std::string> FilesBelow(const fs::path& root) {
  std::vector<std::string> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec);
  // A root that is missing or cannot be opened is an error, not an empty list.
  if (ec) throw ReleaseError("cannot read " + root.string() + ": " + ec.message());
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) throw ReleaseError("cannot read " + root.string() + ": " + ec.message());
    const std::string name = it->path().filename().string();
    if (!name.empty() && name.front() == '.') {
      // Skipping the entry alone would still descend into a hidden folder and list its files.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files.push_back(fs::relative(it->path(), root).generic_string());
  }
  // Directory order is unspecified, so sorting gives the same list on every run.
  std::sort(files.begin(), files.end());
  return files;
}

// The hotfix files held in memory, so that they are read before the build writes anything and can
// later go to both the server tree and the application package.
struct Hotfix {
  std::map<std::string, std::string> texts;     // hotfixBG.txt, TipsLabel.txt
  std::map<std::string, std::string> pictures;  // <name>.png
  std::string bundle;                           // hotfixtexture.ab ("" without pictures)
};

// An empty source means a release without hotfix files and gives an empty result, while a named
// folder that does not exist is an error. Both text files are optional.
Hotfix ReadHotfix(const std::string& source) {
  Hotfix h;
  if (source.empty()) return h;
  const fs::path root(source);
  std::error_code ec;
  if (!fs::is_directory(root, ec))
    throw ReleaseError("the hotfix folder " + source + " does not exist");
  for (const char* name : {"hotfixBG.txt", "TipsLabel.txt"}) {
    if (fs::is_regular_file(root / name, ec)) h.texts[name] = Read(root / name);
  }
  std::vector<BundleEntry> entries;
  for (const auto& e : fs::directory_iterator(root, ec)) {
    const std::string name = e.path().filename().string();
    // The length test must come before substr: for a name under four characters, size() - 4 would
    // wrap round and substr would throw. Five is the shortest match, as in "a.png". The suffix is
    // case-sensitive, so "a.PNG" is skipped.
    if (!e.is_regular_file() || name.size() < 5 || name.front() == '.' ||
        name.substr(name.size() - 4) != ".png") {
      continue;
    }
    h.pictures[name] = Read(e.path());
  }
  // Going through the map gives the entries in name order, whatever order the folder listing had.
  for (const auto& [name, bytes] : h.pictures) entries.push_back({name, "", bytes});
  if (!entries.empty()) h.bundle = WriteBundle(entries);
  return h;
}

// The record of the release that OUT holds already, if any.
std::optional<hotfix::ReleaseRecord> PreviousRelease(const fs::path& content) {
  std::error_code ec;
  const fs::path file = content / std::string(hotfix::kReleaseRecordName);
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  try {
    return hotfix::ReleaseRecordFromText(Read(file));
  } catch (const hotfix::ReleaseRecordError& e) {
    // A damaged record stops the release instead of counting as none, because CheckVersion would
    // then accept any well-formed version as the first one.
    throw ReleaseError("the release record " + file.string() + " in OUT cannot be read (" +
                       e.what() + "); remove it to start the versions again");
  }
}

// The version a new release must not go below, and what a rollback withdraws: the newest of
// the previous release's version and of what it withdrew.
std::string NewestOf(const hotfix::ReleaseRecord& previous) {
  // After 12 is rolled back to 10, the record holds version 10 and rollbackOf 12, and the result
  // is 12.
  if (previous.IsRollback() && hotfix::CompareVersions(previous.rollbackOf, previous.version) > 0) {
    return previous.rollbackOf;
  }
  return previous.version;
}

// Checks `version` against the previous release; returns what a rollback withdraws.
std::string CheckVersion(const std::string& version, bool rollback,
                         const std::optional<hotfix::ReleaseRecord>& previous) {
  if (!hotfix::IsVersionText(version)) {
    throw ReleaseError("the resource version \"" + version +
                       "\" must be numbers separated by dots (10003, 1.4.2): releases are "
                       "ordered by it");
  }
  if (rollback) {
    if (!previous) {
      throw ReleaseError("--rollback-to " + version +
                         ": OUT holds no earlier release to roll back from");
    }
    const std::string newest = NewestOf(*previous);
    // The target must be strictly below the newest version. With 10 in OUT withdrawing 12, a
    // rollback to 9, 10 or 11 passes and one to 12 is refused.
    if (hotfix::CompareVersions(version, newest) >= 0) {
      throw ReleaseError("--rollback-to " + version + ": not below " + newest +
                         ", the release in OUT (an ordinary release goes forward)");
    }
    // Returning the newest version, not the previous one, keeps a withdrawal through repeated
    // rollbacks: going from 12 to 10 and then to 9 still records 12 as withdrawn.
    return newest;
  }
  if (!previous) return "";
  // An equal version passes, so the same release can be packed again.
  if (hotfix::CompareVersions(version, previous->version) < 0) {
    throw ReleaseError("the version " + version + " is below " + previous->version +
                       ", the release in OUT; hosts refuse a release that goes back unless it "
                       "is a rollback (--rollback-to " +
                       version + ")");
  }
  // With 10 in OUT withdrawing 12, an ordinary 10, 11 or 12 stops here and 13 passes. Packing 10
  // again therefore needs --rollback-to.
  if (previous->IsRollback() && hotfix::CompareVersions(version, previous->rollbackOf) <= 0) {
    throw ReleaseError("the version " + version + " is not above " + previous->rollbackOf +
                       ", which the rollback in OUT withdrew; hosts refuse it");
  }
  return "";
}

}  // namespace

// Writes entries in the order given, so the caller must sort them for stable output. It serves
// both the server's list and the one inside the application package, which may have no entries but
// still carries the version.
std::string PackageListXml(const std::string& platform, const std::string& resVersion,
                           const std::vector<PackageEntry>& entries) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<PackageConfig>\n";
  auto entry = [&](const std::string& name, const std::string& md5, const std::string& size) {
    // The size goes in unescaped because it is always decimal digits here.
    xml += "  <PackageInfo ResourceType=\"" + Escape(platform) + "\" ResourceName=\"" +
           Escape(name) + "\" ResourceMD5=\"" + Escape(md5) + "\" ResourceSize=\"" + size +
           "\" />\n";
  };
  // The version travels as an entry of its own, with its text in the ResourceMD5 field and a size
  // of 0.
  entry("ResVersion", resVersion, "0");
  for (const PackageEntry& e : entries) entry(e.name, e.md5, std::to_string(e.size));
  xml += "</PackageConfig>\n";
  return xml;
}

ReleaseResult PackRelease(const ReleaseOptions& options) {
  ReleaseResult result;
  try {
    if (options.output.empty()) throw ReleaseError("no output folder given");
    const std::string sub = options.subChannel.empty()
                                ? config::ConfigValue("config.sub_channel.publisher_android")
                                : options.subChannel;
    // Giving both options is accepted when they name the same version, so the choice below cannot
    // drop a differing one.
    if (!options.rollbackTo.empty() && !options.resVersion.empty() &&
        options.resVersion != options.rollbackTo) {
      throw ReleaseError("--res-version " + options.resVersion + " and --rollback-to " +
                         options.rollbackTo + " name two versions");
    }
    const std::string resVersion = !options.rollbackTo.empty() ? options.rollbackTo
                                   : options.resVersion.empty()
                                       ? config::ConfigValue("config.res_version")
                                       : options.resVersion;
    CheckFolderName("sub-channel", sub);
    CheckFolderName("platform", options.platform);
    if (options.serverList.find_first_of("\r\n") != std::string::npos) {
      throw ReleaseError("the server list must be one line");
    }
    // Read before anything is written, so a bad key or folder changes nothing.
    std::unique_ptr<Signer> signer;
    if (!options.signKey.empty()) signer = std::make_unique<Signer>(options.signKey);
    const Hotfix hotfix = ReadHotfix(options.hotfixSource);
    std::error_code ec;
    // The app source is not used until the server tree is done; testing it here makes a wrong
    // folder fail before the build.
    if (!options.appSource.empty() &&
        !fs::is_regular_file(fs::path(options.appSource) / "scenes/scenes.txt", ec)) {
      throw ReleaseError("the app source " + options.appSource + " has no scenes/scenes.txt");
    }

    const fs::path out(options.output);
    const fs::path server = out / "server";
    const fs::path content = server / sub / sub;
    result.serverRoot = server.string();
    result.contentFolder = content.string();
    result.version = resVersion;
    // This must run before the new record is written, or the version would be compared with
    // itself.
    result.rollbackOf =
        CheckVersion(resVersion, !options.rollbackTo.empty(), PreviousRelease(content));

    std::unique_ptr<ReleasePatches> patches;
    if (!options.previous.empty()) {
      // Made before Pack runs, because the build calls BeforeReplace on it while the old bundle
      // files are still in place.
      patches =
          std::make_unique<ReleasePatches>(options.previous, options.output, sub, options.platform);
    }

    PackOptions pack;
    if (patches) {
      // Capturing by reference holds because patches is declared before pack and so outlives the
      // callback.
      pack.beforeReplace = [&patches](const std::string& bundle) {
        patches->BeforeReplace(bundle);
      };
    }
    pack.source = options.source;
    pack.output = content.string();
    pack.platform = options.platform;
    pack.scrambleByte = options.scrambleByte;
    pack.bytecode = options.bytecode;
    pack.progress = options.progress;
    pack.forceProgress = options.forceProgress;
    PackResult built = Pack(pack);
    // Pack reports failure in its result; throwing brings it to the same handler as the other
    // errors.
    if (!built.ok) throw ReleaseError(built.error);
    result.built = built.built;
    result.modules = built.modules;

    const fs::path store = content / "AssetBundles" / options.platform;
    for (const BundleFile& file : built.files) {
      const std::string& bundle = file.name;
      if (bundle == options.platform) continue;  // the manifest: fetched on its own, unlisted
      if (bundle.size() < 3 || bundle.substr(bundle.size() - 3) != ".ab") {
        throw ReleaseError("the bundle " + bundle + " does not end in .ab");
      }
      // Listed names drop the suffix: "ui/main.prefab.ab" becomes "ui/main.prefab". Code that
      // opens the file must add ".ab" again, as the application package does below.
      result.entries.push_back({bundle.substr(0, bundle.size() - 3), file.md5, file.size});
    }
    std::sort(result.entries.begin(), result.entries.end(),
              [](const PackageEntry& a, const PackageEntry& b) { return a.name < b.name; });

    // The content server tree.
    const std::string list = PackageListXml(options.platform, resVersion, result.entries);
    WriteIfChanged(server / "ServerPath" / (sub + ".txt"), options.serverList);
    WriteIfChanged(content / "PackageConfig.xml", list);
    // The patches before the record: it vouches for their list too.
    if (patches) {
      const ReleasePatches::Summary made =
          patches->Write(result.entries, options.progress, options.forceProgress);
      result.patches = made.patches;
      result.patchesMade = made.made;
      result.patchBytes = made.bytes;
    } else {
      RemovePatches(content.string());
    }
    hotfix::ReleaseRecord record;
    record.platform = options.platform;
    record.version = resVersion;
    record.rollbackOf = result.rollbackOf;
    // The package list is described from memory, as the very text written above; the module list
    // and manifest are read back from where Pack left them.
    record.files = {
        hotfix::DescribeFile(std::string(hotfix::kPackageListPath), list),
        hotfix::DescribeFile(std::string(hotfix::kModuleListPath),
                             Read(content / std::string(hotfix::kModuleListPath))),
        hotfix::DescribeFile(hotfix::BundleManifestPath(options.platform),
                             Read(store / options.platform)),
    };
    // The patch list is read back from disk, so patches->Write must have run by now. Without
    // patches the record names three files.
    if (patches) {
      record.files.push_back(
          hotfix::DescribeFile(std::string(hotfix::kPatchListName),
                               Read(content / std::string(hotfix::kPatchListName))));
    }
    const std::string recordText = hotfix::ReleaseRecordToText(record);
    const fs::path recordFile = content / std::string(hotfix::kReleaseRecordName);
    // Pairs each signature file with the text it covers. The pointers refer to list and
    // recordText, so those must stay unchanged until the loop ends.
    const struct {
      fs::path file;
      const std::string* signedText;
    } signatures[] = {{content / "PackageConfig.xml.sig", &list},
                      {recordFile.string() + ".sig", &recordText}};
    for (const auto& sig : signatures) {
      if (signer) {
        WriteIfChanged(sig.file, signer->Sign(*sig.signedText));
      } else {
        // A signature of another file would only make a checking host refuse this one.
        fs::remove(sig.file, ec);
      }
    }
    // Last of the three: a host that reads the record while this runs finds the lists it
    // names (or the old record, which the old lists match until they are replaced).
    WriteIfChanged(recordFile, recordText);
    if (signer) result.publicKeyHex = signer->PublicKeyHex();
    for (const auto& [name, bytes] : hotfix.texts) WriteIfChanged(content / "hotfix" / name, bytes);
    for (const auto& [name, bytes] : hotfix.pictures)
      WriteIfChanged(content / "hotfix" / name, bytes);
    if (!hotfix.bundle.empty())
      WriteIfChanged(content / "hotfix" / "hotfixtexture.ab", hotfix.bundle);

    // The application package.
    if (!options.appSource.empty()) {
      std::map<std::string, std::string> files;  // package path -> bytes
      const fs::path app(options.appSource);
      // The app source goes in first, so the generated files assigned below replace any of the
      // same path.
      for (const std::string& rel : FilesBelow(app)) files[rel] = Read(app / rel);
      if (!files.count("assets/emoji.txt")) files["assets/emoji.txt"] = "";
      const std::string assets = "assets/";
      const std::string bundles = assets + "AssetBundles/" + options.platform + "/";
      std::vector<PackageEntry> shipped;
      // For any other choice the list holds the version alone and no listed bundle is copied,
      // though the manifest and module list still go in.
      if (options.ship == Ship::All) shipped = result.entries;
      files[assets + "PackageConfig.xml"] = PackageListXml(options.platform, resVersion, shipped);
      files[assets + "AssetBundles/LuaManifest.txt"] =
          Read(content / "AssetBundles" / "LuaManifest.txt");
      files[bundles + options.platform] = Read(store / options.platform);
      for (const PackageEntry& e : shipped) {
        files[bundles + e.name + ".ab"] = Read(store / (e.name + ".ab"));
      }
      if (!hotfix.bundle.empty()) files[assets + "hotfix/hotfixtexture.ab"] = hotfix.bundle;
      // Of the two hotfix texts only this one is copied into the package; hotfixBG.txt goes to the
      // server tree.
      if (auto tips = hotfix.texts.find("TipsLabel.txt"); tips != hotfix.texts.end()) {
        files[assets + "hotfix/TipsLabel.txt"] = tips->second;
      }

      ProgressBar bar(options.progress, options.forceProgress);
      if (options.zip) {
        const fs::path zip = out / "app.zip";
        std::vector<BundleEntry> entries;
        // The bytes are moved out to avoid a second copy of the package in memory, so files must
        // not be read after this in the zip branch.
        for (auto& [rel, bytes] : files) entries.push_back({rel, "", std::move(bytes)});
        bar.Start(1);
        bar.Update(0, "app.zip");
        WriteIfChanged(zip, WriteBundle(entries));
        bar.Finish();
        result.appPackage = zip.string();
      } else {
        const fs::path folder = out / "app";
        bar.Start(static_cast<int>(files.size()));
        int done = 0;
        for (const auto& [rel, bytes] : files) {
          // The count shown is of files already finished: three files draw 0/3, 1/3 and 2/3, and
          // Finish draws 3/3.
          bar.Update(done++, rel);
          WriteIfChanged(folder / rel, bytes);
        }
        bar.Finish();
        // What an earlier pack shipped and this one does not.
        std::set<std::string> keep;
        for (const auto& [rel, bytes] : files) keep.insert(rel);
        // FilesBelow returns its whole list before the first removal, so deleting does not disturb
        // the walk. It skips hidden files, so those stay in the folder.
        for (const std::string& rel : FilesBelow(folder)) {
          if (!keep.count(rel)) fs::remove(folder / rel, ec);
        }
        result.appPackage = folder.string();
      }
    }
    // Set last, so that an exception anywhere above leaves it false.
    result.ok = true;
  } catch (const std::exception& e) {
    // Fields filled before the failure, such as the version and folders, keep their values, so a
    // caller must test ok first.
    result.ok = false;
    result.error = e.what();
  }
  return result;
}

// Returns the process exit code: 1 with the error on stderr, or 0 with the summary on stdout.
int RunRelease(const ReleaseOptions& options) {
  const ReleaseResult r = PackRelease(options);
  if (!r.ok) {
    std::fprintf(stderr, "keel pack: %s\n", r.error.c_str());
    return 1;
  }
  std::printf("keel pack: %zu bundles (%zu built), %zu script modules\n", r.entries.size(),
              r.built.size(), r.modules.size());
  std::printf("keel pack: content server tree %s\n", r.serverRoot.c_str());
  if (!r.appPackage.empty())
    std::printf("keel pack: application package %s\n", r.appPackage.c_str());
  // The joined string is a temporary that lives until printf returns, so its c_str() pointer stays
  // valid for the call.
  std::printf("keel pack: release %s%s\n", r.version.c_str(),
              r.rollbackOf.empty() ? "" : (", a rollback withdrawing " + r.rollbackOf).c_str());
  if (!options.previous.empty()) {
    std::printf("keel pack: %zu delta patches (%zu made now, %llu bytes) from %s\n", r.patches,
                r.patchesMade, static_cast<unsigned long long>(r.patchBytes),
                options.previous.c_str());
  }
  if (!r.publicKeyHex.empty()) {
    std::printf(
        "keel pack: signed the release; public key %s "
        "(keel run --set hotfix.package_list_public_key=%s)\n",
        r.publicKeyHex.c_str(), r.publicKeyHex.c_str());
  } else {
    // Only a warning: an unsigned release still returns 0. It goes to stderr, apart from the
    // summary.
    std::fprintf(stderr,
                 "keel pack: warning: the content is unsigned (no --sign-key): a host without a "
                 "public key installs it unchecked, code included, and a host with one refuses "
                 "it\n");
  }
  return 0;
}

}  // namespace packager
