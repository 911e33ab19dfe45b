#!/usr/bin/env bash
# The start road as whole commands, each against its baseline in the same run (hyperfine):
#   1. an update of 1,000 bundles of 8 KiB from nginx on loopback, `keel run --unpaced` until
#      "_G.Start", against one curl fetching the same 1,000 URLs into files over one reused
#      connection; at concurrency 1 (curl one after another) and 8 (curl --parallel-max 8);
#      then the paced figures (the 30 frames per second cadence of a real run) and the longest
#      frame of each paced update (`keel run --longest-frame`);
#   2. the start of 300 and 2,000 script modules from code bundles until "_G.Start" (the second
#      start: nothing to update), packed as source and with --bytecode, against luajit
#      requiring the same source files;
#   3. `keel run --frames 1` of an empty package (one scene, one object, no scripts) against
#      `luajit -e ''`: the player's own start and exit.
# Usage: bash bench/road.sh [build folder]. Needs nginx, curl, luajit and hyperfine.
# ROAD_PARTS chooses the parts ("update start empty": all), ROAD_MODULES the module counts of
# 2 ("300 2000"), ROAD_RUNS the runs (5; the start parts run several times as many);
# ROAD_KEEL measures another keel executable (an earlier build, for a before and after).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
keel=${ROAD_KEEL:-"$(pwd)/$build/app/keel"}
[[ -x "$keel" ]] || { echo "road: $keel is not built" >&2; exit 1; }
for tool in nginx curl luajit hyperfine python3; do
  command -v "$tool" >/dev/null || [[ -x /usr/sbin/$tool ]] || { echo "road: no $tool" >&2; exit 1; }
done
runs=${ROAD_RUNS:-5}
parts=${ROAD_PARTS:-"update start empty"}
modules=${ROAD_MODULES:-"300 2000"}
part() { [[ " $parts " == *" $1 "* ]]; }

work=$(mktemp -d "${TMPDIR:-/tmp}/keel-road.XXXXXX")
nginx_pid=""
cleanup() {
  if [[ -n "$nginx_pid" ]]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
[[ -n "${ROAD_KEEP:-}" ]] && trap - EXIT

# ---- content: 1,000 data bundles of 8 KiB, script modules, an empty package ---------------------
python3 - "$work" $modules <<'EOF'
import os, random, sys
w = sys.argv[1]
rng = random.Random(1)
os.makedirs(f"{w}/many/Lua", exist_ok=True)
os.makedirs(f"{w}/many/Data", exist_ok=True)
for i in range(1000):
    with open(f"{w}/many/Data/B{i:04d}.bin", "wb") as f:
        f.write(bytes(rng.getrandbits(8) for _ in range(8192)))
# The scripts end the process the moment "_G.Start" is called: that is what is measured.
open(f"{w}/many/Lua/Init.lua", "w").write("function Start() os.exit(0) end\n")
for n in map(int, sys.argv[2:]):
    os.makedirs(f"{w}/mods{n}/Lua/Mods", exist_ok=True)
    os.makedirs(f"{w}/plain{n}/Mods", exist_ok=True)
    for i in range(n):
        src = f"local M = {{}}\nM.id = {i}\nfunction M.Twice(x) return x * 2 + {i} end\n" + \
              "".join(f"function M.F{k}(a, b) return a + b * {k} end\n" for k in range(20)) + "return M\n"
        open(f"{w}/mods{n}/Lua/Mods/M{i:04d}.lua", "w").write(src)
        open(f"{w}/plain{n}/Mods/M{i:04d}.lua", "w").write(src)
    reqs = "".join(f'require "Mods.M{i:04d}"\n' for i in range(n))
    open(f"{w}/mods{n}/Lua/Init.lua", "w").write(reqs + "function Start() os.exit(0) end\n")
    open(f"{w}/plain{n}/main.lua", "w").write(reqs)
os.makedirs(f"{w}/empty/scenes", exist_ok=True)
open(f"{w}/empty/scenes/scenes.txt", "w").write("Empty\n")
open(f"{w}/empty/scenes/Empty.json", "w").write('{"name": "Empty", "objects": [{"name": "Nothing"}]}\n')
EOF
mkdir -p "$work/app/scenes" "$work/www"
cp demo/app/scenes/First.json "$work/app/scenes/"
echo First > "$work/app/scenes/scenes.txt"
if part update; then
  "$keel" pack "$work/many" "$work/out-many" --app "$work/app" --ship none >/dev/null
  ln -s "$work/out-many/server" "$work/www/many"
fi
if part start; then
  for n in $modules; do
    "$keel" pack "$work/mods$n" "$work/out-mods$n" --app "$work/app" --ship none >/dev/null
    "$keel" pack "$work/mods$n" "$work/out-bc$n" --app "$work/app" --ship none --bytecode >/dev/null
    ln -s "$work/out-mods$n/server" "$work/www/mods$n"
    ln -s "$work/out-bc$n/server" "$work/www/bc$n"
  done
fi

# ---- nginx on a free loopback port, serving the trees -------------------------------------------
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx/logs"
user=""
[[ $(id -u) -eq 0 ]] && user="user root root;"
cat >"$work/nginx/nginx.conf" <<EOF
daemon off; master_process off; worker_processes 1; $user
pid $work/nginx/nginx.pid; error_log $work/nginx/logs/error.log warn;
events { worker_connections 256; }
http {
  access_log off; sendfile on; tcp_nopush on; keepalive_requests 100000; keepalive_timeout 30;
  client_body_temp_path $work/nginx/t1; proxy_temp_path $work/nginx/t2;
  fastcgi_temp_path $work/nginx/t3; uwsgi_temp_path $work/nginx/t4; scgi_temp_path $work/nginx/t5;
  server { listen 127.0.0.1:$port; root $work/www; location / { } }
}
EOF
/usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.05; done
base="http://127.0.0.1:$port"

if part update; then
  sub=$(ls "$work/out-many/server" | grep -v ServerPath)
  urls="$work/urls.txt"
  sed -n 's/.*ResourceName="\(data\/[^"]*\)".*/\1/p' "$work/out-many/server/$sub/$sub/PackageConfig.xml" |
    sed "s|^|$base/many/$sub/$sub/AssetBundles/Android/|; s|$|.ab|" >"$urls"
  [[ $(wc -l <"$urls") -eq 1000 ]] || { echo "road: expected 1000 bundle URLs" >&2; exit 1; }
  mkdir -p "$work/curl"

  # Each run starts from nothing: the cleaning is --prepare, outside the measured time, for both.
  clean="rm -rf $work/p-many $work/curl && mkdir -p $work/curl"
  run_many() {  # concurrency, extra keel flags
    echo "$keel run $work/out-many/app $work/p-many --yes $2 \
--set config.oss_path=$base/many/ --set hotfix.download_concurrency=$1"
  }
  curl_many() {  # extra curl flags
    echo "cd $work/curl && curl -s $1 --remote-name-all \$(cat $urls)"
  }

  echo "== 1,000 bundles of 8 KiB, concurrency 1 and 8, unpaced (keel until _G.Start vs curl)"
  hyperfine --shell=bash --runs "$runs" --warmup 1 --prepare "$clean" --export-json "$work/many.json" \
    -n keel-c1 "$(run_many 1 --unpaced) 2>/dev/null" \
    -n curl-seq "$(curl_many "")" \
    -n keel-c8 "$(run_many 8 --unpaced) 2>/dev/null" \
    -n curl-par8 "$(curl_many "--parallel --parallel-max 8")"

  echo "== the same, paced (30 frames per second, as a player runs)"
  hyperfine --shell=bash --runs 3 --prepare "$clean" --export-json "$work/paced.json" \
    -n keel-c1-paced "$(run_many 1 "") 2>/dev/null" \
    -n keel-c8-paced "$(run_many 8 "") 2>/dev/null"

  echo "== the longest frame of each paced update (its work, pacing excluded; goal: 50 ms at most)"
  for c in 1 8; do
    for r in 1 2 3; do
      eval "$clean"
      line=$($(run_many "$c" --longest-frame) 2>&1 >/dev/null | grep "keel: longest frame" || true)
      echo "keel-c$c-paced run $r: ${line#keel: }"
    done
  done
fi

if part start; then
  for n in $modules; do
    echo "== $n modules from code bundles until _G.Start (nothing to update), source and bytecode, vs luajit"
    start_of() {  # form (mods or bc)
      echo "$keel run $work/out-$1$n/app $work/p-$1$n --yes --unpaced --set config.oss_path=$base/$1$n/"
    }
    # The first start copies the package list; the measured ones have nothing to do.
    for form in mods bc; do $(start_of $form) >/dev/null 2>&1 || true; done
    hyperfine --shell=bash --runs "$((runs * 4))" --warmup 2 --export-json "$work/mods$n.json" \
      -n "keel-$n" "$(start_of mods) 2>/dev/null" \
      -n "keel-$n-bytecode" "$(start_of bc) 2>/dev/null" \
      -n "luajit-$n" "cd $work/plain$n && luajit -e 'package.path=[[./?.lua]]' main.lua"
  done
fi

if part empty; then
  echo "== keel run --frames 1 of an empty package vs luajit -e ''"
  hyperfine -N --runs "$((runs * 10))" --warmup 3 --export-json "$work/empty.json" \
    -n keel-empty "$keel run $work/empty $work/p-empty --frames 1 --unpaced" \
    -n luajit-empty "luajit -e ''"
fi

python3 - "$work" $modules <<'EOF'
import json, os, sys
w = sys.argv[1]
t = {}
for f in os.listdir(w):
    if f.endswith(".json"):
        for r in json.load(open(f"{w}/{f}"))["results"]:
            t[r["command"]] = r["median"]
pairs = [("keel-c1", "curl-seq"), ("keel-c8", "curl-par8"),
         ("keel-c1-paced", "curl-seq"), ("keel-c8-paced", "curl-par8")]
for n in sys.argv[2:]:
    pairs += [(f"keel-{n}", f"luajit-{n}"), (f"keel-{n}-bytecode", f"luajit-{n}")]
pairs.append(("keel-empty", "luajit-empty"))
print("\nmeasured vs baseline (medians)            measured   baseline   ratio")
for m, b in pairs:
    if m in t and b in t:
        print(f"{m:18s} vs {b:14s} {t[m]*1000:8.1f} ms {t[b]*1000:8.1f} ms  {t[m]/t[b]:5.2f}x")
EOF
