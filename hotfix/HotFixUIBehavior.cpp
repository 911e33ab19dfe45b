/*
 * Drives the hot-update screen: its picture and tips, its progress readouts and its
 * accept-or-decline panel. Awake sends three web requests together, then LoadBackground and
 * LoadTips wait for them in turn, each falling back to an asset in the package. Later, named
 * messages reach the methods registered at the end. StartCheck sets the totals, UpdateCheck counts
 * files against them, and UpdateCheckBytes switches the display over to bytes through ShowBytes.
 * Both questions go through Ask, which installs the button handlers. Controls are tested with
 * Alive before use, so a scene may leave some of them out.
 */
#include "hotfix/HotFixUIBehavior.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <random>

#include "engine/assets/AssetBundle.h"
#include "engine/assets/Texture2D.h"
#include "engine/core/Log.h"
#include "engine/core/Text.h"
#include "engine/io/Application.h"
#include "engine/io/WebRequest.h"
#include "engine/scene/Fields.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/TypeRegistry.h"
#include "engine/ui/Button.h"
#include "engine/ui/RawImage.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "host/config/GlobalDefine.h"
#include "hotfix/HotFixManager.h"
#include "hotfix/HotFixSettings.h"
#include "hotfix/StartupFetch.h"
#include "hotfix/SwitchAccUIBehavior.h"
#include "hotfix/TransferRate.h"

namespace {

// The reply of a request the screen waits for (blocking), with the start-up's time limit;
// null when it did not succeed. Texts come within the list size cap, pictures without one.
std::shared_ptr<engine::WebRequest> Fetched(std::shared_ptr<engine::WebRequest> request) {
  // A request still running when the wait ends is aborted, and the result test below then decides
  // as for any other failure.
  if (!request->WaitBlocking(hotfix::RequestTimeout())) request->Abort();
  if (request->GetResult() != engine::WebRequest::Result::Success) {
    // Only a reply refused for its size is logged here; other failures just give null, and the
    // callers choose their fallback from that.
    if (hotfix::IsTooLarge(*request))
      engine::Log::Warning("hot update: " + request->Url() + ": " + request->Error());
    return nullptr;
  }
  return request;
}

// Starts the request without waiting, so several can run side by side before Fetched is called on
// each. A maxBytes of 0 means no size cap.
std::shared_ptr<engine::WebRequest> Send(const std::string& url, uint64_t maxBytes = 0) {
  auto request = engine::WebRequest::Get(url);
  request->SetTimeout(hotfix::RequestTimeout());
  request->SetMaxBodyBytes(maxBytes);
  return request->Send();
}

std::shared_ptr<engine::WebRequest> Fetch(const std::string& url, uint64_t maxBytes = 0) {
  return Fetched(Send(url, maxBytes));
}

std::string PackagedAsset(const std::string& relative) {
  return "jar:file://" + engine::Application::DataPath() + "!/assets/" + relative;
}

// Switches the whole scene object that owns the component, not the component alone; a control that
// is gone or has no owner is passed over.
void SetShown(const std::shared_ptr<engine::Component>& c, bool shown) {
  if (engine::Alive(c) && c->Owner()) c->GetSceneObject().SetActive(shown);
}

}  // namespace

std::string HotFixUIBehavior::Format2(double value) {
  std::string s = fmt::format("{:.2f}", value);
  // A tiny negative number rounds to "-0.00" (for example -0.001), and the sign would look odd on
  // the screen.
  if (s == "-0.00") s = "0.00";
  return s;
}

// A given name wins, and the count matters only when the name is "null". So "3|night" gives
// "night", "4|a|b" gives "a", and "3|null" gives random(3), a number from 1 to 3. A reply that
// contains "error" anywhere, or has no '|', gives "1".
std::string HotFixUIBehavior::PickTexture(const std::string& text,
                                          const std::function<int(int)>& random) {
  if (engine::text::ContainsIgnoreCase(text, "error")) return "1";
  const size_t bar = text.find('|');
  if (bar == std::string::npos) return "1";
  const std::string_view count = engine::text::Trim(std::string_view(text).substr(0, bar));
  std::string_view name = engine::text::Trim(std::string_view(text).substr(bar + 1));
  if (const size_t more = name.find('|'); more != std::string_view::npos)
    name = engine::text::Trim(name.substr(0, more));
  if (name != "null") return std::string(name);
  int n = 1;
  const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
  // The whole count must be a number: "5x|null" is treated as a count of 1 and gives "1", without
  // calling random.
  if (ec != std::errc() || end != count.data() + count.size()) n = 1;
  if (n <= 1) return "1";
  return std::to_string(random(n));
}

void HotFixUIBehavior::Awake() {
  SetShown(sliderProgress, true);
  const std::string folder = GlobalDefine::_hotfixServerPath();
  // The picture bundle can be requested before the choice is known, because the choice only
  // selects an asset inside it.
  choice_ = Send(GlobalDefine::hotfixBGPath(), hotfix::ListMaxBytes());
  pictures_ = Send(folder + "/hotfix/hotfixtexture.ab");
  tipsText_ = Send(GlobalDefine::cdnUrl(), hotfix::ListMaxBytes());
  LoadBackground();
  LoadTips();
}

void HotFixUIBehavior::Start() {
  if (engine::Alive(sliderProgress)) {
    sliderProgress->maxValue = 1;
    sliderProgress->SetValue(1);
  }
}

// Waits for the choice first, since it names the asset to take from the bundle. If the choice
// could not be fetched, textureIndex keeps the value it had, "1" unless the scene set another.
void HotFixUIBehavior::LoadBackground() {
  if (auto choice = Fetched(std::exchange(choice_, nullptr))) {
    // One pick per start: a fresh source each time, so that games on other threads share no
    // generator state.
    textureIndex = PickTexture(choice->Text(), [](int n) {
      std::random_device source;
      return std::uniform_int_distribution<int>(1, n)(source);
    });
  }
  const std::string asset = textureIndex + textureSuffix;
  // Returns false when the bytes are no bundle or the bundle lacks the asset, which sends the
  // caller on to the packaged bundle. A missing _bg still counts as success, as another bundle
  // would not help.
  auto apply = [this, &asset](const std::string& bytes) {
    auto bundle = engine::AssetBundle::LoadFromMemory(bytes);
    if (!bundle) return false;
    auto texture = bundle->LoadAsset<engine::Texture2D>(asset);
    bundle->Unload(false);
    if (!texture) return false;
    if (engine::Alive(_bg)) _bg->texture = texture;
    return true;
  };
  if (auto pictures = Fetched(std::exchange(pictures_, nullptr));
      pictures && apply(pictures->Bytes())) {
    return;
  }
  // The last resort: if this fails as well, _bg keeps the texture it already had.
  if (auto packaged = Fetch(PackagedAsset("hotfix/hotfixtexture.ab"))) apply(packaged->Bytes());
}

void HotFixUIBehavior::LoadTips() {
  // Cuts the text into lines, accepting both line endings and dropping empty lines: "a\r\n\nb"
  // gives "a" and "b". At the last line end is the text's size, so start moves past it and the
  // loop stops.
  auto split = [](const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) lines.push_back(std::move(line));
      start = end + 1;
    }
    return lines;
  };
  auto fetched = Fetched(std::exchange(tipsText_, nullptr));
  // A reply that contains "error" counts as a failed one and leads to the packaged tips. A
  // successful but empty reply does not: it leaves tips empty.
  if (fetched && !engine::text::ContainsIgnoreCase(fetched->Text(), "error")) {
    tips = split(fetched->Text());
  } else if (auto packaged = Fetch(PackagedAsset("hotfix/TipsLabel.txt"))) {
    tips = split(packaged->Text());
  } else {
    tips.clear();
  }
  if (!isShowTips) {
    StopUpdateTips();
  } else if (!tips.empty()) {
    InvokeRepeating(
        "ShowTips", [this] { ShowTips(); }, 2, 2);
    // Puts the first tip up at once instead of waiting for the repeating call.
    ShowTips();
  } else if (engine::Alive(tipsText)) {
    tipsText->text.clear();
  }
}

void HotFixUIBehavior::ShowTips() {
  if (tips.empty()) return;
  // Wraps round after the last tip: with three tips the index runs 0, 1, 2, and the 3 left by the
  // increment becomes 0 here. It also catches an index set from outside the range.
  if (tipsIndex < 0 || tipsIndex >= static_cast<int32_t>(tips.size())) tipsIndex = 0;
  if (engine::Alive(tipsText)) tipsText->text = "小贴士：" + tips[static_cast<size_t>(tipsIndex)];
  ++tipsIndex;
}

void HotFixUIBehavior::UpdateLabelProgress(const std::string& text) {
  if (engine::Alive(labelProgress)) labelProgress->text = text;
}

void HotFixUIBehavior::UpdateSliderProgress1(float value) {
  if (engine::Alive(sliderProgress)) sliderProgress->SetValue(value);
}

// Sets a new range and empties the bar, so that progress starts again from 0.
void HotFixUIBehavior::SetProgressMax(float max) {
  if (!engine::Alive(sliderProgress)) return;
  sliderProgress->maxValue = max;
  sliderProgress->SetValue(0);
}

// The value is a fraction: 0.25 shows "25.00%". The bar gets the same number unscaled, so it
// agrees with the text only while maxValue is 1.
void HotFixUIBehavior::SetProgressValue(float value) {
  if (engine::Alive(sliderProgress)) sliderProgress->SetValue(value);
  if (engine::Alive(percentText)) percentText->text = Format2(value * 100.0f) + "%";
}

// Takes "size;count", size in bytes: "2097152;8" means 8 files of 2 MB together. A part that is
// missing or is no number stays 0, because from_chars leaves its target untouched on failure.
void HotFixUIBehavior::StartCheck(const std::string& value) {
  const size_t semi = value.find(';');
  const std::string size = value.substr(0, semi);
  const std::string count = semi == std::string::npos ? "" : value.substr(semi + 1);
  double d = 0;
  std::from_chars(size.data(), size.data() + size.size(), d);
  int n = 0;
  std::from_chars(count.data(), count.data() + count.size(), n);
  dataSize = d;
  dataCount = n;
  SetProgressMax(static_cast<float>(dataCount));
  if (engine::Alive(percentText)) percentText->text = "0%";
  SetShown(percentText, true);
}

void HotFixUIBehavior::UpdateCheck(const engine::MessageArg& arg) {
  const int count = static_cast<int>(engine::MessageNumber(arg));
  if (byBytes_) {
    ShowBytes();  // the files are counted, the bytes are shown
    return;
  }
  // Bytes are estimated from the share of files done: with 2097152 bytes in 8 files, a count of 2
  // gives 25.00% and "0.50M/2.00M", whatever the sizes of those two files.
  const float r = static_cast<float>(count) / static_cast<float>(dataCount);
  if (engine::Alive(percentText)) percentText->text = Format2(r * 100.0f) + "%";
  if (engine::Alive(sliderProgress)) {
    sliderProgress->maxValue = static_cast<float>(dataCount);
    sliderProgress->SetValue(static_cast<float>(count));
  }
  if (engine::Alive(labelProgress)) {
    labelProgress->text = "正在下载更新   " + Format2(dataSize / 1024 * r / 1024) + "M/" +
                          Format2(dataSize / 1024 / 1024) + "M";
  }
}

void HotFixUIBehavior::UpdateCheckBytes(const std::string& value) {
  double parts[3] = {0, 0, 0};
  size_t at = 0;
  // Once the text runs out, at stays at its end and the remaining parts parse an empty range,
  // which leaves them 0. "100;400" thus gives 100 done, 400 in total and no rate.
  for (double& part : parts) {
    const size_t end = std::min(value.find(';', at), value.size());
    std::from_chars(value.data() + at, value.data() + end, part);
    at = std::min(end + 1, value.size());
  }
  byBytes_ = true;
  doneBytes_ = parts[0];
  dataSize = parts[1];
  bytesPerSecond_ = parts[2];
  ShowBytes();
}

void HotFixUIBehavior::ShowBytes() {
  // A total of 0 shows as complete, which also avoids dividing by it, and more bytes done than the
  // total still shows 100%.
  const double r = dataSize > 0 ? std::min(1.0, doneBytes_ / dataSize) : 1.0;
  if (engine::Alive(percentText)) percentText->text = Format2(r * 100.0) + "%";
  if (engine::Alive(sliderProgress)) {
    sliderProgress->maxValue = static_cast<float>(dataSize > 0 ? dataSize : 1);
    sliderProgress->SetValue(static_cast<float>(dataSize > 0 ? doneBytes_ : 1));
  }
  if (!engine::Alive(labelProgress)) return;
  std::string text = "正在下载更新   " + Format2(doneBytes_ / 1024 / 1024) + "M/" +
                     Format2(dataSize / 1024 / 1024) + "M";
  // Without a rate there is no time left to work out, so both are omitted. With 1048576 of 4194304
  // bytes done at 524288 a second, the line shows "1.00M/4.00M", "0.50M/s" and the text for 6
  // seconds.
  if (bytesPerSecond_ > 0) {
    text += "   " + Format2(bytesPerSecond_ / 1024 / 1024) + "M/s";
    const double left = std::max(0.0, dataSize - doneBytes_);
    text += "   剩余" + hotfix::TransferRate::TimeText(left / bytesPerSecond_);
  }
  labelProgress->text = text;
}

void HotFixUIBehavior::Ask(const std::string& text, std::function<void()> onSure, int quitCode) {
  // The exit code doubles as the kind of question: 0 for the download, nonzero for a retry.
  // IsRetryChoice relies on this, so a new caller must choose its code accordingly.
  retryChoice_ = quitCode != 0;
  // The handlers replace the ones of an earlier question: one press, one action.
  if (engine::Alive(sure)) {
    sure->onClick.RemoveAllListeners();
    sure->onClick.AddListener([this, onSure = std::move(onSure)] {
      // The panel is hidden before the action runs; the other way round, a question asked by the
      // action would be hidden at once.
      if (engine::Alive(downloadSure)) downloadSure->SetActive(false);
      onSure();
    });
  }
  if (engine::Alive(cancel)) {
    cancel->onClick.RemoveAllListeners();
    cancel->onClick.AddListener([this, quitCode] {
      if (engine::Alive(downloadSure)) downloadSure->SetActive(false);
      engine::Application::Quit(quitCode);
    });
  }
  if (engine::Alive(downloadText)) downloadText->text = text;
  if (engine::Alive(downloadSure)) downloadSure->SetActive(true);
}

void HotFixUIBehavior::ShowDownLoadSure(const std::string& str) {
  Ask(
      str,
      [this] {
        // The manager is looked up when the button is pressed, not when the question is shown; if
        // there is none then, accepting only closes the panel.
        if (HotFixManager* m = HotFixManager::Current()) StartTask(m->StartCheckFile());
      },
      0);
}

void HotFixUIBehavior::ShowRetry(const std::string& text, std::function<void()> onRetry) {
  Ask(text, std::move(onRetry), 1);
}

// Reads the panel's own state, so no separate flag has to be kept in step with the handlers that
// hide it.
bool HotFixUIBehavior::IsAsking() const {
  return engine::Alive(downloadSure) && downloadSure->ActiveInHierarchy();
}

// Hides the percentage, which StartCheck shows again; labelProgress is not touched.
void HotFixUIBehavior::HideLabel() {
  SetShown(percentText, false);
}

// Ends the repeating ShowTips and clears the label, but keeps the tips list and the index.
void HotFixUIBehavior::StopUpdateTips() {
  CancelInvoke();
  if (engine::Alive(tipsText)) tipsText->text.clear();
}

// The strings are the contract with scenes and message senders: renaming a member is harmless, but
// changing its string cuts off whoever uses the old one.
void RegisterHotFixTypes() {
  engine::TypeRegistry::Register<HotFixUIBehavior>("HotFixUIBehavior")
      .Field("sliderProgress", &HotFixUIBehavior::sliderProgress)
      .Field("labelProgress", &HotFixUIBehavior::labelProgress)
      .Field("_bg", &HotFixUIBehavior::_bg)
      .Field("percentText", &HotFixUIBehavior::percentText)
      .Field("downloadSure", &HotFixUIBehavior::downloadSure)
      .Field("downloadText", &HotFixUIBehavior::downloadText)
      .Field("sure", &HotFixUIBehavior::sure)
      .Field("cancel", &HotFixUIBehavior::cancel)
      .Field("tipsText", &HotFixUIBehavior::tipsText)
      .Field("isShowTips", &HotFixUIBehavior::isShowTips)
      .Field("textureIndex", &HotFixUIBehavior::textureIndex)
      .Field("textureSuffix", &HotFixUIBehavior::textureSuffix)
      .Message("UpdateLabelProgress", &HotFixUIBehavior::UpdateLabelProgress)
      .Message("UpdateSliderProgress1", &HotFixUIBehavior::UpdateSliderProgress1)
      .Message("SetProgressMax", &HotFixUIBehavior::SetProgressMax)
      .Message("SetProgressValue", &HotFixUIBehavior::SetProgressValue)
      .Message("StartCheck", &HotFixUIBehavior::StartCheck)
      .Message("UpdateCheck", &HotFixUIBehavior::UpdateCheck)
      .Message("UpdateCheckBytes", &HotFixUIBehavior::UpdateCheckBytes)
      .Message("ShowDownLoadSure", &HotFixUIBehavior::ShowDownLoadSure)
      .Message("HideLabel", &HotFixUIBehavior::HideLabel)
      .Message("StopUpdateTips", &HotFixUIBehavior::StopUpdateTips);
  RegisterSwitchAccTypes();
}
