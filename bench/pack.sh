#!/usr/bin/env bash
# `keel pack` against `zip -r` of the same tree, side by side in one run (hyperfine):
#   trees of 1,000, 4,000 and 10,000 files of 1 KiB (PACK_SIZES), a hundred to a folder, each
#   file its own bundle;
#   1. a clean pack (the output removed before each run, outside the measured time);
#   2. a pack after a one-file change (1 KiB of new bytes in one file before each run);
#   3. `zip -r` of the tree (the archive removed before each run).
# Prints the clean pack as a ratio to zip, the time per 1,000 files at each size (the same
# figure at every size is a pack linear in the content), the one-file change, and the peak
# memory of each command (maximum resident set, from /usr/bin/time).
# Usage: bash bench/pack.sh [build folder]. Needs hyperfine, zip, python3 and /usr/bin/time.
# PACK_SIZES, PACK_RUNS (5) choose the trees and the runs; PACK_KEEL measures another keel
# executable (an earlier build, for a before and after).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
keel=${PACK_KEEL:-"$(pwd)/$build/app/keel"}
[[ -x "$keel" ]] || { echo "pack: $keel is not built" >&2; exit 1; }
for tool in hyperfine zip python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "pack: no $tool" >&2; exit 1; }
done
runs=${PACK_RUNS:-5}
sizes=${PACK_SIZES:-"1000 4000 10000"}

work=$(mktemp -d "${TMPDIR:-/tmp}/keel-pack-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
[[ -n "${PACK_KEEP:-}" ]] && trap - EXIT

python3 - "$work" $sizes <<'EOF'
import os, random, sys
w = sys.argv[1]
rng = random.Random(1)
for n in map(int, sys.argv[2:]):
    for i in range(n):
        folder = f"{w}/t{n}/Data/D{i // 100:03d}"
        os.makedirs(folder, exist_ok=True)
        with open(f"{folder}/F{i:05d}.txt", "wb") as f:
            f.write(rng.randbytes(1024))
EOF

peak() {  # label, command...: one run under /usr/bin/time, the peak resident set in KiB
  local label=$1
  shift
  /usr/bin/time -f "%M" -o "$work/peak.txt" "$@" >/dev/null 2>&1
  echo "$label $(cat "$work/peak.txt")" >>"$work/peaks.txt"
}

: >"$work/peaks.txt"
for n in $sizes; do
  tree="$work/t$n"
  out="$work/o$n"
  one="$tree/Data/D000/F00000.txt"
  echo "== $n files of 1 KiB: keel pack clean, after a one-file change, and zip -r"
  hyperfine --shell=bash --runs "$runs" --warmup 1 --export-json "$work/pack$n.json" \
    --prepare "rm -rf $out" -n "clean-$n" "$keel pack $tree $out" \
    --prepare "head -c 1024 /dev/urandom >$one" -n "one-file-$n" "$keel pack $tree $out" \
    --prepare "rm -f $work/z$n.zip" -n "zip-$n" "cd $work && zip -qr z$n.zip t$n"
  rm -rf "$out"
  peak "clean-$n" "$keel" pack "$tree" "$out"
  head -c 1024 /dev/urandom >"$one"
  peak "one-file-$n" "$keel" pack "$tree" "$out"
  rm -f "$work/z$n.zip"
  peak "zip-$n" bash -c "cd $work && zip -qr z$n.zip t$n"
done

python3 - "$work" $sizes <<'EOF'
import json, sys
w, sizes = sys.argv[1], [int(n) for n in sys.argv[2:]]
t = {}
for n in sizes:
    for r in json.load(open(f"{w}/pack{n}.json"))["results"]:
        t[r["command"]] = r["mean"]
peak = dict(line.split() for line in open(f"{w}/peaks.txt"))
first = sizes[0]
print("\nfiles   clean pack      zip -r   ratio  per 1,000 files (x of %d)  one-file change   peak: clean  one-file     zip" % first)
for n in sizes:
    c, z, o = t[f"clean-{n}"], t[f"zip-{n}"], t[f"one-file-{n}"]
    per = c / n * 1000
    lin = per / (t[f"clean-{first}"] / first * 1000)
    print(f"{n:6d} {c*1000:9.1f} ms {z*1000:8.1f} ms {c/z:6.2f}x {per*1000:11.1f} ms ({lin:4.2f}x) "
          f"{o*1000:13.1f} ms {int(peak[f'clean-{n}'])/1024:10.1f} MiB {int(peak[f'one-file-{n}'])/1024:6.1f} MiB "
          f"{int(peak[f'zip-{n}'])/1024:5.1f} MiB")
last = sizes[-1]
print(f"\ngoals at {last} files: clean pack <= 3x zip -r ({t[f'clean-{last}']/t[f'zip-{last}']:.2f}x), "
      f"one-file change <= 500 ms ({t[f'one-file-{last}']*1000:.0f} ms), "
      f"linear: time per file at {last} within 1.25x of that at {first} "
      f"({(t[f'clean-{last}']/last)/(t[f'clean-{first}']/first):.2f}x)")
EOF
