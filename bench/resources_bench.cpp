// The resource manager's hot paths against the plainest thing that could do their job:
//   BM_CachedLoadAssetBundle  a primary-cache hit (count + 1)        vs  unordered_map lookup
//   BM_UnloadRevive           release to the secondary cache and back vs  unordered_map lookup
//   BM_EvictionPass10k        evicting 10,000 released records         vs  10,000 map lookups
//   BM_AsyncRequests100       100 async requests for one uncached file  vs  one request
// Keys are the same in both halves of a pair, cycled so that no single entry stays hot.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/assets/AssetBundle.h"
#include "engine/assets/Material.h"
#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/player/Player.h"
#include "engine/testing/TempDir.h"
#include "packager/Packager.h"
#include "resources/ResourceManager.h"

namespace {

using RM = ResourceManagement::ResourceManager;

constexpr int kBundles = 16;
constexpr int kEvicted = 10000;

// One packed content tree for the whole run: kBundles text bundles and one folder of
// kEvicted + 1 materials.
struct Content {
  keel::testing::TempDir dir{"keel-res-bench"};
  std::vector<std::string> bundles;
  std::vector<std::string> materials;
  Content() {
    for (int i = 0; i < kBundles; ++i) {
      dir.Write("src/Config/Table" + std::to_string(i) + ".txt", "row " + std::to_string(i));
      bundles.push_back("config/table" + std::to_string(i) + ".txt.ab");
    }
    for (int i = 0; i <= kEvicted; ++i) {
      dir.Write("src/FX/M" + std::to_string(i) + ".mat", R"({"shader": "UI/Default"})");
      materials.push_back("FX/M" + std::to_string(i));
    }
    packager::PackOptions o;
    o.source = dir / "src";
    o.output = dir / "out";
    o.progress = nullptr;
    if (!packager::Pack(o).ok) std::abort();
  }
  // A game of its own with a player and a manager over the packed tree, manifests read.
  struct Game {
    engine::GameContext context;
    engine::Player player;
  };
  std::unique_ptr<Game> Fresh() {
    auto game = std::make_unique<Game>();
    engine::Log::SetHandler(&engine::Log::Silent);
    RM::instance().SetPaths(dir / "out/AssetBundles/Android/", dir / "none/");
    RM::instance().LoadManifest();
    return game;
  }
};

Content& TheContent() {
  static Content c;
  return c;
}

struct Baseline {
  std::unordered_map<std::string, std::shared_ptr<int>> map;
  explicit Baseline(const std::vector<std::string>& keys) {
    for (const auto& k : keys) map.emplace(k, std::make_shared<int>(0));
  }
};

void BM_CachedLoadAssetBundle(benchmark::State& state) {
  Content& c = TheContent();
  auto game = c.Fresh();
  RM& rm = RM::instance();
  for (const auto& b : c.bundles) rm.LoadAssetBundle(b);
  size_t i = 0;
  for (auto _ : state) {
    auto r = rm.LoadAssetBundle(c.bundles[i++ % kBundles]);
    benchmark::DoNotOptimize(r.get());
  }
}
BENCHMARK(BM_CachedLoadAssetBundle);

void BM_MapLookup(benchmark::State& state) {
  Content& c = TheContent();
  Baseline base(c.bundles);
  size_t i = 0;
  for (auto _ : state) {
    auto it = base.map.find(c.bundles[i++ % kBundles]);
    ++*it->second;
    benchmark::DoNotOptimize(it->second.get());
  }
}
BENCHMARK(BM_MapLookup);

void BM_UnloadRevive(benchmark::State& state) {
  Content& c = TheContent();
  auto game = c.Fresh();
  RM& rm = RM::instance();
  for (const auto& b : c.bundles) rm.LoadAssetBundle(b);
  size_t i = 0;
  for (auto _ : state) {
    const std::string& b = c.bundles[i++ % kBundles];
    rm.UnloadAssetBundle(b);         // count 0: into the secondary cache and the queue
    auto r = rm.LoadAssetBundle(b);  // revived
    benchmark::DoNotOptimize(r.get());
  }
}
BENCHMARK(BM_UnloadRevive);

void BM_EvictionPass10k(benchmark::State& state) {
  Content& c = TheContent();
  for (auto _ : state) {
    state.PauseTiming();
    auto game = c.Fresh();
    RM& rm = RM::instance();
    rm.SetCacheCapacity(kEvicted + 1);
    for (const auto& m : c.materials) rm.LoadMaterial(m);
    for (int k = 0; k < kEvicted; ++k) {
      rm.UnloadAsset(c.materials[static_cast<size_t>(k)], engine::Material::StaticType(), false);
    }
    rm.SetCacheCapacity(1);
    state.ResumeTiming();
    // One more release: the pass evicts every waiting record but one.
    rm.UnloadAsset(c.materials.back(), engine::Material::StaticType(), false);
    state.PauseTiming();
    if (rm.QueueCount() != 1 || rm.FreeCount() < kEvicted) std::abort();
    game.reset();  // the game ends outside the timing
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EvictionPass10k)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_MapLookup10k(benchmark::State& state) {
  Content& c = TheContent();
  Baseline base(c.materials);
  for (auto _ : state) {
    for (int k = 0; k <= kEvicted; ++k) {
      auto it = base.map.find(c.materials[static_cast<size_t>(k)]);
      ++*it->second;
      benchmark::DoNotOptimize(it->second.get());
    }
  }
}
BENCHMARK(BM_MapLookup10k)->Unit(benchmark::kMillisecond);

// Requests `n` async loads of one uncached bundle and runs frames until all have answered.
void AsyncRequests(benchmark::State& state, int n) {
  Content& c = TheContent();
  for (auto _ : state) {
    state.PauseTiming();
    auto game = c.Fresh();
    RM& rm = RM::instance();
    const int64_t opens = engine::AssetBundle::OpenCount();
    std::vector<int> order;
    order.reserve(static_cast<size_t>(n));
    state.ResumeTiming();
    for (int k = 0; k < n; ++k) {
      rm.LoadAssetBundleAsync(c.bundles[0], false,
                              [&order, k](const auto&) { order.push_back(k); });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (static_cast<int>(order.size()) < n && std::chrono::steady_clock::now() < deadline) {
      game->player.RunFrames(1);
    }
    state.PauseTiming();
    if (static_cast<int>(order.size()) != n || engine::AssetBundle::OpenCount() != opens + 1)
      std::abort();
    for (int k = 0; k < n; ++k) {
      if (order[static_cast<size_t>(k)] != k) std::abort();  // request order
    }
    game.reset();  // the game ends outside the timing
    state.ResumeTiming();
  }
}
void BM_AsyncRequests100(benchmark::State& state) {
  AsyncRequests(state, 100);
}
void BM_AsyncRequest1(benchmark::State& state) {
  AsyncRequests(state, 1);
}
BENCHMARK(BM_AsyncRequests100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AsyncRequest1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  engine::GameContext game;  // the benchmarks' game
  engine::Log::SetHandler(&engine::Log::Silent);
  keel::bench::Initialize(&argc, argv);
  keel::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios({{"BM_CachedLoadAssetBundle", "BM_MapLookup"},
                        {"BM_UnloadRevive", "BM_MapLookup"},
                        {"BM_EvictionPass10k/iterations:10", "BM_MapLookup10k"},
                        {"BM_AsyncRequests100", "BM_AsyncRequest1"}});
  benchmark::Shutdown();
  return 0;
}
