// The update progress screen: the component on "HotFixCanvas/HotFixUI". It fetches its
// background picture and its tips itself when it is created; everything else it shows arrives
// as named messages from the update and the script start-up (one operation per message name).
//
// Requests at creation block the main thread, each within the setting hotfix.request_timeout_s;
// the two texts (background choice, tips) are also held to hotfix.list_max_kb, and a text
// refused for its size counts as one that could not be fetched. The three are sent at once
// (none depends on another), so creation waits for the slowest, not for their sum.
//
// The download is shown in bytes once the update reports them: "正在下载更新   {0}M/{1}M"
// followed by the rate and the time left at it.
// Besides the update's question, the same panel offers a choice after a failure (a list that
// cannot be fetched, a file that failed, too little space): accept runs the given action, and
// decline quits the application.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/scene/Component.h"
#include "engine/scene/Messages.h"

namespace engine {
class Button;
class RawImage;
class SceneObject;
class Slider;
class Text;
class WebRequest;
}  // namespace engine

class HotFixUIBehavior : public engine::Component {
  KEEL_OBJECT(HotFixUIBehavior, engine::Component)

 public:
  // Controls, wired up in the scene.
  std::shared_ptr<engine::Slider> sliderProgress;
  std::shared_ptr<engine::Text> labelProgress;
  std::shared_ptr<engine::RawImage> _bg;
  std::shared_ptr<engine::Text> percentText;
  std::shared_ptr<engine::SceneObject> downloadSure;
  std::shared_ptr<engine::Text> downloadText;
  std::shared_ptr<engine::Button> sure;
  std::shared_ptr<engine::Button> cancel;
  std::shared_ptr<engine::Text> tipsText;

  std::vector<std::string> tips;
  int32_t tipsIndex = 0;
  int32_t dataCount = 0;
  double dataSize = 0;
  bool isShowTips = true;
  std::string textureIndex = "1";
  std::string textureSuffix = ".png";

  void Awake() override;
  void Start() override;

  // Message operations.
  void UpdateLabelProgress(const std::string& text);
  void UpdateSliderProgress1(float value);
  void SetProgressMax(float max);
  void SetProgressValue(float value);
  void StartCheck(const std::string& value);
  void UpdateCheck(const engine::MessageArg& count);
  // "done;total;bytesPerSecond": the download counted in bytes (staged ones counted as done).
  // From the first of these on, the bar, the percentage and the status line follow the bytes,
  // with the rate and the time left; UpdateCheck then only counts the files.
  void UpdateCheckBytes(const std::string& value);
  void ShowDownLoadSure(const std::string& str);
  void HideLabel();
  void StopUpdateTips();

  // The failure choice: `text` on the panel; accept hides it and runs `onRetry`, decline quits
  // with exit code 1 (the update did not happen).
  void ShowRetry(const std::string& text, std::function<void()> onRetry);
  bool IsAsking() const;
  // Whether what is asked is a failure's retry choice (not the download question).
  bool IsRetryChoice() const { return IsAsking() && retryChoice_; }

  // "#0.00"
  static std::string Format2(double value);
  // A picture name from the background choice text ("count|name"); "1" when it says nothing
  // usable. `random(n)` gives a whole number from 1 to n.
  static std::string PickTexture(const std::string& text, const std::function<int(int)>& random);

 private:
  void LoadBackground();
  void LoadTips();
  void ShowTips();
  void Ask(const std::string& text, std::function<void()> onSure, int quitCode);

  void ShowBytes();

  bool retryChoice_ = false;
  // The creation's requests, sent together and waited for in turn.
  std::shared_ptr<engine::WebRequest> choice_, pictures_, tipsText_;
  bool byBytes_ = false;
  double doneBytes_ = 0;
  double bytesPerSecond_ = 0;
};

// The screens of the hot update and of the account switch, for scenes.
void RegisterHotFixTypes();
