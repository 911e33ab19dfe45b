// What one update and start-up share across their frame tasks, for the files that make up
// HotFixManager (HotFixManager.cpp, HotFixRelease.cpp, HotFixStartup.cpp); nothing else
// includes it. It belongs to the current game (engine/core/GameContext.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hotfix/HotFixManager.h"
#include "hotfix/PatchList.h"
#include "hotfix/ReleaseCheck.h"

struct HotFixManager::Shared {
  HotFixManager* current = nullptr;
  std::string _resPath;
  std::string _luaPath;
  std::string _abPath;
  std::vector<std::string> _luaFiles;
  XmlDictionary _fileDic;
  MainBase* main = nullptr;
  std::shared_ptr<engine::SceneObject> hotFixUI;
  int32_t changedItemCount = 0;
  double updateSize = 0;
  std::string updateUnit;  // not read
  int32_t m_downLoadCount = 0;
  bool isShowDown = true;
  bool fileChanged = false;
  XmlDictionary listOld;
  XmlDictionary listNew;
  std::vector<std::string> keyList;
  // The local list had to start again empty in this game: the check then takes what the bundle
  // store holds as installed.
  bool localListRestarted_ = false;
  // Entries of the local list that the server's list no longer has.
  std::vector<std::string> removed;
  // The release the server offers, as its check found it.
  hotfix::ReleaseVerdict release;
  // How the latest script start of this game ended (HotFixManager::LastScriptStart).
  ScriptStartResult lastStart;
  // What the content server offers besides the package list (empty without a patch list).
  hotfix::PatchList patches;
};
