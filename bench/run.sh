#!/usr/bin/env bash
# Runs every benchmark program built in the given build folder.
set -euo pipefail
build=${1:-build/release}
found=0
for exe in "$build"/bench/*_bench; do
  [[ -x "$exe" ]] || continue
  found=1
  echo "== $(basename "$exe")"
  "$exe" --benchmark_counters_tabular=true
done
[[ $found -eq 1 ]] || { echo "no benchmarks built in $build/bench"; exit 1; }
# Whole-command comparisons (the start road against curl and luajit, the packer against zip,
# keel dev against keel run of packed content).
echo "== road"
bash "$(dirname "$0")/road.sh" "$build"
echo "== pack"
bash "$(dirname "$0")/pack.sh" "$build"
echo "== dev"
bash "$(dirname "$0")/dev.sh" "$build"
