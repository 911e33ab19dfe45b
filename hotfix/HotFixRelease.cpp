// The release check of HotFixManager (HotFixManager.h): the release record and its signature
// are fetched with the three lists, and the release is accepted or refused (ReleaseCheck.h)
// before anything is compared with what is installed.
#include <filesystem>
#include <optional>

#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/io/Application.h"
#include "engine/io/LocalFile.h"
#include "engine/io/WebRequest.h"
#include "host/config/GlobalDefine.h"
#include "host/config/MainBase.h"
#include "hotfix/HotFixManager.h"
#include "hotfix/HotFixSettings.h"
#include "hotfix/PackageSignature.h"
#include "hotfix/PatchList.h"
#include "hotfix/ReleaseCheck.h"
#include "hotfix/ReleaseRecord.h"
#include "hotfix/ReleaseState.h"
#include "hotfix/StartupFetch.h"
#include "hotfix/UpdateTelemetry.h"
#include "hotfix/detail/HotFixShared.h"

namespace {

// Once per game (a retry of the update does not warn again).
struct UnsignedWarning {
  // Set by the first WarnIfUnsigned call whatever that call decides.
  bool given = false;
};

}  // namespace

// Sends the request and returns without waiting for the reply, so a caller can start several and
// await them afterwards. The time limit here covers the whole request, and the size cap is the one
// for lists.
std::shared_ptr<engine::WebRequest> HotFixManager::StartSmall(const std::string& url) {
  auto request = engine::WebRequest::Get(url);
  request->SetTimeout(hotfix::RequestTimeout());
  request->SetMaxBodyBytes(hotfix::ListMaxBytes());
  return request->Send();
}

// Awaits two requests that the caller has already made and fills `offer` with what they brought. A
// reply that means "absent" is no failure: the field stays empty and `ok` still becomes true,
// which leaves the judgement to CheckRelease. Any other failure offers a retry of the whole update
// and leaves `ok` false. `offer` and `ok` are plain pointers kept across the waits, so they must
// outlive the task.
engine::FrameTask HotFixManager::FetchReleaseRecord(std::shared_ptr<engine::WebRequest> record,
                                                    std::shared_ptr<engine::WebRequest> signature,
                                                    hotfix::ReleaseOffer* offer, bool* ok) {
  *ok = false;
  const std::shared_ptr<engine::WebRequest> requests[] = {record, signature};
  // Parallel to `requests`: the reply at index i goes into the field at index i, with the record
  // first because the loop may stop after it.
  std::optional<std::string>* into[] = {&offer->record, &offer->signature};
  for (int i = 0; i < 2; ++i) {
    const std::shared_ptr<engine::WebRequest>& request = requests[i];
    co_await request;
    if (request->GetResult() == engine::WebRequest::Result::Success) {
      *into[i] = request->Bytes();
    } else if (!hotfix::MeansAbsent(*request)) {
      const std::string why = request->Error().empty() ? "no reply" : request->Error();
      engine::Log::Warning("hot update: " + request->Url() + ": " + why);
      hotfix::UpdateTelemetry::Current().Fail(hotfix::CauseOf(*request), InstalledVersion());
      OfferRetry("获取更新信息失败（" + request->Url() + "），请检查网络后重试",
                 [this] { return HotFixStart(); });
      // `ok` is still false here, and the retry choice is already on the screen, so the caller
      // only has to stop.
      co_return;
    }
    if (!offer->record) break;  // no record, no signature of one
  }
  *ok = true;
}

// Needs AcceptRelease to have run, since that is what puts the release record into shared(). No
// outcome here fails the update: a list that is turned down or cannot be parsed is logged, and
// shared().patches keeps what it held.
void HotFixManager::UsePatchList(const std::string& bytes, const std::string& url) {
  // A release with a record vouches for its patch list too: one it does not describe, or that
  // is not what it describes, is not used (the bundles then come whole).
  const std::optional<hotfix::ReleaseRecord>& record = shared().release.record;
  if (record) {
    const hotfix::ReleaseFile* described = record->Find(hotfix::kPatchListName);
    // An empty text means the bytes match their description; anything else is the reason for the
    // log.
    const std::string why = described ? hotfix::FileMismatch(*described, bytes)
                                      : std::string("the release record does not list it");
    if (!why.empty()) {
      engine::Log::Warning("hot update: " + url + ": " + why +
                           "; every changed bundle is fetched whole");
      return;
    }
  }
  try {
    shared().patches = hotfix::PatchListFromText(bytes);
  } catch (const hotfix::PatchListError& e) {
    engine::Log::Warning("hot update: " + url + ": " + e.what() +
                         "; every changed bundle is fetched whole");
  }
}

// Returns true only for an accepted release. On false the next step is already arranged, either a
// retry choice or the start of the installed content, so the caller must not continue the update.
// The verdict stays in shared().release, where UsePatchList finds the record.
bool HotFixManager::AcceptRelease(hotfix::ReleaseOffer& offer) {
  const auto small = StagedSmallFiles();
  const std::string installed = InstalledVersion();
  std::string listVersion;
  // The order of StagedSmallFiles matters: entry 0 is read as the module list and entry 1 as the
  // bundle manifest. `first` is the staged path, `second` the target.
  if (engine::io::ReadLocalFile(newXmlPath(), offer.packageList) != 0 ||
      engine::io::ReadLocalFile(small[0].first, offer.moduleList) != 0 ||
      engine::io::ReadLocalFile(small[1].first, offer.bundleManifest) != 0) {
    OfferRetry("安装更新失败（无法读取刚获取的更新信息），请重试",
               [this] { return HotFixStart(); });
    return false;
  }
  try {
    // resVersion is shared by every read of a list, so it is emptied first; a version left by an
    // earlier read cannot then pass for this one's. If parsing throws, `listVersion` stays empty.
    LoadXmlTools::resVersion().clear();
    LoadXmlTools::ReadXmlInfo(offer.packageList, serverXmlPath());
    listVersion = LoadXmlTools::resVersion();
  } catch (const PackageListError&) {
    // The check of the lists says what is wrong with it, once the release has been looked at.
  }
  offer.publicKeyHex = hotfix::PackageListPublicKey();
  offer.platform = std::string(platformString);
  const hotfix::ReleaseState state = hotfix::ReleaseState::Load(
      hotfix::ReleaseState::PathIn(engine::Application::PersistentDataPath()));
  shared().release = hotfix::CheckRelease(offer, listVersion, installed, state);
  const hotfix::ReleaseVerdict& verdict = shared().release;
  hotfix::UpdateTelemetry::Current().Offered(verdict.version);
  // From here on the release is refused, which unlike a failed read offers no retry.
  if (verdict.Accepted()) return true;

  // Nothing of it may be installed later by mistake.
  std::error_code ec;
  std::filesystem::remove(newXmlPath(), ec);
  // With an error_code a failed removal does not throw, so the refusal still gets as far as
  // starting the installed content.
  for (const auto& [staged, target] : small) std::filesystem::remove(staged, ec);
  engine::Log::Error("hot update: refused the release " +
                     (verdict.version.empty() ? std::string("offered") : verdict.version) +
                     " of the content server: " + verdict.why +
                     "; nothing is installed, and the installed content (version " +
                     (installed.empty() ? std::string("unknown") : installed) + ") runs");
  hotfix::UpdateTelemetry::Current().Fail({hotfix::CauseName(verdict.cause)}, installed);
  Send("UpdateLabelProgress", std::string("更新内容未通过校验，继续使用当前版本"));
  // The scripts start from the installed content as if no update had been offered.
  if (engine::Alive(shared().main)) shared().main->StartTask(LoadStart());
  return false;
}

// Warns only when no key is set and the content server is not this machine. A malformed key makes
// PackageListPublicKey throw instead.
void HotFixManager::WarnIfUnsigned() {
  UnsignedWarning& warning = engine::GameSlot<UnsignedWarning>();
  if (warning.given) return;
  // Marked before the conditions are tested, so only the first call in a game looks at the key and
  // the server.
  warning.given = true;
  if (!hotfix::PackageListPublicKey().empty()) return;
  if (hotfix::IsLocalContentServer(GlobalDefine::_hotfixServerPath())) return;
  engine::Log::Warning(
      "hot update: the content is unsigned: no public key is set "
      "(hotfix.package_list_public_key) and the content server is not this machine, so "
      "whoever can change what it serves, or what reaches this device, changes the game's "
      "code; sign the content (keel pack --sign-key) and set the key");
}

// An empty result covers a local list that cannot be read as well as one that records no version;
// callers test for empty and word their logs accordingly.
std::string HotFixManager::InstalledVersion() {
  try {
    return LoadXmlTools::LocalVersion();
  } catch (const PackageListError&) {
    return "";
  }
}

// `why` completes the log sentence after the version number, as in "restored after the scripts of
// version ... failed". With no version known, the game's resource version is left as it was.
void HotFixManager::NoteInstalledVersion(const std::string& why) {
  const std::string version = InstalledVersion();
  if (version.empty()) {
    engine::Log::Info("hot update: the installed content records no version");
    return;
  }
  MainStatics::SetGameResVersion(version);
  engine::Log::Info("hot update: content version " + version + " " + why);
}
