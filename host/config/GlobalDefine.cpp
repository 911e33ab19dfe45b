/*
 * Builds the content server addresses together in one constructor and keeps them in a slot held
 * per game, next to the values the start-up fills in later. The first accessor called creates that
 * slot, which reads the sub-channel through MainStatics and the base from the config setting.
 * Later calls only return references into the slot, so a write through a mutable accessor is seen
 * by every later reader in the same game.
 */
#include "host/config/GlobalDefine.h"
#include "engine/core/GameContext.h"

#include "engine/io/PercentEncoding.h"
#include "host/config/ConfigSettings.h"
#include "host/config/MainStatics.h"

namespace {

struct Derived {
  Derived() {
    // The base is an address already; the sub-channel is a folder name and goes in encoded.
    const std::string sub = engine::io::PercentEncodeSegment(MainStatics::SubChannel());
    ossPath = config::ConfigValue(config::kOssPathKey);
    // Nothing is put between the base and the folder, so the base must end in a slash. For
    // sub-channel s1 the result is the base followed by s1/s1. The four addresses built on this
    // one need it assigned first.
    _hotfixServerPath = ossPath + sub + "/" + sub;
    serverPath = ossPath + "ServerPath/" + sub + ".txt";
    hotfixBGPath = _hotfixServerPath + "/hotfix/hotfixBG.txt";
    cdnUrl = _hotfixServerPath + "/hotfix/TipsLabel.txt";
    hotfixBG = _hotfixServerPath + "/hotfix/1.png";
  }
  std::string ossPath;
  std::string _hotfixServerPath;
  std::string serverPath;
  std::string hotfixBGPath;
  std::string cdnUrl;
  std::string hotfixBG;
  std::shared_ptr<engine::Texture2D> hotfixBGTexture;
  std::string obbPath;
  bool isDownObb = false;
};

Derived& Get() {
  return engine::GameSlot<Derived>();
}

}  // namespace

const std::string& GlobalDefine::ossPath() {
  return Get().ossPath;
}
const std::string& GlobalDefine::_hotfixServerPath() {
  return Get()._hotfixServerPath;
}
const std::string& GlobalDefine::serverPath() {
  return Get().serverPath;
}
const std::string& GlobalDefine::hotfixBGPath() {
  return Get().hotfixBGPath;
}
const std::string& GlobalDefine::cdnUrl() {
  return Get().cdnUrl;
}
std::string& GlobalDefine::hotfixBG() {
  return Get().hotfixBG;
}
std::shared_ptr<engine::Texture2D>& GlobalDefine::hotfixBGTexture() {
  return Get().hotfixBGTexture;
}
std::string& GlobalDefine::obbPath() {
  return Get().obbPath;
}
bool& GlobalDefine::isDownObb() {
  return Get().isDownObb;
}
