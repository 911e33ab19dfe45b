#!/usr/bin/env bash
# The developer's loop as whole commands:
#   1. edit to running again: `keel dev` (paced, as a developer runs it) on the demo and on 300
#      script modules; one module is saved and the time from the write to the new "_G.Start"
#      (its first log line) is taken, DEV_EDITS (10) times each; goal: <= 300 ms for 300 modules;
#   2. start to "_G.Start": `keel dev` from the source folder (assets already in its cache, as
#      on every start after the first) against `keel run` of the same content packed (second
#      start: nothing to update, the content served by `keel serve` on loopback), unpaced,
#      for the demo and for the 300 modules, in one hyperfine run; goal: dev <= 1.2x run.
# The scripts' Start ends the process for 2 (os.exit(0) after the game's own Start); for 1 the
# demo's headless quit after 3 seconds is turned off in the bench's copy.
# Usage: bash bench/dev.sh [build folder]. Needs hyperfine and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
keel="$(pwd)/$build/app/keel"
[[ -x "$keel" ]] || { echo "dev: $keel is not built" >&2; exit 1; }
for tool in hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "dev: no $tool" >&2; exit 1; }
done
runs=${DEV_RUNS:-10}
edits=${DEV_EDITS:-10}

work=$(mktemp -d "${TMPDIR:-/tmp}/keel-dev-bench.XXXXXX")
serve_pid=""
cleanup() {
  if [[ -n "$serve_pid" ]]; then kill "$serve_pid" 2>/dev/null || true; wait "$serve_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
[[ -n "${DEV_KEEP:-}" ]] && trap - EXIT

# ---- content: the demo (kept running) and 300 modules, each also ending at "_G.Start" --------
cp -r demo/content "$work/demo"
sed -i 's/if Application.isBatchMode then/if false then/' "$work/demo/Lua/Init.lua"
python3 - "$work" <<'EOF'
import os, shutil, sys
w = sys.argv[1]
os.makedirs(f"{w}/mods/Lua/Mods", exist_ok=True)
for i in range(300):
    src = f"local M = {{}}\nM.id = {i}\nM.version = 0\nfunction M.Twice(x) return x * 2 + {i} end\n" + \
          "".join(f"function M.F{k}(a, b) return a + b * {k} end\n" for k in range(20)) + "return M\n"
    open(f"{w}/mods/Lua/Mods/M{i:03d}.lua", "w").write(src)
open(f"{w}/mods/Lua/Init.lua", "w").write(
    "local loaded = {}\n" + "".join(f'loaded[{i}] = require "Mods.M{i:03d}"\n' for i in range(300)) +
    'function Start() Engine.Log.Info("bench: start of version " .. loaded[150].version) end\n')
# The same content, ending the process once "_G.Start" has run.
for name in ("demo", "mods"):
    shutil.copytree(f"{w}/{name}", f"{w}/{name}-exit")
    with open(f"{w}/{name}-exit/Lua/Init.lua", "a") as f:
        f.write("\nlocal gameStart = Start\nfunction Start() gameStart() os.exit(0) end\n")
EOF

# ---- 1. edit to running again ------------------------------------------------------------------
python3 - "$keel" "$work" "$edits" <<'EOF'
import os, re, statistics, subprocess, sys, threading, time
keel, w, edits = sys.argv[1], sys.argv[2], int(sys.argv[3])

class Dev:
    """keel dev with its standard error read line by line, each line stamped when it arrives."""
    def __init__(self, src, cache):
        self.lines, self.cv = [], threading.Condition()
        self.p = subprocess.Popen([keel, "dev", src, "--cache", cache], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        threading.Thread(target=self.read, daemon=True).start()
    def read(self):
        for raw in self.p.stderr:
            with self.cv:
                self.lines.append((time.monotonic(), raw.decode(errors="replace")))
                self.cv.notify_all()
        with self.cv:
            self.lines.append((time.monotonic(), None))
            self.cv.notify_all()
    def wait_for(self, text, since, limit=60):
        """The arrival time of the first line from index `since` on that holds `text`."""
        deadline = time.monotonic() + limit
        with self.cv:
            i = since
            while True:
                while i < len(self.lines):
                    t, line = self.lines[i]
                    if line is None:
                        sys.exit("dev: keel dev ended:\n" + "".join(l or "" for _, l in self.lines))
                    if text in line:
                        return t, i + 1
                    i += 1
                if not self.cv.wait(deadline - time.monotonic()):
                    sys.exit(f"dev: no '{text}' within {limit} s")
    def reported(self, since):
        with self.cv:
            return [float(m.group(1)) for _, l in self.lines[since:] if l
                    for m in [re.search(r"keel dev: reloaded in (\d+) ms", l)] if m]
    def stop(self):
        self.p.terminate()
        self.p.wait()

def module_mods(v):
    return re.sub(r"M.version = \d+", f"M.version = {v}",
                  open(f"{w}/mods/Lua/Mods/M150.lua").read())
def module_demo(v):
    return ("local Greeter = {}\nGreeter.version = %d\n"
            "function Greeter.Hello() return \"hello from the demo scripts, version \" .. Greeter.version end\n"
            "return Greeter\n") % v

cases = [
    ("demo (4 modules, 12 bundles)", f"{w}/demo", f"{w}/demo/Lua/Demo/Greeter.lua", module_demo,
     "demo: hello from the demo scripts, version {}", 1),
    ("300 modules", f"{w}/mods", f"{w}/mods/Lua/Mods/M150.lua", module_mods,
     "bench: start of version {}", 0),
]
print(f"== edit to running again: {edits} saves of one module, write to the new _G.Start's first line")
print(f"{'content':30s} {'median':>9s} {'min':>9s} {'max':>9s}   reported by keel dev (median)")
for name, src, path, code, marker, first in cases:
    dev = Dev(src, f"{w}/cache-{os.path.basename(src)}")
    _, at = dev.wait_for(marker.format(first), 0)
    mark = at
    times = []
    for n in range(edits):
        v = first + 1 + n
        text = code(v)
        t0 = time.monotonic()
        with open(path + ".bench-tmp", "w") as f:
            f.write(text)
        os.replace(path + ".bench-tmp", path)  # as an editor saves
        t1, at = dev.wait_for(marker.format(v), at)
        times.append((t1 - t0) * 1000)
    own = dev.reported(mark)
    dev.stop()
    print(f"{name:30s} {statistics.median(times):7.1f} ms {min(times):7.1f} ms {max(times):7.1f} ms"
          f"   {statistics.median(own) if own else float('nan'):.0f} ms")
EOF

# ---- 2. start to "_G.Start": keel dev against keel run of the packed content -------------------
mkdir -p "$work/app/scenes"
cp demo/app/scenes/First.json "$work/app/scenes/"
echo First >"$work/app/scenes/scenes.txt"
"$keel" pack "$work/demo-exit" "$work/out-demo" --app demo/app --ship none >/dev/null
"$keel" pack "$work/mods-exit" "$work/out-mods" --app "$work/app" --ship none >/dev/null
mkdir -p "$work/www"
ln -s "$work/out-demo/server" "$work/www/demo"
ln -s "$work/out-mods/server" "$work/www/mods"
"$keel" serve "$work/www" --port 0 >"$work/serve.out" 2>"$work/serve.err" &
serve_pid=$!
base=""
for _ in $(seq 200); do
  base=$(sed -n 's/.* at \(http:[^ ]*\).*/\1/p' "$work/serve.out" | head -n 1)
  [[ -n "$base" ]] && break
  kill -0 "$serve_pid" 2>/dev/null || { cat "$work/serve.err" >&2; exit 1; }
  sleep 0.05
done
[[ -n "$base" ]] || { echo "dev: keel serve did not say its address" >&2; exit 1; }
base=${base%/}

run_cmd() {  # name, app package: keel run of the packed content
  echo "$keel run $2 $work/p-$1 --yes --unpaced --set config.oss_path=$base/$1/ 2>/dev/null"
}
dev_cmd() {  # name, app source
  echo "$keel dev $work/$1-exit --app $2 --cache $work/cache-exit-$1 --unpaced --yes 2>/dev/null"
}
for name in demo mods; do  # first starts: the update's download, the dev cache's first pack
  app=demo/app
  [[ $name == mods ]] && app=$work/app
  bash -c "$(run_cmd $name "$work/out-$name/app")" || true
  bash -c "$(dev_cmd $name $app)" || true
done
echo "== start to _G.Start, unpaced: keel dev from source against keel run of the packed content"
hyperfine --shell=bash --runs "$runs" --warmup 2 --export-json "$work/start.json" \
  -n run-demo "$(run_cmd demo "$work/out-demo/app")" \
  -n dev-demo "$(dev_cmd demo demo/app)" \
  -n run-300 "$(run_cmd mods "$work/out-mods/app")" \
  -n dev-300 "$(dev_cmd mods "$work/app")"

python3 - "$work" <<'EOF'
import json, sys
t = {r["command"]: r for r in json.load(open(f"{sys.argv[1]}/start.json"))["results"]}
print(f"\n{'content':10s} {'keel run':>10s} {'keel dev':>10s}   dev / run (goal <= 1.2x)")
for name in ("demo", "300"):
    r, d = t[f"run-{name}"]["mean"], t[f"dev-{name}"]["mean"]
    print(f"{name:10s} {r*1000:7.1f} ms {d*1000:7.1f} ms   {d/r:.2f}x")
EOF
