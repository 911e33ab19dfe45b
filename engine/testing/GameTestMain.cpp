// The main of every test executable: each test runs in a game of its own. A fresh game context
// is made before the test's fixture and ended after it, so no test sees what another left
// behind and no test needs to know how to reset anything. A test that needs a second game, or
// to end its game halfway (a process that dies), makes its own engine::GameContext.
#include <gtest/gtest.h>

#include <optional>

#include "engine/core/GameContext.h"

namespace {

class AGamePerTest : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { game_.emplace(); }
  void OnTestEnd(const ::testing::TestInfo&) override { game_.reset(); }

 private:
  std::optional<engine::GameContext> game_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new AGamePerTest);
  return RUN_ALL_TESTS();
}
