// Internals of the asset layer: the zip archive behind a bundle, asset kinds by entry name,
// decoding, and the one asset worker thread. Not for use outside engine/assets.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/assets/SpriteAtlas.h"
#include "engine/core/Object.h"

struct zip;

namespace engine::assets_detail {

// An open, checked archive. Reads are serialised by `lock` (libzip handles are not
// thread-safe); the worker and the main thread may both read.
struct Archive {
  struct EntryInfo {
    std::string name;
    std::string comment;
    uint64_t index = 0;
    uint64_t size = 0;
  };
  std::mutex lock;
  ::zip* zip = nullptr;
  std::string memory;  // the bytes of a memory archive, which libzip reads in place
  std::vector<EntryInfo> entries;

  ~Archive();
  // Any thread. False with a reason when the entry cannot be read whole (damaged data, bad
  // checksum, size over the limit).
  bool Read(uint64_t index, std::string& out, std::string& error);
};

// Any thread. Opens and checks a whole archive: from `path` when given, else from `memory`.
// Null with a reason naming what is wrong.
std::shared_ptr<Archive> OpenArchive(const std::string* path, std::string memory,
                                     std::string& error);

// Why an entry name is refused ("" when it is fine).
std::string CheckEntryName(std::string_view name);

// The asset kind of an entry or package file name.
TypeId KindOf(std::string_view fileName);
// Whether `kind` is `type` or derives from it; null / Object type accept everything.
bool KindFits(TypeId kind, TypeId type);
std::string BaseName(std::string_view path);
// The name without its last extension ("Main.prefab" -> "Main", "a.lua.bytes" -> "a.lua").
std::string Stem(std::string_view name);

// Any thread: decodes the kinds that need nothing of the main thread (textures, audio clips,
// text assets); null for the others, and on failure, with the line to log in `failure` (the
// worker belongs to no game: the game that asked logs it when its request completes).
std::shared_ptr<Object> DecodeAnyThread(TypeId kind, const std::string& name,
                                        const std::string& bytes, std::string& failure);
// Main thread: every kind. Null (logged) on failure.
std::shared_ptr<Object> DecodeMain(TypeId kind, const std::string& name, const std::string& bytes,
                                   const SpriteAtlas::LocalTexture& local);

// Runs `job` on the asset worker thread (started on first use, joined at exit).
void RunOnWorker(std::function<void()> job);
// Jobs posted and not yet finished.
int WorkerPending();

// The scene documents' asset resolver over open bundles and built-in resources; installed on
// first use of bundles or resources.
void EnsureResolver();

}  // namespace engine::assets_detail
