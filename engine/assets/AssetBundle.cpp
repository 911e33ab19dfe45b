/*
 * Opens archives as asset bundles and turns their entries into live objects, directly or with a
 * worker's help. Every way of opening ends in Adopt, which indexes the entries and lists the
 * bundle for the game. Loads by name or path find an entry, and direct and worker loads meet in
 * Finish, which keeps one live object per entry. A worker only fills shared state and sets an
 * atomic flag; the main thread completes the work when the request's IsDone is polled. Unload
 * drops the archive and the indexes, after which loads give null.
 */
#include "engine/assets/AssetBundle.h"

#include <algorithm>
#include <condition_variable>

#include "engine/assets/Texture2D.h"
#include "engine/assets/detail/Archive.h"
#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/core/Text.h"
#include "engine/io/AppPackage.h"
#include "engine/io/Application.h"

namespace engine {

using assets_detail::Archive;

namespace {

// The game's bundles opened and not unloaded, in opening order, and how many it opened.
struct OpenedBundles {
  // Weak, so the list keeps no bundle alive. Dead entries are swept when a bundle opens or the
  // list is asked for.
  std::vector<std::weak_ptr<AssetBundle>> list;
  int64_t count = 0;
};

std::vector<std::weak_ptr<AssetBundle>>& OpenBundles() {
  KEEL_ASSERT_MAIN_THREAD();
  return GameSlot<OpenedBundles>().list;
}

// The passes go from strict to loose: the full entry name, its base name, its stem, then the stem
// of the base name. With folded, both sides are compared in lower case.
bool NameMatches(const std::string& entry, const std::string& name, int pass, bool folded) {
  std::string candidate;
  switch (pass) {
    case 0:
      candidate = entry;
      break;
    case 1:
      candidate = assets_detail::BaseName(entry);
      break;
    case 2:
      candidate = assets_detail::Stem(entry);
      break;
    default:
      candidate = assets_detail::Stem(assets_detail::BaseName(entry));
      break;
  }
  return folded ? text::ToLower(candidate) == text::ToLower(name) : candidate == name;
}

// Where a bundle file lies: a plain path (also "file://" + path), or an entry of an application
// package, "jar:file://PKG!/entry", which is what the streaming location of a zip package is.
struct Location {
  std::string file;  // plain file, when `package` is null
  std::shared_ptr<AppPackage> package;
  std::string entry;
  std::string error;
};

Location Locate(const std::string& path) {
  Location loc;
  constexpr std::string_view kJar = "jar:file://";
  constexpr std::string_view kFile = "file://";
  if (path.rfind(kJar, 0) != 0) {
    loc.file = path.rfind(kFile, 0) == 0 ? path.substr(kFile.size()) : path;
    return loc;
  }
  const size_t bang = path.find("!/", kJar.size());
  if (bang == std::string::npos) {
    loc.error = "no '!/' after the package path";
    return loc;
  }
  const std::string pkgPath = path.substr(kJar.size(), bang - kJar.size());
  loc.entry = path.substr(bang + 2);
  // When the path names the application's own package, the one already open is shared instead of
  // opening it a second time.
  if (Application::IsConfigured()) {
    auto current = Application::Package();
    if (current && current->Path() == pkgPath) loc.package = current;
  }
  if (!loc.package) loc.package = AppPackage::Open(pkgPath, &loc.error);
  return loc;
}

// Any thread: the archive at a located path.
std::shared_ptr<Archive> OpenLocated(const Location& loc, std::string& error) {
  // The error must be looked at before the package, because a null package otherwise means a plain
  // file.
  if (!loc.error.empty()) {
    error = loc.error;
    return nullptr;
  }
  if (!loc.package) return assets_detail::OpenArchive(&loc.file, {}, error);
  auto bytes = loc.package->Read(loc.entry, &error);
  if (!bytes) return nullptr;
  return assets_detail::OpenArchive(nullptr, std::move(*bytes), error);
}

}  // namespace

namespace assets_detail {

// One async asset load: the worker reads (and, for plain kinds, decodes); the main thread
// finishes the asset when the request is polled.
struct PendingAsset {
  std::weak_ptr<AssetBundle> bundle;
  int entry = -1;
  std::shared_ptr<Object> ready;  // known at request time (already loaded), main thread
  // Set when no worker job was queued, so the answer, even a null one, is known at once.
  bool immediate = false;
  // The worker owns the fields below until it sets this. The main thread may read them only after
  // seeing it true.
  std::atomic<bool> workerDone{false};
  std::string bytes;
  std::string error;
  std::shared_ptr<Object> decoded;
  std::string decodeFailure;  // the line to log, when the worker could not decode the asset
};

}  // namespace assets_detail

struct AssetBundleCreateRequest::State {
  std::atomic<bool> done{false};
  std::shared_ptr<Archive> archive;
  std::string error;
  std::string path;  // "" for memory
};

// Needs a non-null archive and the main thread. Names are indexed under lower-case keys, so
// lookups fold the requested name the same way.
std::shared_ptr<AssetBundle> AssetBundle::Adopt(std::shared_ptr<Archive> archive,
                                                std::string sourcePath) {
  assets_detail::EnsureResolver();
  std::shared_ptr<AssetBundle> b(new AssetBundle());
  b->archive_ = std::move(archive);
  b->sourcePath_ = std::move(sourcePath);
  b->SetName(b->sourcePath_.empty() ? std::string("memory bundle")
                                    : assets_detail::BaseName(b->sourcePath_));
  for (auto& info : b->archive_->entries) {
    Entry e;
    e.name = info.name;
    e.assetPath = info.comment;
    e.kind = assets_detail::KindOf(info.name);
    e.index = info.index;
    // This is the place the entry will take in entries_ when it is pushed at the end of the loop.
    // It is not e.index, which is the archive's own number and is used for reading.
    const int index = static_cast<int>(b->entries_.size());
    const std::string base = assets_detail::BaseName(e.name);
    std::vector<std::string> keys = {e.name, base, assets_detail::Stem(e.name),
                                     assets_detail::Stem(base)};
    for (auto& k : keys) k = text::ToLower(k);
    // Several forms of a name can come out equal, and unique removes only neighbours, so the keys
    // are sorted first. Otherwise an entry could be listed twice under one key.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (const auto& k : keys) b->byName_[k].push_back(index);
    if (!e.assetPath.empty()) {
      // emplace keeps the first entry when two asset paths differ only in case.
      b->byAssetPath_.emplace(text::ToLower(e.assetPath), static_cast<int>(b->entries_.size()));
    }
    b->entries_.push_back(std::move(e));
  }
  // Counts openings and is not lowered by Unload, unlike the list below.
  ++GameSlot<OpenedBundles>().count;
  auto& open = OpenBundles();
  std::erase_if(open, [](const std::weak_ptr<AssetBundle>& w) { return !Alive(w); });
  open.push_back(b);
  return b;
}

std::shared_ptr<AssetBundle> AssetBundle::LoadFromFile(const std::string& path) {
  std::string error;
  auto archive = OpenLocated(Locate(path), error);
  if (!archive) {
    Log::Error("AssetBundle '" + path + "' cannot be opened: " + error);
    return nullptr;
  }
  return Adopt(std::move(archive), path);
}

std::shared_ptr<AssetBundle> AssetBundle::LoadFromMemory(std::string bytes) {
  std::string error;
  auto archive = assets_detail::OpenArchive(nullptr, std::move(bytes), error);
  if (!archive) {
    Log::Error("AssetBundle from memory cannot be opened: " + error);
    return nullptr;
  }
  return Adopt(std::move(archive), "");
}

// Shared by both async openings. The job holds the state through a shared pointer, so it can
// finish even if the caller has dropped the request.
static std::shared_ptr<AssetBundleCreateRequest> StartOpen(std::string path, std::string bytes,
                                                           bool fromFile) {
  auto state = std::make_shared<AssetBundleCreateRequest::State>();
  state->path = fromFile ? path : std::string();
  Location loc;
  if (fromFile) loc = Locate(path);  // the package lookup belongs to the main thread
  assets_detail::RunOnWorker([state, loc = std::move(loc), bytes = std::move(bytes),
                              fromFile]() mutable {
    state->archive = fromFile ? OpenLocated(loc, state->error)
                              : assets_detail::OpenArchive(nullptr, std::move(bytes), state->error);
    // The release store comes last, so whoever sees true through the acquire load also sees the
    // finished archive and error.
    state->done.store(true, std::memory_order_release);
  });
  return std::make_shared<AssetBundleCreateRequest>(state);
}

std::shared_ptr<AssetBundleCreateRequest> AssetBundle::LoadFromFileAsync(const std::string& path) {
  return StartOpen(path, {}, true);
}

std::shared_ptr<AssetBundleCreateRequest> AssetBundle::LoadFromMemoryAsync(std::string bytes) {
  return StartOpen({}, std::move(bytes), false);
}

// Polling does the final work: the first call after the worker is done makes the bundle or logs
// the error, and later calls return at the top. A request that is not polled therefore never opens
// its bundle.
bool AssetBundleCreateRequest::IsDone() const {
  if (finished_) return true;
  if (!state_->done.load(std::memory_order_acquire)) return false;
  finished_ = true;
  if (state_->archive) {
    // Done here and not on the worker, since Adopt changes the main-thread list of open bundles.
    bundle_ = AssetBundle::Adopt(std::move(state_->archive), state_->path);
  } else {
    Log::Error("AssetBundle " +
               (state_->path.empty() ? std::string("from memory") : "'" + state_->path + "'") +
               " cannot be opened: " + state_->error);
  }
  return true;
}

std::shared_ptr<AssetBundle> AssetBundleCreateRequest::assetBundle() const {
  return IsDone() ? bundle_ : nullptr;
}

std::vector<std::shared_ptr<AssetBundle>> AssetBundle::GetAllLoadedAssetBundles() {
  std::vector<std::shared_ptr<AssetBundle>> out;
  auto& open = OpenBundles();
  std::erase_if(open, [](const std::weak_ptr<AssetBundle>& w) { return !Alive(w); });
  for (auto& w : open) out.push_back(w.lock());
  return out;
}

int64_t AssetBundle::OpenCount() {
  return GameSlot<OpenedBundles>().count;
}

int AssetBundle::PendingOperations() {
  return assets_detail::WorkerPending();
}

struct AssetBundle::WorkerHold::Gate {
  std::mutex lock;
  std::condition_variable opened;
  bool open = false;
};

// Queues a job that blocks until this object is destroyed. The gate is shared with the job,
// because the job may still be waking up when the hold itself is gone.
AssetBundle::WorkerHold::WorkerHold() : gate_(std::make_shared<Gate>()) {
  assets_detail::RunOnWorker([gate = gate_] {
    std::unique_lock hold(gate->lock);
    // The predicate covers a gate opened before the job even started, and wakeups without a cause.
    gate->opened.wait(hold, [&gate] { return gate->open; });
  });
}

AssetBundle::WorkerHold::~WorkerHold() {
  {
    // The flag changes under the lock so that the signal cannot fall between the job's check and
    // its wait.
    std::lock_guard hold(gate_->lock);
    gate_->open = true;
  }
  gate_->opened.notify_all();
}

AssetBundle::~AssetBundle() = default;

// The index yields the candidates without regard to case, and the loops rank them. Entries of an
// unfitting kind are passed over, so one name can serve assets of different types. Returns -1 when
// nothing fits.
int AssetBundle::FindEntry(const std::string& name, TypeId type) const {
  auto it = byName_.find(text::ToLower(name));
  if (it == byName_.end()) return -1;
  const std::vector<int>& candidates = it->second;
  // All four forms are tried in exact case before case is ignored, and ties go to the earlier
  // entry. With entries "Icon" and "icon", asking for "icon" gives the second, while "ICON"
  // matches neither exactly and gives the first.
  for (bool folded : {false, true}) {
    for (int pass = 0; pass < 4; ++pass) {
      for (int i : candidates) {
        const Entry& e = entries_[static_cast<size_t>(i)];
        if (assets_detail::KindFits(e.kind, type) && NameMatches(e.name, name, pass, folded)) {
          return i;
        }
      }
    }
  }
  return -1;
}

// The common end of direct and async loads, taking either an object the worker decoded or the raw
// bytes to decode here. The entry index must be valid.
std::shared_ptr<Object> AssetBundle::Finish(int entry, std::shared_ptr<Object> decoded,
                                            const std::string* bytes, const std::string& error) {
  Entry& e = entries_[static_cast<size_t>(entry)];
  if (Alive(e.loaded)) return e.loaded;  // a load that finished first wins: one object per entry
  if (!error.empty()) {
    Log::Error("Asset '" + e.name + "' of bundle '" + Name() + "' cannot be read: " + error);
    return nullptr;
  }
  if (!decoded && bytes) {
    // The callback gets a weak pointer, so it does not keep the bundle alive if the decoder holds
    // on to it.
    std::weak_ptr<AssetBundle> self = std::static_pointer_cast<AssetBundle>(shared_from_this());
    decoded = assets_detail::DecodeMain(
        e.kind, assets_detail::Stem(assets_detail::BaseName(e.name)), *bytes,
        [self](const std::string& local) -> std::shared_ptr<Texture2D> {
          auto b = self.lock();
          // Textures that an asset refers to come from the same bundle through LoadAsset, so they
          // share the object other callers get.
          return Alive(b) ? b->LoadAsset<Texture2D>(local) : nullptr;
        });
  }
  // A failure is not remembered, so the next load of this entry reads and decodes it again.
  if (!decoded) return nullptr;
  e.loaded = std::move(decoded);
  return e.loaded;
}

std::shared_ptr<Object> AssetBundle::LoadEntry(int entry) {
  Entry& e = entries_[static_cast<size_t>(entry)];
  if (Alive(e.loaded)) return e.loaded;
  std::string bytes, error;
  // The result is not tested here, because Finish goes by the error text.
  archive_->Read(e.index, bytes, error);
  return Finish(entry, nullptr, &bytes, error);
}

std::shared_ptr<Object> AssetBundle::LoadAsset(const std::string& name, TypeId type) {
  if (unloaded_ || !IsAlive()) {
    Log::Error("LoadAsset '" + name + "' from an unloaded AssetBundle '" + Name() + "'");
    return nullptr;
  }
  const int entry = FindEntry(name, type);
  // A name that is not found gives null without a log line, unlike a load from an unloaded bundle.
  if (entry < 0) return nullptr;
  return LoadEntry(entry);
}

std::shared_ptr<AssetBundleRequest> AssetBundle::LoadAssetAsync(const std::string& name,
                                                                TypeId type) {
  auto p = std::make_shared<assets_detail::PendingAsset>();
  // Held weakly, so a waiting request does not keep the bundle alive.
  p->bundle = std::static_pointer_cast<AssetBundle>(shared_from_this());
  const int entry = unloaded_ || !IsAlive() ? -1 : FindEntry(name, type);
  if (entry < 0) {
    if (unloaded_ || !IsAlive()) {
      Log::Error("LoadAssetAsync '" + name + "' from an unloaded AssetBundle '" + Name() + "'");
    }
    // The caller still gets a request, which is done at its first poll with a null asset, so no
    // null check on the request is needed.
    p->immediate = true;
    return std::make_shared<AssetBundleRequest>(p);
  }
  p->entry = entry;
  Entry& e = entries_[static_cast<size_t>(entry)];
  if (Alive(e.loaded)) {
    p->immediate = true;
    p->ready = e.loaded;
    return std::make_shared<AssetBundleRequest>(p);
  }
  const TypeId kind = e.kind;
  const std::string assetName = assets_detail::Stem(assets_detail::BaseName(e.name));
  // The job gets copies and its own archive handle and touches no member of the bundle, so the
  // bundle can be unloaded meanwhile.
  assets_detail::RunOnWorker([p, archive = archive_, index = e.index, kind, assetName] {
    if (archive->Read(index, p->bytes, p->error)) {
      p->decoded = assets_detail::DecodeAnyThread(kind, assetName, p->bytes, p->decodeFailure);
      // The bytes are kept only when the worker neither decoded the asset nor recorded a failure.
      // Finish then decodes them on the main thread.
      if (p->decoded || !p->decodeFailure.empty()) p->bytes.clear();
    }
    p->workerDone.store(true, std::memory_order_release);
  });
  return std::make_shared<AssetBundleRequest>(p);
}

// Completes the load on the first poll after the worker is done; finished_ is set first so that
// the result is settled once. Done does not mean success, as the asset may be null.
bool AssetBundleRequest::IsDone() const {
  if (finished_) return true;
  auto& p = *pending_;
  if (p.immediate) {
    finished_ = true;
    asset_ = p.ready;
    return true;
  }
  if (!p.workerDone.load(std::memory_order_acquire)) return false;
  finished_ = true;
  auto bundle = p.bundle.lock();
  if (!p.decodeFailure.empty()) {
    Log::Error(p.decodeFailure);
    return true;
  }
  if (!Alive(bundle) || bundle->unloaded_) return true;  // unloaded while the read ran
  asset_ = bundle->Finish(p.entry, std::move(p.decoded), &p.bytes, p.error);
  p.bytes.clear();
  return true;
}

std::shared_ptr<Object> AssetBundleRequest::asset() const {
  if (!IsDone()) return nullptr;
  // Tested at each call, because the object may be destroyed after the load, for instance by
  // Unload(true).
  return Alive(asset_) ? asset_ : nullptr;
}

std::vector<std::shared_ptr<Object>> AssetBundle::LoadAllAssets(TypeId type) {
  std::vector<std::shared_ptr<Object>> out;
  if (unloaded_ || !IsAlive()) return out;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!assets_detail::KindFits(entries_[i].kind, type)) continue;
    // Entries that fail to load are left out, so the list can be shorter than the number of
    // fitting entries.
    if (auto o = LoadEntry(static_cast<int>(i))) out.push_back(std::move(o));
  }
  return out;
}

bool AssetBundle::Contains(const std::string& name) const {
  return !unloaded_ && FindEntry(name, nullptr) >= 0;
}

std::vector<std::string> AssetBundle::GetAllAssetNames() const {
  std::vector<std::string> out;
  for (auto& e : entries_) out.push_back(e.name);
  return out;
}

// The flag is set first, so a second call, also one through Destroy, does nothing. entries_ is
// kept, and the asset names can still be listed afterwards.
void AssetBundle::Unload(bool unloadAllLoadedObjects) {
  if (unloaded_) return;
  unloaded_ = true;
  archive_.reset();  // a read still running on the worker keeps its own handle
  for (auto& e : entries_) {
    // Without the argument only the bundle's own reference is dropped, and an asset lives on while
    // someone else holds it.
    if (unloadAllLoadedObjects && e.loaded) e.loaded->Destroy();
    e.loaded.reset();
  }
  byAssetPath_.clear();
  byName_.clear();
  Kill();
}

void AssetBundle::Destroy() {
  Unload(true);
}

// Looks up the recorded asset path in full, ignoring case but without the looser name forms. A
// kind that does not fit the type gives null, with no search for another entry.
std::shared_ptr<Object> AssetBundle::LoadAssetByPath(const std::string& assetPath, TypeId type) {
  if (unloaded_) return nullptr;
  auto it = byAssetPath_.find(text::ToLower(assetPath));
  if (it == byAssetPath_.end()) return nullptr;
  if (!assets_detail::KindFits(entries_[static_cast<size_t>(it->second)].kind, type))
    return nullptr;
  return LoadEntry(it->second);
}

std::string AssetBundle::PathOfLoaded(const Object& asset) const {
  for (auto& e : entries_) {
    // Compares identity, not names. After Unload the references are gone, so the result is then
    // empty, as it is for an entry without a recorded path.
    if (e.loaded.get() == &asset) return e.assetPath;
  }
  return "";
}

}  // namespace engine
