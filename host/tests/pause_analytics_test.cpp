#include <memory>

#include "engine/platform/Analytics.h"
#include "host/tests/RoadFixture.h"

namespace road {
namespace {

// An analytics SDK that writes each call into the engine log, so that its calls and the
// scripts' lines share one ordered record.
class LoggingSink : public engine::analytics::JsonCallSink {
 protected:
  void Emit(const std::string& line) override { engine::Log::Info("analytics: " + line); }
};

// Index of the first log line that contains `part`, or -1.
long IndexOf(const engine::LogCapture& log, const std::string& part) {
  const auto lines = log.Lines();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].message.find(part) != std::string::npos) return static_cast<long>(i);
  }
  return -1;
}

TEST_F(RoadTest, APauseReachesTheScriptsBeforeTheAnalyticsStopAndAResumeBeforeItsResume) {
  WriteSource("Lua/Init.lua", R"(
function Start() Engine.Log.Info("road: start") end
function OnApplicationPause(paused) Engine.Log.Info("road: pause " .. tostring(paused)) end
)");
  Pack();
  Serve();
  Start({"config.tapdb_app_id=abcdefgh12345678"});
  engine::analytics::Install(std::make_shared<LoggingSink>());  // the started game's sink
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  log_->Clear();
  player_->SetPause(true);
  player_->SetPause(false);
  const long pause = IndexOf(*log_, "road: pause true");
  const long stop = IndexOf(*log_, "analytics: {\"call\":\"onStop\"");
  const long resume = IndexOf(*log_, "road: pause false");
  const long sdkResume = IndexOf(*log_, "analytics: {\"call\":\"onResume\"");
  ASSERT_GE(pause, 0);
  ASSERT_GE(stop, 0) << "the analytics SDK is stopped at a pause";
  ASSERT_GE(resume, 0);
  ASSERT_GE(sdkResume, 0) << "and resumed after it";
  EXPECT_LT(pause, stop);
  EXPECT_LT(stop, resume);
  EXPECT_LT(resume, sdkResume);
}

}  // namespace
}  // namespace road
