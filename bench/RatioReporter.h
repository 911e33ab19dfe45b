// A console reporter that also prints each benchmark's time as a ratio to its baseline.
// Benchmarks name their baseline with the counter-free naming rule "X" vs "X/baseline".
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace keel::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // `realTime`: compare wall-clock times, for work that another process shares (a display
  // server); otherwise this process's CPU times.
  explicit RatioReporter(bool realTime = false) : realTime_(realTime) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
        times_[r.benchmark_name()] = realTime_ ? r.GetAdjustedRealTime() : r.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Pairs are (measured, baseline) benchmark names.
  void PrintRatios(const std::vector<std::pair<std::string, std::string>>& pairs) const {
    std::printf("\n%-44s %12s %12s %8s\n", "measured vs baseline", "measured", "baseline", "ratio");
    for (const auto& [m, b] : pairs) {
      auto im = times_.find(m), ib = times_.find(b);
      if (im == times_.end() || ib == times_.end() || ib->second <= 0) continue;
      std::printf("%-44s %12.1f %12.1f %7.2fx\n", m.c_str(), im->second, ib->second, im->second / ib->second);
    }
  }

 private:
  bool realTime_;
  std::map<std::string, double> times_;
};

}  // namespace keel::bench
