// CRC-32 and MD5 over 1 MiB of random bytes, each beside its baseline on the same bytes in
// the same process: zlib's crc32 and the byte-at-a-time table algorithm for CRC-32, and
// OpenSSL's one-shot MD5() for the digest.
#include <openssl/md5.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/core/GameContext.h"
#include "util/Utils.h"

// Reaches the table algorithm that every non-default polynomial uses.
class UtilsCrcTestPeer {
 public:
  static uint32_t TableCrc(std::span<const uint8_t> b) {
    return ~Utils::CalculateHash(Utils::InitializeTable(Utils::kDefaultPolynomial),
                                 Utils::kDefaultSeed, b, 0, static_cast<int>(b.size()));
  }
};

namespace {

const std::vector<uint8_t>& Data() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(1 << 20);
    std::mt19937 rng(42);
    for (auto& b : d) b = static_cast<uint8_t>(rng());
    return d;
  }();
  return data;
}

void Crc32_Ours(benchmark::State& state) {
  const auto& d = Data();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        Utils::ComputeCrc32(d, Utils::kDefaultSeed, Utils::kDefaultPolynomial));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.size()));
}

void Crc32_Zlib(benchmark::State& state) {
  const auto& d = Data();
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, d.data(), static_cast<uInt>(d.size())));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.size()));
}

void Crc32_TableAlgorithm(benchmark::State& state) {
  const auto& d = Data();
  for (auto _ : state) benchmark::DoNotOptimize(UtilsCrcTestPeer::TableCrc(d));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.size()));
}

void Md5_Ours(benchmark::State& state) {
  const auto& d = Data();
  for (auto _ : state) benchmark::DoNotOptimize(Utils::GetMd5(d));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.size()));
}

void Md5_OpenSslOneShot(benchmark::State& state) {
  const auto& d = Data();
  unsigned char digest[MD5_DIGEST_LENGTH];
  for (auto _ : state) {
    // The one-shot call is deprecated in OpenSSL 3 but is the baseline asked for.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    MD5(d.data(), d.size(), digest);
#pragma GCC diagnostic pop
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.size()));
}

BENCHMARK(Crc32_Ours);
BENCHMARK(Crc32_Zlib);
BENCHMARK(Crc32_TableAlgorithm);
BENCHMARK(Md5_Ours);
BENCHMARK(Md5_OpenSslOneShot);

}  // namespace

int main(int argc, char** argv) {
  engine::GameContext game;  // the benchmarks' game
  keel::bench::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  keel::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios({{"Crc32_Ours", "Crc32_Zlib"},
                        {"Crc32_Ours", "Crc32_TableAlgorithm"},
                        {"Md5_Ours", "Md5_OpenSslOneShot"}});
  benchmark::Shutdown();
  return 0;
}
