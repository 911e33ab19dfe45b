// Delta patches, measured as a player meets them:
//   - a one-line change in a code bundle of 1 MiB: the patch's size as a share of the bundle
//     (counters), for bundles as the packer writes them (deflated in pieces) and, beside them,
//     for the same entry deflated as one stream (what the packer wrote before);
//   - the apply of a patch to an 8 MiB bundle (a picture with one byte changed), into a file,
//     with its digest checked, beside copying the bundle file and hashing it (what a whole
//     download's bytes cost once they are here).
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/RatioReporter.h"
#include "engine/core/GameContext.h"
#include "hotfix/BundlePatch.h"
#include "packager/BundleWriter.h"
#include "util/Utils.h"

namespace {

namespace fs = std::filesystem;

std::string Md5(const std::string& bytes) {
  return Utils::GetMd5(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

void Save(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Script lines with names and numbers that differ, so that it deflates about as real code does.
std::string ScriptLine(std::mt19937& rng, int i) {
  char buf[160];
  std::snprintf(buf, sizeof buf,
                "function M.F%d_%04x(a, b) local x = a * %u + b - %u; return x, \"s%06x\" end\n", i,
                static_cast<unsigned>(rng() & 0xffff), static_cast<unsigned>(rng() % 10000),
                static_cast<unsigned>(rng() % 1000), static_cast<unsigned>(rng() & 0xffffff));
  return buf;
}

// Scripts whose bundle is about 1 MiB, and the same with one line changed in the middle.
struct CodeChange {
  std::string before, after;
  CodeChange() {
    std::mt19937 rng(7);
    std::vector<std::string> lines;
    while (true) {
      for (int k = 0; k < 5000; ++k)
        lines.push_back(ScriptLine(rng, static_cast<int>(lines.size())));
      std::string s;
      for (const auto& l : lines) s += l;
      if (packager::DeflateInPieces(s).size() >= (1u << 20)) break;
    }
    for (const auto& l : lines) before += l;
    lines[lines.size() / 2] = "function M.Changed() return 42 end\n";
    for (const auto& l : lines) after += l;
  }
};

const CodeChange& Code() {
  static const CodeChange c;
  return c;
}

std::string OneStream(const std::string& bytes) {
  uLongf n = compressBound(bytes.size());
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(bytes.data()),
            bytes.size(), 9);
  out.resize(n);
  return out;
}

void Report(benchmark::State& state, const std::string& from, const std::string& to) {
  std::string patch;
  for (auto _ : state) patch = hotfix::MakePatch(from, to);
  state.counters["bundle_bytes"] = static_cast<double>(to.size());
  state.counters["patch_bytes"] = static_cast<double>(patch.size());
  state.counters["patch_pct"] =
      100.0 * static_cast<double>(patch.size()) / static_cast<double>(to.size());
}

void OneLineInCodeBundle(benchmark::State& state) {
  const CodeChange& c = Code();
  Report(state, packager::WriteBundle({{"code.lua.bytes", "Lua/Code.lua", c.before}}),
         packager::WriteBundle({{"code.lua.bytes", "Lua/Code.lua", c.after}}));
}

void OneLineInCodeBundle_OneDeflateStream(benchmark::State& state) {
  const CodeChange& c = Code();
  Report(state, OneStream(c.before), OneStream(c.after));
}

// An 8 MiB picture bundle with one byte changed, its patch, and the files for the apply.
struct Picture {
  fs::path dir = fs::temp_directory_path() / ("keel-patch-bench-" + std::to_string(::getpid()));
  std::string after;
  Picture() {
    fs::create_directories(dir);
    std::mt19937 rng(3);
    std::string pixels(8u << 20, '\0');
    for (char& p : pixels) p = static_cast<char>(rng());
    const std::string before = packager::WriteBundle({{"p.png", "Textures/p.png", pixels}});
    pixels[pixels.size() / 3] ^= 1;
    after = packager::WriteBundle({{"p.png", "Textures/p.png", pixels}});
    Save(dir / "old.ab", before);
    Save(dir / "new.ab", after);
    Save(dir / "p.patch", hotfix::MakePatch(before, after));
  }
  ~Picture() { fs::remove_all(dir); }
};

const Picture& Pic() {
  static const Picture p;
  return p;
}

void PatchApply8MiB(benchmark::State& state) {
  const Picture& p = Pic();
  const std::string md5 = Md5(p.after);
  for (auto _ : state) {
    const std::string why = hotfix::ApplyPatch(p.dir / "old.ab", p.dir / "p.patch",
                                               p.dir / "out.ab", p.after.size(), md5);
    if (!why.empty()) state.SkipWithError(why.c_str());
  }
  state.counters["patch_bytes"] = static_cast<double>(fs::file_size(p.dir / "p.patch"));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.after.size()));
}

void PatchApply8MiB_baseline(benchmark::State& state) {
  const Picture& p = Pic();
  for (auto _ : state) {
    fs::copy_file(p.dir / "new.ab", p.dir / "copy.ab", fs::copy_options::overwrite_existing);
    benchmark::DoNotOptimize(Utils::GetMd5((p.dir / "copy.ab").string()));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.after.size()));
}

BENCHMARK(OneLineInCodeBundle)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(OneLineInCodeBundle_OneDeflateStream)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PatchApply8MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(PatchApply8MiB_baseline)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  engine::GameContext game;  // the benchmarks' game
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  keel::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios({{"PatchApply8MiB", "PatchApply8MiB_baseline"}});
  benchmark::Shutdown();
  return 0;
}
