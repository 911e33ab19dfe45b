#!/usr/bin/env bash
# The start road, end to end, on this machine: packs the demo content (demo/content, with the
# application package source demo/app and the progress screen's texts and pictures demo/hotfix),
# serves the content server tree with `keel serve` on a free loopback port, and runs the host
# against it three times with one fresh persistent folder:
#   1. the first start downloads every bundle, installs it and starts the scripts;
#   2. the second start finds nothing changed and downloads nothing;
#   3. after one script module changed (and a re-pack), the third start downloads only its bundle.
# Each run's scripts print what they do and quit after a few seconds with exit code 0. The
# package list is signed with a key made for this run, and the host checks the signature.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
keel="$build/app/keel"
[[ -x "$keel" ]] || { echo "demo: $keel is not built (make release)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/keel-demo.XXXXXX")
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

say() { printf '\n\033[1mdemo: %s\033[0m\n' "$*"; }

# The source is copied so that the demo can change a module without touching the checkout.
cp -r demo/content "$work/src"
openssl genpkey -algorithm ed25519 -out "$work/sign.pem" 2>/dev/null

pack() {
  "$keel" pack "$work/src" "$work/out" --app demo/app --hotfix demo/hotfix --ship none \
    --sign-key "$work/sign.pem" --server-list "2;127.0.0.1:9000" | tee "$work/pack.log"
}

say "packing demo/content into $work/out"
pack
key=$(sed -n 's/.*public key \([0-9a-f]\{64\}\).*/\1/p' "$work/pack.log" | head -1)
[[ -n "$key" ]] || { echo "demo: keel pack printed no public key" >&2; exit 1; }

say "serving $work/out/server"
"$keel" serve "$work/out/server" --port 0 >"$work/serve.out" 2>"$work/serve.log" &
server_pid=$!
url=""
for _ in $(seq 100); do
  url=$(sed -n 's/.* at \(http:[^ ]*\)$/\1/p' "$work/serve.out")
  [[ -n "$url" ]] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/serve.log" >&2; exit 1; }
  sleep 0.1
done
[[ -n "$url" ]] || { echo "demo: keel serve did not come up" >&2; exit 1; }
echo "demo: content server at $url"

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
