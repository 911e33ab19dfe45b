#!/usr/bin/env bash
# Runs each fuzz target for a while (FUZZ_SECONDS, default 60) on its seed corpus.
set -euo pipefail
build=${1:-build/fuzz}
secs=${FUZZ_SECONDS:-60}
found=0
for exe in "$build"/fuzz/*_fuzz; do
  [[ -x "$exe" ]] || continue
  found=1
  name=$(basename "$exe")
  corpus="$build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds="fuzz/seeds/$name"
  echo "== $name ($secs s)"
  if [[ -d "$seeds" ]]; then "$exe" -max_total_time="$secs" "$corpus" "$seeds"; else "$exe" -max_total_time="$secs" "$corpus"; fi
done
[[ $found -eq 1 ]] || { echo "no fuzz targets built in $build/fuzz"; exit 1; }
