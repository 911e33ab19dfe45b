// Every address the host fetches from the content server, derived from the content server base
// (ossPath, a build value) and the sub-channel (Main::SubChannel()), which is a folder name
// and goes into the addresses percent-encoded.
//
// The addresses are derived once, the first time any of them is read, and are never derived
// again: a later Main::SetSubChannel() does not move them, so every part of the update talks
// to the same content folder for the whole run. Reading them also fixes Main's static values
// (MainStatics), since the sub-channel is read from there. Main-thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace engine {
class Texture2D;
}

class GlobalDefine {
 public:
  enum class HotFixState : int32_t {
    CheckUpdate = 0,
    StartDownload = 1,
    StartLoading = 2,
    StartGame = 3,
    InitGame = 4,
  };
  // Status texts indexed by HotFixState, for the scripts and the progress screen.
  static constexpr std::array<std::string_view, 5> HotFixStateText = {
      "正在检查更新", "正在下载", "正在加载", "加载完成, 开始游戏", "游戏初始化"};
  static std::string_view TextOf(HotFixState state) {
    return HotFixStateText.at(static_cast<size_t>(state));
  }

  // Suffix of every downloaded bundle file and of bundle names in the resource manager.
  static constexpr std::string_view ABSuffix = ".ab";

  // The content server base address, ending in "/".
  static const std::string& ossPath();
  // ossPath + sub + "/" + sub: this sub-channel's content folder.
  static const std::string& _hotfixServerPath();
  // ossPath + "ServerPath/" + sub + ".txt": the server list.
  static const std::string& serverPath();
  // _hotfixServerPath + "/hotfix/hotfixBG.txt": the progress screen's background choice.
  static const std::string& hotfixBGPath();
  // _hotfixServerPath + "/hotfix/TipsLabel.txt": the progress screen's tips.
  static const std::string& cdnUrl();

  // Values the start-up replaces later (the chosen background, the expansion file).
  // Starts as _hotfixServerPath + "/hotfix/1.png".
  static std::string& hotfixBG();
  // No texture until the chosen background has been downloaded.
  static std::shared_ptr<engine::Texture2D>& hotfixBGTexture();
  // Empty until the expansion file's path is known.
  static std::string& obbPath();
  // When set, the update treats every listed file as changed.
  static bool& isDownObb();
};
