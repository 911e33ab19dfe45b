// The player loop's own cost: one frame's Update pass over 1,000 components, and one task
// slot resuming 1,000 frame tasks, each against a plain loop of virtual calls over the same
// objects. The same objects, literally: every benchmark works on one scene made once, so that
// where the heap happened to put the components (which depends on what ran before) weighs on
// a measured benchmark and its baseline alike.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/player/Player.h"
#include "engine/scene/Component.h"
#include "engine/scene/SceneObject.h"
#include "engine/tasks/FrameTask.h"

namespace {

constexpr int kCount = 1000;

class Ticker : public engine::Component {
  KEEL_OBJECT(Ticker, engine::Component)
 public:
  long ticks = 0;
  void Update() override { benchmark::DoNotOptimize(++ticks); }
};

struct Scene1000 {
  static Scene1000& Shared() {
    if (!shared) shared = std::make_unique<Scene1000>();
    return *shared;
  }
  static inline std::unique_ptr<Scene1000> shared;

  engine::Player player;
  std::vector<std::shared_ptr<Ticker>> tickers;
  Scene1000() {
    for (int i = 0; i < kCount; ++i) {
      std::string name = std::to_string(i);
      auto o = engine::SceneObject::Create(name);
      tickers.push_back(o->AddComponent<Ticker>());
    }
    player.RunFrames(1);  // everything has started
  }
};

void BM_UpdatePass(benchmark::State& state) {
  Scene1000& s = Scene1000::Shared();
  for (auto _ : state) s.player.GetWorld().RunUpdate();
  state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_UpdatePassBaseline(benchmark::State& state) {
  Scene1000& s = Scene1000::Shared();
  std::vector<engine::Component*> plain;
  for (auto& t : s.tickers) plain.push_back(t.get());
  for (auto _ : state) {
    for (engine::Component* c : plain) c->Update();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

engine::FrameTask Loop(Ticker* t) {
  for (;;) {
    benchmark::DoNotOptimize(++t->ticks);
    co_await engine::NextFrame();
  }
}

void BM_TaskSlot(benchmark::State& state) {
  Scene1000& s = Scene1000::Shared();
  for (auto& t : s.tickers) t->StartTask(Loop(t.get()));
  auto& world = s.player.GetWorld();
  for (auto _ : state) {
    ++world.Time().frameCount;  // a new frame: every task is due once
    world.RunTaskSlot();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
  for (auto& t : s.tickers) t->StopAllTasks();
  world.RunDestruction();  // lets the scheduler drop the stopped tasks
}

void BM_TaskSlotBaseline(benchmark::State& state) {
  Scene1000& s = Scene1000::Shared();
  std::vector<engine::Component*> plain;
  for (auto& t : s.tickers) plain.push_back(t.get());
  for (auto _ : state) {
    for (engine::Component* c : plain) c->Update();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_WholeFrame(benchmark::State& state) {
  Scene1000& s = Scene1000::Shared();
  for (auto _ : state) s.player.Step();
  state.SetItemsProcessed(state.iterations() * kCount);
}

// A whole frame with the kind of steps a running game installs (the platform messages, the
// frame buffer, the progress line): one of each kind, each holding a little state.
void BM_WholeFrameWithSteps(benchmark::State& state) {
  Scene1000& s = Scene1000::Shared();
  auto counter = std::make_shared<long>(0);
  std::vector<int> ids;
  for (auto step : {engine::PlayerStep::Platform, engine::PlayerStep::PostRender,
                    engine::PlayerStep::Gui, engine::PlayerStep::EndOfFrame}) {
    ids.push_back(s.player.AddStep(step, [counter, name = std::string(40, 's')] {
      benchmark::DoNotOptimize(*counter += static_cast<long>(name.size()));
    }));
  }
  for (auto _ : state) s.player.Step();
  for (int id : ids) s.player.RemoveStep(id);
  state.SetItemsProcessed(state.iterations() * kCount);
}

BENCHMARK(BM_UpdatePass);
BENCHMARK(BM_UpdatePassBaseline);
BENCHMARK(BM_TaskSlot);
BENCHMARK(BM_TaskSlotBaseline);
BENCHMARK(BM_WholeFrame);
BENCHMARK(BM_WholeFrameWithSteps);

}  // namespace

int main(int argc, char** argv) {
  engine::GameContext game;  // the benchmarks' game
  engine::Log::SetHandler(&engine::Log::Silent);
  keel::bench::Initialize(&argc, argv);
  keel::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios({{"BM_UpdatePass", "BM_UpdatePassBaseline"},
                        {"BM_TaskSlot", "BM_TaskSlotBaseline"},
                        {"BM_WholeFrame", "BM_UpdatePassBaseline"},
                        {"BM_WholeFrameWithSteps", "BM_WholeFrame"},
                        // The control: one loop against itself (the two baselines are the
                        // same code over the same objects); its spread is the method's own.
                        {"BM_TaskSlotBaseline", "BM_UpdatePassBaseline"}});
  Scene1000::shared.reset();  // before the game ends
  benchmark::Shutdown();
  return 0;
}
