/*
 * Runs a capture as a coroutine spread over several frames. CaptureScreenshot settles the name and
 * starts Capture on a new host; Capture reads the buffer at a frame's end, encodes and writes in a
 * later frame, and asks for the media scan last, once the file exists. An error at any stage ends
 * the task there, so a failed scan still leaves the picture on disk.
 */
#include "storage/CaptureScreenshotMgr.h"

#include <filesystem>
#include <system_error>

#include "engine/assets/Texture2D.h"
#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/framebuffer/FrameBuffer.h"
#include "engine/io/Application.h"
#include "engine/io/AtomicFile.h"
#include "engine/platform/DesktopDevice.h"
#include "engine/platform/Java.h"
#include "engine/player/Time.h"
#include "engine/render/Screen.h"
#include "engine/scene/SceneObject.h"
#include "storage/SaveChat.h"

namespace storage {
namespace {

// The empty component a capture runs its task on.
class CaptureTaskHost : public engine::Component {
  KEEL_OBJECT(CaptureTaskHost, engine::Component)
};

// Asks the Java side's media scanner to index `path`. The references are released on every
// way out; a Java failure travels on as a JavaException.
void RequestMediaScan(const std::string& path) {
  namespace java = engine::java;
  // Declared before the guard, so they are still alive when its destructor runs. It holds
  // references and therefore disposes of whatever they contain by then, even if the first Java
  // call threw.
  java::JavaObject activity;
  java::JavaObject connection;
  struct Release {
    java::JavaObject& a;
    java::JavaObject& b;
    ~Release() {
      b.Dispose();
      a.Dispose();
    }
  } release{activity, connection};
  activity =
      java::JavaClass(java::kPlayerClass).GetStatic<java::JavaObject>(java::kCurrentActivity);
  connection = java::JavaObject::New(java::kMediaScannerClass, activity, nullptr);
  // The last two nulls are the MIME types and the completion listener: nothing here learns when
  // the scan ends.
  java::JavaClass(java::kMediaScannerClass)
      .CallStatic("scanFile", activity, java::StringArray{path}, nullptr, nullptr);
}

// Takes the name by value: the task outlives the call that started it, and a reference would
// dangle after the first wait.
engine::FrameTask Capture(std::string name) {
  // Attached before the first wait, so that the coming frame is drawn into the buffer.
  engine::FrameBuffer::Attachment drawn = engine::FrameBuffer::Attach();
  if (!drawn) throw engine::InvalidOperationError("no player is running: nothing to capture");
  auto texture = std::make_shared<engine::Texture2D>(
      engine::Screen::Width(), engine::Screen::Height(), engine::TextureFormat::RGB24, true);
  const engine::FrameBuffer& fb = engine::FrameBuffer::Instance();
  // Started after this frame's render step (from a GUI pass, say), the buffer still holds an
  // older picture: the next frame's end has a fresh one.
  do {
    // Started in frame 10 after its render step, the buffer may still say 9 when 10 ends; the loop
    // then reads at the end of 11.
    co_await engine::EndOfFrame();
  } while (fb.Frame() != engine::Time::frameCount());
  fb.ReadPixels(*texture, 0, 0, texture->Width(), texture->Height(), 0, 0);
  drawn.Release();  // the frames that follow need no drawing
  texture->Apply(true);
  co_await engine::NextFrame();

  const std::string png = texture->EncodeToPNG();
  if (png.empty()) throw engine::IoError("cannot encode the screenshot " + name);
  const std::string base =
      CaptureScreenshotMgr::PicturesBase(engine::Application::PersistentDataPath());
  const std::string folder = base + "/Pictures/";
  std::error_code ec;
  // An existing folder is no error here.
  std::filesystem::create_directories(folder, ec);
  if (ec) throw engine::IoError("cannot create the folder " + folder + ": " + ec.message());
  const std::string path = folder + name;
  engine::io::WriteFileAtomically(path, png);
  engine::Log::Info("图片保存地址" + base);
  RequestMediaScan(path);
}

}  // namespace

namespace {
struct Capturer {
  std::shared_ptr<CaptureScreenshotMgr> instance = std::make_shared<CaptureScreenshotMgr>();
};
}  // namespace

const std::shared_ptr<CaptureScreenshotMgr>& CaptureScreenshotMgr::Instance() {
  return engine::GameSlot<Capturer>().instance;
}

// tm_year counts from 1900 and tm_mon from 0. 2024-03-09 21:07:05 gives
// "Screenshot_2024392175.png".
std::string CaptureScreenshotMgr::DefaultFileName(const std::tm& t) {
  return "Screenshot_" + std::to_string(t.tm_year + 1900) + std::to_string(t.tm_mon + 1) +
         std::to_string(t.tm_mday) + std::to_string(t.tm_hour) + std::to_string(t.tm_min) +
         std::to_string(t.tm_sec) + ".png";
}

std::string CaptureScreenshotMgr::DefaultFileName() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return DefaultFileName(local);
}

// "/storage/emulated/0/Android/data/x/files" gives "/storage/emulated/0/". The slash is kept, so
// the "/Pictures/" added by callers makes a double one, which the file system reads as one.
std::string CaptureScreenshotMgr::PicturesBase(const std::string& persistentPath) {
  const size_t at = persistentPath.find("Android");
  return at == std::string::npos ? persistentPath : persistentPath.substr(0, at);
}

std::string CaptureScreenshotMgr::PicturePath(const std::string& name) {
  return PicturesBase(engine::Application::PersistentDataPath()) + "/Pictures/" + name;
}

engine::TaskHandle CaptureScreenshotMgr::CaptureScreenshot(const std::string& name) {
  const std::string file = name.empty() ? DefaultFileName() : name;
  // One host per call, so overlapping captures run as separate tasks.
  auto host = engine::SceneObject::Create()->AddComponent<CaptureTaskHost>();
  return host->StartTask(Capture(file));
}

}  // namespace storage
