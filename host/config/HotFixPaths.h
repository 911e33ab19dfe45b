// The update driver's file names and locations: where the package lists, the script module
// list and the bundle manifest live locally, in the application package and on the content
// server. HotFixManager (hotfix/) inherits this struct, so these are HotFixManager's static
// members by name.
//
// The locations are derived once, the first time any of them is read, from the persistent and
// streaming paths of engine::Application (which must be configured by then) and from
// GlobalDefine::_hotfixServerPath(). The two platform paths are the exception: they stay empty
// until the update's path step calls SetPlatformPaths(). Main-thread only.
#pragma once

#include <string>
#include <string_view>

struct HotFixManagerPaths {
  // File names.
  static constexpr std::string_view _fileXmlName = "PackageConfig.xml";
  static constexpr std::string_view _newXmlName = "PackageConfigNew.xml";
  // The script module list, relative to the persistent folder, the streaming location or the
  // content folder.
  static constexpr std::string_view _luaManifest = "/AssetBundles/LuaManifest.txt";
  // Put before the streaming location when it is read by request.
  static constexpr std::string_view _wwwRequestPrefix = "";
  // The platform folder name the update stores in Main.
  static constexpr std::string_view platformString = "Android";

  // persistent + "/PackageConfig.xml": the local package list.
  static const std::string& localXmlPath();
  // persistent + "/PackageConfigNew.xml": the saved server package list.
  static const std::string& newXmlPath();
  // _hotfixServerPath + "/PackageConfig.xml": the server package list.
  static const std::string& serverXmlPath();
  // _hotfixServerPath + "/AssetBundles/LuaManifest.txt": the server's script module list.
  static const std::string& _serverLuaManifestPath();
  // streaming + "/PackageConfig.xml": the package list shipped in the application package.
  static const std::string& _apkXmlPath();

  // _hotfixServerPath + "/AssetBundles/" + platform + "/" + platform: the server's bundle
  // manifest. Empty until SetPlatformPaths().
  static const std::string& _serverAbPlatformPath();
  // persistent + "/AssetBundles/" + platform + "/" + platform: where that manifest is saved.
  // Empty until SetPlatformPaths().
  static const std::string& _localAbPlatformPath();
  // The update's path step: fixes both platform paths for `platform` ("Android").
  static void SetPlatformPaths(std::string_view platform);

  // Further fixed locations of the update and the resource manager.
  // _hotfixServerPath + "/AssetBundles/Android/": prefix of every bundle download.
  static std::string BundleDownloadPrefix();
  // BundleDownloadPrefix() + name + ".ab", each path segment of the name percent-encoded: a
  // bundle's name is a file name and may hold what an address cannot (a space, '#', '?').
  static std::string BundleAddress(std::string_view name);
  // persistent + "/AssetBundles/Android/": where downloaded bundles are stored.
  static std::string BundleStorePath();
  // streaming + "/AssetBundles/" + platform + "/": the resource manager's packaged root.
  static std::string PackagedBundleRoot(std::string_view platform);
  // persistent + "/AssetBundles/" + platform + "/": the resource manager's downloaded root.
  static std::string DownloadedBundleRoot(std::string_view platform);
};
