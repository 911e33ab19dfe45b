#include <gtest/gtest.h>

#include <chrono>

#include "engine/io/Application.h"
#include "engine/io/WebRequest.h"
#include "engine/player/Player.h"
#include "engine/player/Time.h"
#include "engine/scene/Component.h"
#include "engine/scene/SceneObject.h"
#include "engine/testing/NginxServer.h"
#include "engine/testing/TempDir.h"
#include "engine/testing/Wait.h"

namespace engine {
namespace {

class Host : public Component {
  KEEL_OBJECT(Host, Component)
};

// A frame task that waits on real requests: it resumes in a frame after the reply is in.
TEST(TasksAndRequests, ATaskWaitsForAWebRequestFrameByFrame) {
  keel::testing::TempDir root("tasks-web");
  root.Write("hello.txt", "hello from nginx");
  keel::testing::NginxServer nginx(root.Path());
  Player player;
  auto host = SceneObject::Create("Main")->AddComponent<Host>();
  std::vector<std::string> seen;
  auto task = host->StartTask([](std::string base, std::vector<std::string>& seen) -> FrameTask {
    auto ok = WebRequest::Get(base + "hello.txt")->Send();
    co_await ok;
    seen.push_back(std::to_string(ok->ResponseCode()) + ":" + ok->Text());
    auto missing = WebRequest::Get(base + "missing.txt")->Send();
    co_await missing;
    seen.push_back(std::to_string(missing->ResponseCode()) + ":" +
                   (missing->IsHttpError() ? "error" : "fine"));
  }(nginx.Url("/"), seen));
  // Frames go by on the virtual clock until the worker thread has both replies (10 s at most).
  ASSERT_TRUE(keel::testing::RunFramesUntil(
      player, [&] { return task.IsDone(); }, std::chrono::seconds(10)));
  EXPECT_EQ(seen, (std::vector<std::string>{"200:hello from nginx", "404:error"}));
  EXPECT_GE(Time::frameCount(), 2) << "each wait lasts at least one frame";
}

}  // namespace
}  // namespace engine
