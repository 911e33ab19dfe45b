// PriorityQueue against std::priority_queue: enqueue 100,000 records, then dequeue them all.
// The records are the resource manager's kind: shared by reference, ordered by load time.
#include <memory>
#include <queue>
#include <random>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/core/GameContext.h"
#include "util/collections/PriorityQueue.h"

namespace {

struct Record {
  double loadTime;
  // Three-way order by load time, where a negative result means this record is earlier: 2.0
  // against 5.0 gives -1, 5.0 against 2.0 gives 1, and equal times give 0.
  int CompareTo(const Record& other) const {
    return loadTime < other.loadTime ? -1 : (loadTime > other.loadTime ? 1 : 0);
  }
};
using RecordPtr = std::shared_ptr<Record>;

// Built on the first call and kept for the process. Both benchmarks call it before their timed
// loop, so creating the records is not measured, and both queue the same objects in the same
// order.
const std::vector<RecordPtr>& Records() {
  static const std::vector<RecordPtr> records = [] {
    std::vector<RecordPtr> r;
    // The fixed seed repeats the same sequence of times from run to run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> time(0, 1e6);
    for (int i = 0; i < 100000; ++i) r.push_back(std::make_shared<Record>(Record{time(rng)}));
    return r;
  }();
  return records;
}

void PriorityQueue_Ours(benchmark::State& state) {
  const auto& records = Records();
  for (auto _ : state) {
    // A new queue for each iteration, so growth from empty is part of the time.
    Collections::PriorityQueue<RecordPtr> q;
    for (const auto& r : records) q.Enqueue(r);
    while (q.Count() > 0) benchmark::DoNotOptimize(q.Dequeue());
  }
  // One item stands for an enqueue and its dequeue, so an iteration counts 100,000.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records.size()));
}

void PriorityQueue_Std(benchmark::State& state) {
  const auto& records = Records();
  struct Later {
    // std::priority_queue keeps the greatest element on top, so the comparison is reversed: with
    // times 5 and 2 it returns true, which places 5 below 2.
    bool operator()(const RecordPtr& a, const RecordPtr& b) const {
      return a->loadTime > b->loadTime;
    }
  };
  for (auto _ : state) {
    std::priority_queue<RecordPtr, std::vector<RecordPtr>, Later> q;
    for (const auto& r : records) q.push(r);
    while (!q.empty()) {
      // pop() returns nothing, so the record is read through top() first.
      benchmark::DoNotOptimize(q.top());
      q.pop();
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records.size()));
}

BENCHMARK(PriorityQueue_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(PriorityQueue_Std)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  engine::GameContext game;  // the benchmarks' game
  keel::bench::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  keel::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // These must match the registered names.
  reporter.PrintRatios({{"PriorityQueue_Ours", "PriorityQueue_Std"}});
  benchmark::Shutdown();
  return 0;
}
