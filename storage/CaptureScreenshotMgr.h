// Screenshots: the whole screen at the end of a frame, as PNG, in the pictures folder, with a
// media scan request so that the gallery shows it.
//
// Each capture runs as its own frame task on a new, empty scene object (which stays in the
// scene afterwards): a 24-bit texture of the screen's size, the frame buffer read into it at
// the end of the frame (after the UI and the GUI pass; the buffer is attached for that frame
// only, since drawing it costs every frame it runs), one frame's wait, then the PNG is
// written to base + "/Pictures/" + name, replacing any file of that name, through a temporary
// file and a rename. base is the persistent data path cut before its first "Android" (the
// shared storage root on a phone); on a path without "Android" (every desktop run) it is the
// persistent data path itself. The Pictures folder is created when missing. A failure ends the
// task with the error in the engine log; nothing reaches the scripts.
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "engine/tasks/FrameTask.h"

namespace storage {

class CaptureScreenshotMgr {
 public:
  // The current game's capturer, created on first use.
  static const std::shared_ptr<CaptureScreenshotMgr>& Instance();

  // Starts a capture; an empty name selects DefaultFileName(). The handle tells when it has
  // ended (the scripts get nothing back).
  engine::TaskHandle CaptureScreenshot(const std::string& name);

  // "Screenshot_" + year, month, day, hour, minute, second without leading zeros + ".png",
  // of the local time now (read once) or of `when`.
  static std::string DefaultFileName();
  static std::string DefaultFileName(const std::tm& when);
  // The pictures root for a persistent data path (see above).
  static std::string PicturesBase(const std::string& persistentPath);
  // PicturesBase(persistent data path) + "/Pictures/" + name.
  static std::string PicturePath(const std::string& name);
};

}  // namespace storage
