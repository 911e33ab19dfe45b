#!/usr/bin/env bash
# The start road, end to end, on this machine: packs the demo content (demo/content, with the
# application package source demo/app and the progress screen's texts and pictures demo/hotfix),
# serves the content server tree with `keel serve` on a free loopback port, and runs the host
# against it three times with one fresh persistent folder:
#   1. the first start downloads every bundle, installs it and starts the scripts;
#   2. the second start finds nothing changed and downloads nothing;
#   3. after one script module changed (and a re-pack), the third start downloads only its bundle.
# Each run's scripts print what they do, greet the demo game server (started here, on loopback)
# through GameSession and show its reply, and quit after a few seconds with exit code 0. The
# package list is signed with a key made for this run, and the host checks the signature.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
source tools/demo-common.sh

say "starting the demo game server"
demo_game_server

say "packing demo/content into $work/out"
pack() { demo_pack "2;$game"; }
pack

say "serving $work/out/server"
demo_serve

bundles_fetched() { grep -c 'GET .*/AssetBundles/Android/.*\.ab ' "$work/serve.log" || true; }

run() {
  local before after
  before=$(bundles_fetched)
  "$keel" run "$work/out/app" "$work/persistent" --yes \
    --set "config.oss_path=$url" --set "hotfix.package_list_public_key=$key"
  after=$(bundles_fetched)
  fetched=$((after - before))
  echo "demo: this start downloaded $fetched bundles"
}

say "run 1: a fresh install downloads everything"
run
first=$fetched
# Every entry of the package list but its ResVersion entry is a bundle.
total=$(($(grep -c '<PackageInfo' "$work/out/server/"*/*/PackageConfig.xml) - 1))
[[ "$first" -eq "$total" ]] || { echo "demo: expected $total bundles, got $first" >&2; exit 1; }

say "run 2: nothing changed, nothing is downloaded"
run
[[ "$fetched" -eq 0 ]] || { echo "demo: expected no download, got $fetched" >&2; exit 1; }

say "run 3: Demo.Greeter changed; only its bundle is downloaded"
sed -i 's/^Greeter.version = 1$/Greeter.version = 2/' "$work/src/Lua/Demo/Greeter.lua"
pack
run
[[ "$fetched" -eq 1 ]] || { echo "demo: expected 1 bundle, got $fetched" >&2; exit 1; }
grep -q 'GET .*/lua/demo/greeter.lua.bytes.ab ' <(tail -n 20 "$work/serve.log") ||
  { echo "demo: the changed bundle was not the one fetched" >&2; exit 1; }

say "done: $first bundles on the first start, 0 on the second, 1 on the third"
