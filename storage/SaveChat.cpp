/*
 * Keeps chat texts as whole files under SavePath and reads them back as UTF-8. A write builds its
 * path, passes through CreateFile so that the folder and file exist, then replaces the content
 * atomically. A read goes through ReadIfPresent and ReadWhole to DecodeText, which picks a decoder
 * by byte-order mark. Failures of the file system end in Fail, which throws. The emoji table takes
 * another route: a coroutine waits for a web request and stores its text in emojiText without
 * passing it through DecodeText.
 */
#include "storage/SaveChat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/io/Application.h"
#include "engine/io/AtomicFile.h"
#include "engine/io/LocalFile.h"
#include "engine/io/WebRequest.h"

namespace storage {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, int err) {
  throw engine::IoError(what + " " + path + ": " + std::strerror(err));
}

// Expects a scalar value that the caller has already checked, since surrogates and values above
// 0x10FFFF would be encoded like any other number.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr uint32_t kReplacement = 0xFFFD;

// Surrogates D800 to DFFF are excluded because they have meaning only as UTF-16 halves.
bool ValidScalar(uint32_t cp) {
  return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

// Valid UTF-8 is copied as it is; each malformed sequence becomes one U+FFFD.
std::string FromUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    int len = 0;
    // min is the smallest value that needs this length, which rejects overlong forms: C0 80
    // decodes to 0, below 0x80, and becomes one U+FFFD.
    uint32_t cp = 0, min = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    }
    // k counts the bytes consumed, starting with the lead. E2 82 AC gives 2, 0x82, then 0x20AC
    // with k at 3. In E2 82 41 the loop stops at k = 2, so one U+FFFD is written and 41 is then
    // read as "A". A stray continuation byte leaves len at 0 and k at 1, so the outer loop still
    // advances.
    int k = 1;
    if (len) {
      for (; k < len && i + k < n && (p[i + k] & 0xC0) == 0x80; ++k)
        cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (len && k == len && cp >= min && ValidScalar(cp)) {
      out.append(in.substr(i, static_cast<size_t>(len)));
      i += static_cast<size_t>(len);
    } else {
      AppendUtf8(out, kReplacement);
      i += static_cast<size_t>(k);  // the lead byte and the continuation bytes that followed it
    }
  }
  return out;
}

std::string FromUtf16(std::string_view in, bool bigEndian) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const size_t units = in.size() / 2;
  auto unit = [&](size_t i) -> uint32_t {
    return bigEndian ? (p[2 * i] << 8 | p[2 * i + 1]) : (p[2 * i + 1] << 8 | p[2 * i]);
  };
  for (size_t i = 0; i < units; ++i) {
    const uint32_t u = unit(i);
    // A high surrogate joins the next unit only if that is a low one: D83D DE00 gives 0x10000 +
    // 0xF400 + 0x200 = 0x1F600. Otherwise it becomes U+FFFD alone and the next unit is decoded on
    // its own.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const uint32_t lo = unit(i + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
  }
  // An odd last byte can't form a unit, but it still leaves a U+FFFD so that a cut file shows.
  if (in.size() % 2) AppendUtf8(out, kReplacement);
  return out;
}

std::string FromUtf32(std::string_view in, bool bigEndian) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  for (size_t i = 0; i + 4 <= in.size(); i += 4) {
    // The top byte is widened to uint32_t first, because shifting a promoted int of 0x80 or more
    // by 24 would run into the sign bit.
    const uint32_t cp = bigEndian
                            ? (uint32_t(p[i]) << 24 | p[i + 1] << 16 | p[i + 2] << 8 | p[i + 3])
                            : (uint32_t(p[i + 3]) << 24 | p[i + 2] << 16 | p[i + 1] << 8 | p[i]);
    AppendUtf8(out, ValidScalar(cp) ? cp : kReplacement);
  }
  if (in.size() % 4) AppendUtf8(out, kReplacement);
  return out;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// Whether a regular file (or anything but a folder) is at `path`; errors other than "absent"
// are the caller's to see.
bool FileExists(const std::string& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) Fail("cannot inspect", path, ec.value());
  // A folder counts as no file here, so CreateFile goes on to open() and fails there with the
  // reason, while DeleteTxt leaves the folder alone.
  return fs::exists(st) && !fs::is_directory(st);
}

std::string ReadWhole(const std::string& path) {
  std::string bytes;
  if (const int err = engine::io::ReadLocalFile(path, bytes)) Fail("cannot read", path, err);
  return DecodeText(bytes);
}

// Only absence gives "". An entry that exists but can't be read raises through ReadWhole, so a
// script can't mistake a failed read for an empty history.
std::string ReadIfPresent(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    if (ec && ec != std::errc::no_such_file_or_directory) Fail("cannot inspect", path, ec.value());
    return "";
  }
  return ReadWhole(path);
}

// Lives in the task's frame: a store held by std::shared_ptr stays alive while it waits.
engine::FrameTask LoadEmoji([[maybe_unused]] std::shared_ptr<SaveChat> keep, SaveChat* self) {
  const std::string address = SaveChat::EmojiAddress();
  auto request = engine::WebRequest::Get(address)->Send();
  co_await request;
  if (!request->IsDone() || !request->Error().empty()) {
    engine::Log::Error(address + "下载失败");
    co_return;
  }
  engine::Log::Info("Emoji Text Load Finish..........");
  self->emojiText = request->Text();
}

}  // namespace

std::string DecodeText(const std::string& bytes) {
  const std::string_view b(bytes);
  if (StartsWith(b, "\xEF\xBB\xBF")) return FromUtf8(b.substr(3));
  // The UTF-32 mark FF FE 00 00 begins with the UTF-16 mark FF FE, so it must be tested first. The
  // explicit length 4 keeps the zero bytes, at which a plain literal would end.
  if (StartsWith(b, std::string_view("\xFF\xFE\x00\x00", 4))) return FromUtf32(b.substr(4), false);
  if (StartsWith(b, std::string_view("\x00\x00\xFE\xFF", 4))) return FromUtf32(b.substr(4), true);
  if (StartsWith(b, "\xFF\xFE")) return FromUtf16(b.substr(2), false);
  if (StartsWith(b, "\xFE\xFF")) return FromUtf16(b.substr(2), true);
  return FromUtf8(b);
}

// The data path is taken once, here; a later change of it doesn't move an existing store.
SaveChat::SaveChat() : SavePath(engine::Application::PersistentDataPath() + "/") {}

namespace {
// Holding the store by shared_ptr is what lets LoadTxt obtain an owning pointer from
// weak_from_this.
struct ChatStore {
  std::shared_ptr<SaveChat> instance = std::make_shared<SaveChat>();
};
}  // namespace

const std::shared_ptr<SaveChat>& SaveChat::Instance() {
  KEEL_ASSERT_MAIN_THREAD();
  return engine::GameSlot<ChatStore>().instance;
}

std::string SaveChat::GetOtherPath() const {
  return SavePath + FileName + FileType;
}

std::string SaveChat::GetKeysPath() const {
  return SavePath + KeysName + FileType;
}

std::string SaveChat::RolePath(int32_t roleid) const {
  return SavePath + FileName + std::to_string(roleid) + FileType;
}

void SaveChat::CreateFile(const std::string& path) const {
  std::error_code ec;
  // With an empty SavePath the file names are relative to the working directory, and there is no
  // folder to create.
  if (!SavePath.empty()) {
    fs::create_directories(SavePath, ec);
    if (ec) Fail("cannot create the folder", SavePath, ec.value());
  }
  if (FileExists(path)) return;
  // Without O_TRUNC, a file that appears after the check above keeps its content.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot create", path, errno);
  ::close(fd);
}

void SaveChat::WriteKeysTxt(const std::string& str) const {
  const std::string path = GetKeysPath();
  CreateFile(path);
  // The "\n" is added even to an empty text, so writing "" reads back as "\n", unlike the "" of an
  // absent file. Writing back a text just read adds a second "\n".
  engine::io::WriteFileAtomically(path, str + "\n");
}

void SaveChat::WriteTxt(int32_t roleid, const std::string& str) const {
  const std::string path = RolePath(roleid);
  CreateFile(path);
  engine::io::WriteFileAtomically(path, str + "\n");
}

std::string SaveChat::ReadTxt(int32_t roleid) const {
  return ReadIfPresent(RolePath(roleid));
}

std::string SaveChat::ReadKeysTxt() const {
  return ReadIfPresent(GetKeysPath());
}

void SaveChat::DeleteTxt(int32_t roleid) const {
  const std::string path = RolePath(roleid);
  if (!FileExists(path)) return;
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) Fail("cannot delete", path, ec.value());
  engine::Log::Info("删除本地聊天文件");
}

std::string SaveChat::EmojiAddress() {
  return "jar:file://" + engine::Application::DataPath() + "!/assets/emoji.txt";
}

engine::FrameTask SaveChat::LoadTxt() {
  // lock() gives null for a store without a shared_ptr owner, where shared_from_this() would
  // throw.
  return LoadEmoji(weak_from_this().lock(), this);
}

}  // namespace storage
