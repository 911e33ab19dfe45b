// The whole `keel pack SRC OUT`: the content build (Pack) placed where the host fetches it,
// plus everything else the host reads from the content server and from the application
// package.
//
//   OUT/server/                          the content server tree (serve it as the base address)
//     ServerPath/<sub>.txt               the server list: "<type>;<address>"
//     <sub>/<sub>/                       the content folder (Pack's output)
//       PackageConfig.xml                every bundle with its MD5 and size, and ResVersion
//       PackageConfig.xml.sig            its Ed25519 signature (with --sign-key), for hosts
//                                        that know no release records
//       Release.json                     the release record: the version, and the digests of
//                                        the package list, the module list and the bundle
//                                        manifest (hotfix/ReleaseRecord.h has the format)
//       Release.json.sig                 its Ed25519 signature (with --sign-key)
//       PackagePatches.json, Patches/    delta patches from earlier releases (with --previous,
//                                        ReleasePatches.h)
//       AssetBundles/LuaManifest.txt     the script module list
//       AssetBundles/<platform>/<platform>  the platform manifest bundle
//       AssetBundles/<platform>/...ab    the bundles and code bundles
//       hotfix/hotfixBG.txt, TipsLabel.txt, hotfixtexture.ab, <picture>.png
//   OUT/history/                         earlier versions of the bundles, for patches (not served)
//   OUT/app/  (or OUT/app.zip with --zip)  the application package
//     scenes/, Resources/, assets/...    copied from the app source (the first scene, emoji.txt)
//     assets/PackageConfig.xml           the packaged package list
//     assets/AssetBundles/LuaManifest.txt, assets/AssetBundles/<platform>/<platform>
//     assets/AssetBundles/<platform>/...ab  the shipped bundles (all, or none with --ship none)
//     assets/hotfix/hotfixtexture.ab, TipsLabel.txt   the progress screen's fallbacks
//
// The hotfix source folder holds hotfixBG.txt and TipsLabel.txt (copied as they are) and the
// background pictures as <name>.png (bundled into hotfixtexture.ab and also copied).
//
// Versions only move forward: a release may not have a version below the one in OUT before it
// (the host refuses such a release as a replay), unless it is a rollback (--rollback-to
// VERSION), whose record names the newest version it withdraws, so that hosts take it and
// refuse the withdrawn release from then on.
//
// Files are written only when their bytes change (each through a temporary file and a rename),
// so a second pack of unchanged sources touches nothing the content server serves; files of the
// application folder that no longer belong are removed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace packager {

enum class Ship { All, None };

struct ReleaseOptions {
  std::string source;
  std::string output;
  std::string platform = "Android";
  // The content folder's sub-channel; the default sub-channel setting when empty.
  std::string subChannel;
  // The package list's resource version, the release's content version (numbers separated by
  // dots); the setting config.res_version when empty.
  std::string resVersion;
  // A rollback to this version (below the release in OUT); "" = an ordinary release.
  std::string rollbackTo;
  // The server list's text.
  std::string serverList = "2;127.0.0.1:9000";
  std::string appSource;     // "" = no application package
  std::string hotfixSource;  // "" = no hotfix texts or pictures
  bool zip = false;
  Ship ship = Ship::All;
  std::string signKey;  // PEM file; "" = no signature
  // An earlier release's output folder (may be `output` itself): patches from the bundles it
  // released, and the versions before them (ReleasePatches.h); "" = no patches.
  std::string previous;
  std::optional<uint8_t> scrambleByte;
  bool bytecode = false;  // PackOptions::bytecode
  std::FILE* progress = stderr;
  bool forceProgress = false;
};

struct PackageEntry {
  std::string name;  // below the bundle store, without ".ab"
  std::string md5;
  uint64_t size = 0;
};

struct ReleaseResult {
  bool ok = false;
  std::string error;
  std::string serverRoot;             // OUT/server
  std::string contentFolder;          // OUT/server/<sub>/<sub>
  std::string appPackage;             // OUT/app or OUT/app.zip ("" without an app source)
  std::vector<PackageEntry> entries;  // the server list's bundles, in list order
  std::vector<std::string> built;     // bundles the content build wrote this time
  std::vector<std::string> modules;
  std::string publicKeyHex;  // with a signing key
  size_t patches = 0;        // delta patches offered (with --previous)
  size_t patchesMade = 0;    // of them, made by this pack
  uint64_t patchBytes = 0;
  std::string version;     // the release's content version
  std::string rollbackOf;  // the version a rollback withdraws ("" for an ordinary release)
};

ReleaseResult PackRelease(const ReleaseOptions& options);

// The package list text: the ResVersion entry, then one PackageInfo per entry.
std::string PackageListXml(const std::string& platform, const std::string& resVersion,
                           const std::vector<PackageEntry>& entries);

// `keel pack`: runs PackRelease, prints a summary (and the public key when signing) to stdout
// or the error to stderr; returns the process exit code.
int RunRelease(const ReleaseOptions& options);

}  // namespace packager
