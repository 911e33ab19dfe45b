// The chat history store: whole-file texts in the save directory (one chat file per role, a
// keys file), and the emoji table read once from the application package.
//
// The store gives the texts no structure; the scripts compose and parse them. Every write
// replaces the whole file with the text and one "\n", as UTF-8 without a byte-order mark,
// atomically (engine::io::WriteFileAtomically): a crash in the middle leaves the previous
// history, never half of the new one. Paths are recomputed from the public
// fields at every call, so a script that renames a field moves every later read and write.
//
// File system failures (no space, no permission, a folder in the way) raise engine::IoError
// with the path and the reason; the binder hands them to the calling script as its error.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/tasks/FrameTask.h"

namespace storage {

class SaveChat : public std::enable_shared_from_this<SaveChat> {
 public:
  // Reads the persistent data path: engine::Application must be configured.
  SaveChat();

  // The current game's store, created on first use and kept for the whole game.
  static const std::shared_ptr<SaveChat>& Instance();

  std::string SavePath;  // the persistent data path + "/"
  std::string FileName = "Chat";
  std::string KeysName = "Keys";
  std::string FileType = ".txt";
  std::string emojiText;

  // SavePath + FileName + FileType; offered to the scripts, never written by the host.
  std::string GetOtherPath() const;
  // SavePath + KeysName + FileType.
  std::string GetKeysPath() const;
  // SavePath + FileName + roleid + FileType (Chat-7.txt for role -7).
  std::string RolePath(int32_t roleid) const;

  // Makes sure SavePath exists (with its parents), then creates `path` empty unless a file is
  // there already.
  void CreateFile(const std::string& path) const;
  void WriteKeysTxt(const std::string& str) const;
  void WriteTxt(int32_t roleid, const std::string& str) const;
  // The role's whole file, terminator included; "" when there is none.
  std::string ReadTxt(int32_t roleid) const;
  // The keys file's whole content; "" when there is none.
  std::string ReadKeysTxt() const;
  // Removes the role's file and logs "删除本地聊天文件"; nothing (no line) when there is none.
  void DeleteTxt(int32_t roleid) const;
  const std::string& LoadEmojiTxt() const { return emojiText; }

  // The emoji table load: reads "jar:file://" + the package + "!/assets/emoji.txt" and sets
  // emojiText, or logs the address followed by "下载失败" and leaves it as it was. The caller
  // starts it on a component. A store owned by a std::shared_ptr is kept alive by the task;
  // any other store must outlive it.
  engine::FrameTask LoadTxt();
  // The address LoadTxt reads.
  static std::string EmojiAddress();
};

// Text of a file as the store reads it: a byte-order mark selects UTF-8, UTF-16 or UTF-32 and
// is dropped; the result is UTF-8, with U+FFFD for every malformed sequence.
std::string DecodeText(const std::string& bytes);

}  // namespace storage
