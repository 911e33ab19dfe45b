/*
 * Opens zip archives from a path or from memory, checks their entries before handing the archive
 * out, and turns entry bytes into assets of the kind the file name asks for. OpenArchive fills
 * Archive::entries, and the index kept there is what Archive::Read takes to fetch the bytes under
 * the archive's lock. KindOf picks the asset type, then DecodeAnyThread makes the kinds that need
 * no main thread; DecodeMain tries it first and adds the rest. RunOnWorker queues jobs for a
 * single background thread, which runs them in the order posted.
 */
#include "engine/assets/detail/Archive.h"

#include <zip.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <set>
#include <thread>

#include "engine/assets/AssetBundleManifest.h"
#include "engine/assets/AudioClip.h"
#include "engine/assets/Font.h"
#include "engine/assets/Material.h"
#include "engine/assets/TextAsset.h"
#include "engine/assets/Texture2D.h"
#include "engine/core/Log.h"
#include "engine/core/Text.h"
#include "engine/scene/Prefab.h"

namespace engine::assets_detail {
namespace {

// No game asset comes near this; a bigger declared size is a damaged or hostile archive.
constexpr uint64_t kMaxEntrySize = 256ull << 20;
constexpr zip_int64_t kMaxEntries = 1 << 16;

std::string ZipErrorText(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

using engine::text::EndsWithIgnoreCase;

// Checks every entry of an open archive; fills `entries` or gives the reason for refusal.
bool CheckEntries(zip_t* z, std::vector<Archive::EntryInfo>& entries, std::string& error) {
  const zip_int64_t n = zip_get_num_entries(z, 0);
  if (n < 0 || n > kMaxEntries) {
    error = "too many entries";
    return false;
  }
  std::set<std::string> names;
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // A field of st means something only when its bit in st.valid is set, hence the mask tests
    // below.
    if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
        !(st.valid & ZIP_STAT_NAME)) {
      error = "entry " + std::to_string(i) + " cannot be read: " + zip_strerror(z);
      return false;
    }
    const std::string name = st.name;
    if (!name.empty() && name.back() == '/') {
      if ((st.valid & ZIP_STAT_SIZE) && st.size != 0) {
        error = "folder entry '" + name + "' has data";
        return false;
      }
      continue;  // a folder record; nothing to load
    }
    if (std::string why = CheckEntryName(name); !why.empty()) {
      error = "entry '" + name + "' is refused: " + why;
      return false;
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
      error = "entry '" + name + "' is encrypted";
      return false;
    }
    // The 0 asks whether this libzip build can decompress the method, not compress with it.
    if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0)) {
      error = "entry '" + name + "' uses an unsupported compression method";
      return false;
    }
    // An unknown size is refused like an oversized one, because Read allocates the declared size
    // up front.
    if (!(st.valid & ZIP_STAT_SIZE) || st.size > kMaxEntrySize) {
      error = "entry '" + name + "' is too large";
      return false;
    }
    if (!names.insert(name).second) {
      error = "entry '" + name + "' appears twice";
      return false;
    }
    Archive::EntryInfo info;
    info.name = name;
    // The position in the zip, not in entries: after a folder record at 0, the first file has
    // entries[0].index == 1.
    info.index = static_cast<uint64_t>(i);
    info.size = st.size;
    zip_uint32_t len = 0;
    // Raw skips libzip's character set conversion, and the explicit length keeps bytes that follow
    // a NUL.
    if (const char* c =
            zip_file_get_comment(z, static_cast<zip_uint64_t>(i), &len, ZIP_FL_ENC_RAW)) {
      info.comment.assign(c, len);
    }
    entries.push_back(std::move(info));
  }
  return true;
}

// Runs posted jobs one at a time, in order, on a thread that the first Post starts. lock_ guards
// the queue, stop_ and running_; it is released while a job runs, so a job may itself post
// another.
class Worker {
 public:
  // Drops jobs still queued, lets the running one finish, and waits for the thread. Members such
  // as lock_ must outlive the thread, hence the join.
  ~Worker() {
    {
      std::lock_guard hold(lock_);
      stop_ = true;
      jobs_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  int Pending() {
    std::lock_guard hold(lock_);
    return static_cast<int>(jobs_.size()) + running_;
  }
  void Post(std::function<void()> job) {
    {
      std::lock_guard hold(lock_);
      jobs_.push_back(std::move(job));
      // Started under the lock, so two first posts cannot start two threads; the new thread waits
      // in Run until Post lets go of the lock.
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    wake_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock hold(lock_);
    for (;;) {
      wake_.wait(hold, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      // Set before the lock is released, so Pending counts the job without a gap between leaving
      // the queue and finishing.
      running_ = 1;
      hold.unlock();
      job();
      job = nullptr;  // the job's captures die off the lock
      hold.lock();
      running_ = 0;
    }
  }
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  int running_ = 0;
  std::thread thread_;
};

Worker& TheWorker() {
  static Worker worker;
  return worker;
}

}  // namespace

Archive::~Archive() {
  // The destructor body runs before the memory member is freed, which matters because libzip reads
  // a memory archive from it.
  if (zip) zip_discard(zip);  // read-only: nothing to write back
}

bool Archive::Read(uint64_t index, std::string& out, std::string& error) {
  std::lock_guard hold(lock);
  out.clear();
  if (!zip) {
    error = "the bundle is closed";
    return false;
  }
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
      st.size > kMaxEntrySize) {
    error = zip_strerror(zip);
    return false;
  }
  zip_file_t* f = zip_fopen_index(zip, index, 0);
  if (!f) {
    error = zip_strerror(zip);
    return false;
  }
  out.resize(st.size);
  uint64_t got = 0;
  bool ok = true;
  // zip_fread may return less than asked, so it is repeated; 0 before the declared size means the
  // data ended early.
  while (got < st.size) {
    const zip_int64_t r = zip_fread(f, out.data() + got, st.size - got);
    if (r <= 0) {
      ok = false;
      error = r < 0 ? zip_file_strerror(f) : "entry data ends early";
      break;
    }
    got += static_cast<uint64_t>(r);
  }
  if (ok) {
    // Reading past the declared size makes libzip verify the checksum of the whole entry.
    char extra;
    // 0 is the expected end, 1 a byte too many, and a negative result a failure such as a checksum
    // mismatch.
    const zip_int64_t r = zip_fread(f, &extra, 1);
    if (r != 0) {
      ok = false;
      error = r < 0 ? zip_file_strerror(f) : "entry holds more data than declared";
    }
  }
  zip_fclose(f);
  if (!ok) out.clear();
  return ok;
}

std::shared_ptr<Archive> OpenArchive(const std::string* path, std::string memory,
                                     std::string& error) {
  // Opening makes libzip convert every entry's time to local time, which rewrites the C
  // library's time zone state on each call under a lock thread checkers cannot see. The
  // worker and the main thread both open archives: one open at a time keeps that visible.
  static std::mutex openLock;
  std::lock_guard serial(openLock);
  auto a = std::make_shared<Archive>();
  int code = 0;
  // An empty file is no archive, although libzip would read it as one without entries.
  std::error_code ec;
  // The overloads taking ec do not throw. A missing path is no regular file, so it goes on to
  // zip_open, which gives the reason.
  if (path ? std::filesystem::is_regular_file(*path, ec) &&
                 std::filesystem::file_size(*path, ec) == 0
           : memory.empty()) {
    error = "empty file";
    return nullptr;
  }
  if (path) {
    a->zip = zip_open(path->c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!a->zip) {
      error = ZipErrorText(code);
      return nullptr;
    }
  } else {
    // Moved before libzip sees it: the source keeps a pointer into a->memory, and the 0 below
    // tells it not to free those bytes.
    a->memory = std::move(memory);
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* src = zip_source_buffer_create(a->memory.data(), a->memory.size(), 0, &ze);
    if (!src) {
      error = zip_error_strerror(&ze);
      zip_error_fini(&ze);
      return nullptr;
    }
    a->zip = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &ze);
    if (!a->zip) {
      error = zip_error_strerror(&ze);
      // A successful open takes src over; after a failed one it is still ours to free.
      zip_source_free(src);
      zip_error_fini(&ze);
      return nullptr;
    }
    zip_error_fini(&ze);
  }
  // On refusal the last reference to the archive goes, and its destructor discards the zip.
  if (!CheckEntries(a->zip, a->entries, error)) return nullptr;
  return a;
}

std::string CheckEntryName(std::string_view name) {
  if (name.empty()) return "empty name";
  if (name.find('\0') != std::string_view::npos) return "NUL byte in the name";
  if (name.find('\\') != std::string_view::npos) return "backslash in the name";
  if (name.front() == '/') return "absolute path";
  if (name.size() >= 2 && name[1] == ':') return "absolute path";
  size_t start = 0;
  // The <= lets a trailing slash give an empty last component: for "a/" the second round starts at
  // 2, the length, and refuses it.
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view part = name.substr(start, slash - start);
    if (part == "..") return "'..' in the path";
    if (part.empty() || part == ".") return "empty or '.' path component";
    start = slash + 1;
  }
  return "";
}

TypeId KindOf(std::string_view fileName) {
  const std::string base = BaseName(fileName);
  if (Stem(base) == "AssetBundleManifest") return AssetBundleManifest::StaticType();
  if (EndsWithIgnoreCase(base, ".png") || EndsWithIgnoreCase(base, ".jpg") ||
      EndsWithIgnoreCase(base, ".jpeg")) {
    return Texture2D::StaticType();
  }
  if (EndsWithIgnoreCase(base, ".wav") || EndsWithIgnoreCase(base, ".ogg"))
    return AudioClip::StaticType();
  if (EndsWithIgnoreCase(base, ".mat")) return Material::StaticType();
  if (EndsWithIgnoreCase(base, ".prefab")) return Prefab::StaticType();
  if (EndsWithIgnoreCase(base, ".spriteatlas")) return SpriteAtlas::StaticType();
  if (EndsWithIgnoreCase(base, ".ttf") || EndsWithIgnoreCase(base, ".otf") ||
      EndsWithIgnoreCase(base, ".ttc") || EndsWithIgnoreCase(base, ".otc")) {
    return Font::StaticType();
  }
  return TextAsset::StaticType();
}

bool KindFits(TypeId kind, TypeId type) {
  if (!type || type == Object::StaticType()) return true;
  // Walks from kind to its bases, so a request for a base type accepts the kinds derived from it.
  for (TypeId t = kind; t; t = t->base) {
    if (t == type) return true;
  }
  return false;
}

std::string BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string Stem(std::string_view name) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  // A leading dot or a dot in a folder name is no extension: ".cfg" and "v1.2/readme" stay whole.
  if (dot == std::string_view::npos || dot == 0 ||
      (slash != std::string_view::npos && dot < slash)) {
    return std::string(name);
  }
  return std::string(name.substr(0, dot));
}

std::shared_ptr<Object> DecodeAnyThread(TypeId kind, const std::string& name,
                                        const std::string& bytes, std::string& failure) {
  // An empty failure with a null result tells the caller that the kind is not handled here;
  // DecodeMain relies on this.
  failure.clear();
  if (kind == Texture2D::StaticType()) return Texture2D::Decode(name, bytes, failure);
  if (kind == AudioClip::StaticType()) return AudioClip::Decode(name, bytes, failure);
  if (kind == Font::StaticType()) return Font::Decode(name, bytes, failure);
  if (kind == TextAsset::StaticType()) return std::make_shared<TextAsset>(name, bytes);
  return nullptr;
}

std::shared_ptr<Object> DecodeMain(TypeId kind, const std::string& name, const std::string& bytes,
                                   const SpriteAtlas::LocalTexture& local) {
  std::string failure;
  if (auto any = DecodeAnyThread(kind, name, bytes, failure)) return any;
  if (!failure.empty()) {
    Log::Error(failure);
    return nullptr;
  }
  if (kind == Material::StaticType()) return Material::FromText(name, bytes);
  if (kind == Prefab::StaticType()) return Prefab::FromText(name, bytes);
  if (kind == SpriteAtlas::StaticType()) return SpriteAtlas::FromText(name, bytes, local);
  if (kind == AssetBundleManifest::StaticType()) return AssetBundleManifest::FromText(name, bytes);
  return nullptr;
}

void RunOnWorker(std::function<void()> job) {
  TheWorker().Post(std::move(job));
}

int WorkerPending() {
  return TheWorker().Pending();
}

}  // namespace engine::assets_detail
