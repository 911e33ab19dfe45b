/*
 * Joins the persistent, streaming and content server roots with fixed file names, once per game,
 * and hands out the results by reference. The first read also derives GlobalDefine's addresses,
 * since the server root comes from there. The platform paths are filled into the same slot by a
 * later call, while the bundle addresses and folders are put together afresh on each call from the
 * stored roots.
 */
#include "host/config/HotFixPaths.h"

#include <memory>

#include "engine/core/GameContext.h"
#include "engine/io/Application.h"
#include "engine/io/PercentEncoding.h"
#include "host/config/GlobalDefine.h"

namespace {

struct Paths {
  // The three roots are set in the initialiser list because the body builds the other paths from
  // them.
  Paths()
      : persistent(engine::Application::PersistentDataPath()),
        streaming(engine::Application::StreamingAssetsPath()),
        server(GlobalDefine::_hotfixServerPath()) {
    const std::string file(HotFixManagerPaths::_fileXmlName);
    localXmlPath = persistent + "/" + file;
    newXmlPath = persistent + "/" + std::string(HotFixManagerPaths::_newXmlName);
    serverXmlPath = server + "/" + file;
    // The module list name begins with a slash already, so no separator is added here, unlike for
    // the package lists.
    serverLuaManifestPath = server + std::string(HotFixManagerPaths::_luaManifest);
    apkXmlPath = streaming + "/" + file;
  }
  std::string persistent;
  std::string streaming;
  std::string server;
  std::string localXmlPath;
  std::string newXmlPath;
  std::string serverXmlPath;
  std::string serverLuaManifestPath;
  std::string apkXmlPath;
  std::string serverAbPlatformPath;
  std::string localAbPlatformPath;
};

// Application::PersistentDataPath() raises before the application is configured; nothing
// is kept in that case, so a later read after Configure() derives the paths properly.
Paths& Get() {
  return engine::GameSlot<Paths>();
}

}  // namespace

const std::string& HotFixManagerPaths::localXmlPath() {
  return Get().localXmlPath;
}
const std::string& HotFixManagerPaths::newXmlPath() {
  return Get().newXmlPath;
}
const std::string& HotFixManagerPaths::serverXmlPath() {
  return Get().serverXmlPath;
}
const std::string& HotFixManagerPaths::_serverLuaManifestPath() {
  return Get().serverLuaManifestPath;
}
const std::string& HotFixManagerPaths::_apkXmlPath() {
  return Get().apkXmlPath;
}
const std::string& HotFixManagerPaths::_serverAbPlatformPath() {
  return Get().serverAbPlatformPath;
}
const std::string& HotFixManagerPaths::_localAbPlatformPath() {
  return Get().localAbPlatformPath;
}

// Writes into the shared slot, so references handed out earlier by the two platform accessors see
// the new text. The platform name appears twice, as folder and as file: Android gives a path
// ending in /AssetBundles/Android/Android. A second call replaces both paths.
void HotFixManagerPaths::SetPlatformPaths(std::string_view platform) {
  Paths& p = Get();
  const std::string pf(platform);
  p.serverAbPlatformPath = p.server + "/AssetBundles/" + pf + "/" + pf;
  p.localAbPlatformPath = p.persistent + "/AssetBundles/" + pf + "/" + pf;
}

// Uses the fixed platformString and not the name given to SetPlatformPaths(), so it works before
// that call and is not changed by it.
std::string HotFixManagerPaths::BundleDownloadPrefix() {
  return Get().server + "/AssetBundles/" + std::string(platformString) + "/";
}

// The suffix is joined on before encoding, and the prefix is left out of the encoding because it
// is an address already. A bundle named "ui main" ends in ui%20main.ab.
std::string HotFixManagerPaths::BundleAddress(std::string_view name) {
  return BundleDownloadPrefix() +
         engine::io::PercentEncodePath(std::string(name) + std::string(GlobalDefine::ABSuffix));
}

std::string HotFixManagerPaths::BundleStorePath() {
  return Get().persistent + "/AssetBundles/" + std::string(platformString) + "/";
}

std::string HotFixManagerPaths::PackagedBundleRoot(std::string_view platform) {
  return Get().streaming + "/AssetBundles/" + std::string(platform) + "/";
}

// The trailing slash lets a bundle's file name be appended directly. With "Android" this is the
// same folder as BundleStorePath().
std::string HotFixManagerPaths::DownloadedBundleRoot(std::string_view platform) {
  return Get().persistent + "/AssetBundles/" + std::string(platform) + "/";
}
