// How every benchmark program reports: each figure is a ratio of a measured benchmark to its
// baseline, taken repetition by repetition and summarised as the median with the range.
//
// On a shared machine one run of one process says little: another engineer's build slows a
// whole run down, and the same ratio moved from 0.95 to 1.45 from one process to the next. So
// keel::bench::Initialize runs every benchmark several times, in Google Benchmark's random
// interleaving (the repetitions of all benchmarks shuffled into one sequence, so a slow spell
// touches measured and baseline alike), and RatioReporter divides the k-th repetition of the
// measured benchmark by the k-th of its baseline. The median of those ratios, printed with
// their smallest and largest, is the figure: it means the same twice, and the range shows how
// far one process could be trusted.
//
//   int main(int argc, char** argv) {
//     keel::bench::Initialize(&argc, argv);       // or Initialize(&argc, argv, {.repetitions = 5})
//     keel::bench::RatioReporter reporter;
//     benchmark::RunSpecifiedBenchmarks(&reporter);
//     reporter.PrintRatios({{"BM_Ours", "BM_Plain"}});
//   }
//
// Flags on the command line still win over the defaults Initialize sets.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace keel::bench {

struct Method {
  int repetitions = 12;
  // Seconds each repetition runs at least (benchmarks with a fixed iteration count excepted).
  double minTime = 0.1;
};

// Google Benchmark's Initialize with the method's defaults placed before the caller's flags.
inline void Initialize(int* argc, char** argv, Method method = {}) {
  static std::vector<std::string> defaults;
  defaults = {"--benchmark_repetitions=" + std::to_string(method.repetitions),
              "--benchmark_enable_random_interleaving=true",
              "--benchmark_min_time=" + std::to_string(method.minTime)};
  std::vector<char*> args{argv[0]};
  for (std::string& d : defaults) args.push_back(d.data());
  for (int i = 1; i < *argc; ++i) args.push_back(argv[i]);
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
  // Only arguments the library did not take are left, never more than the caller passed.
  for (int i = 0; i < n; ++i) argv[i] = args[i];
  argv[n] = nullptr;
  *argc = n;
}

// What a row compares.
inline constexpr const char* kCpuTime = "cpu_time";
inline constexpr const char* kRealTime = "real_time";  // the manual time, where one is set

struct Row {
  std::string measured;  // benchmark names as Google Benchmark prints them
  std::string baseline;
  std::string value = kCpuTime;  // kCpuTime, kRealTime or the name of a user counter
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps every repetition; the console shows one line per benchmark repetition only when a
  // benchmark ran once, and its aggregates (mean, median, spread) otherwise.
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) Keep(r);
      if (r.run_type == Run::RT_Aggregate || r.repetitions <= 1 || r.error_occurred) {
        shown.push_back(r);
      }
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  void PrintRatios(const std::vector<Row>& rows) const {
    std::printf("\n%-60s %12s %12s %8s %16s %5s\n", "measured / baseline (medians)", "measured",
                "baseline", "ratio", "range", "reps");
    for (const Row& row : rows) {
      const std::vector<double>* m = Values(row.measured, row.value);
      const std::vector<double>* b = Values(row.baseline, row.value);
      if (!m && !b) continue;  // filtered out
      if (!m || !b) {
        std::printf("%-60s %s\n", Label(row).c_str(), "(not run)");
        continue;
      }
      std::vector<double> ratios;
      for (size_t k = 0; k < std::min(m->size(), b->size()); ++k) {
        const double mk = (*m)[k], bk = (*b)[k];  // NaN: that repetition failed
        if (!std::isnan(mk) && !std::isnan(bk) && bk > 0) ratios.push_back(mk / bk);
      }
      if (ratios.empty()) {
        std::printf("%-60s %s\n", Label(row).c_str(), "(no baseline time)");
        continue;
      }
      const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
      char range[40];
      std::snprintf(range, sizeof range, "%.2f-%.2fx", *lo, *hi);
      std::printf("%-60s %12.1f %12.1f %7.2fx %16s %5zu\n", Label(row).c_str(), Median(*m),
                  Median(*b), Median(ratios), range, ratios.size());
    }
  }

 private:
  static double Median(std::vector<double> v) {
    std::erase_if(v, [](double x) { return std::isnan(x); });
    if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  static std::string Label(const Row& row) {
    std::string label = row.measured + " / " + row.baseline;
    if (row.value != kCpuTime) label += " (" + row.value + ")";
    return label;
  }
  // The benchmark's values of one kind, by repetition.
  const std::vector<double>* Values(const std::string& name, const std::string& value) const {
    auto it = values_.find({name, value});
    return it == values_.end() || it->second.empty() ? nullptr : &it->second;
  }
  void Keep(const Run& r) {
    const std::string name = r.benchmark_name();
    Put({name, kCpuTime}, r, r.GetAdjustedCPUTime());
    Put({name, kRealTime}, r, r.GetAdjustedRealTime());
    for (const auto& [counter, c] : r.counters) Put({name, counter}, r, c.value);
  }
  void Put(const std::pair<std::string, std::string>& key, const Run& r, double v) {
    std::vector<double>& slot = values_[key];
    const size_t k =
        r.repetition_index >= 0 ? static_cast<size_t>(r.repetition_index) : slot.size();
    if (slot.size() <= k) slot.resize(k + 1, std::numeric_limits<double>::quiet_NaN());
    slot[k] = v;
  }

  std::map<std::pair<std::string, std::string>, std::vector<double>> values_;
};

}  // namespace keel::bench
