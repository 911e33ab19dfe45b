# Shared by tools/demo.sh and tools/play.sh (sourced, not run): the demo's work folder, its
# signing key, the demo game server, packing the demo content and serving the content server
# tree on loopback. Expects $build (the build folder) and sets $keel, $work, $game (after
# demo_game_server), $key (after demo_pack) and $url (after demo_serve). Everything started here is stopped when the calling script exits.

keel="$build/app/keel"
[[ -x "$keel" ]] || { echo "demo: $keel is not built (make release)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/keel-demo.XXXXXX")
demo_pids=()
demo_cleanup() {
  local pid
  for pid in "${demo_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap demo_cleanup EXIT

# Bold only for a person at a terminal, and not when NO_COLOR asks for none (no-color.org).
if [[ -t 1 && -z "${NO_COLOR:-}" ]]; then
  say() { printf '\n\033[1mdemo: %s\033[0m\n' "$*"; }
else
  say() { printf '\ndemo: %s\n' "$*"; }
fi

# The source is copied so that the demo can change a module without touching the checkout.
cp -r demo/content "$work/src"
openssl genpkey -algorithm ed25519 -out "$work/sign.pem" 2>/dev/null

# demo_pack SERVER_LIST: packs $work/src into $work/out; sets $key, the package list's key.
demo_pack() {
  "$keel" pack "$work/src" "$work/out" --app demo/app --hotfix demo/hotfix --ship none \
    --sign-key "$work/sign.pem" --server-list "$1" | tee "$work/pack.log"
  key=$(sed -n 's/.*public key \([0-9a-f]\{64\}\).*/\1/p' "$work/pack.log" | head -1)
  [[ -n "$key" ]] || { echo "demo: keel pack printed no public key" >&2; exit 1; }
}

# demo_wait_line FILE PATTERN PID WHAT: the first capture of the sed PATTERN in FILE, waiting
# while process PID runs (at most 10 s).
demo_wait_line() {
  local value="" i
  for i in $(seq 100); do
    value=$(sed -n "$2" "$1" | head -1)
    [[ -n "$value" ]] && break
    kill -0 "$3" 2>/dev/null || break
    sleep 0.1
  done
  [[ -n "$value" ]] || { echo "demo: $4 did not come up" >&2; exit 1; }
  printf '%s' "$value"
}

# demo_serve: serves $work/out/server with `keel serve` on a free port; sets $url.
demo_serve() {
  "$keel" serve "$work/out/server" --port 0 >"$work/serve.out" 2>"$work/serve.log" &
  demo_pids+=($!)
  url=$(demo_wait_line "$work/serve.out" 's/.* at \(http:[^ ]*\)$/\1/p' "$!" "keel serve")
  echo "demo: content server at $url"
}

# demo_game_server: starts the demo game server (keel-demo-server) on a free loopback port;
# sets $game, its HOST:PORT.
demo_game_server() {
  local server="$build/demo/server/keel-demo-server"
  [[ -x "$server" ]] || { echo "demo: $server is not built (make release)" >&2; exit 1; }
  "$server" --port 0 >"$work/game.out" 2>"$work/game.log" &
  demo_pids+=($!)
  game=$(demo_wait_line "$work/game.out" 's/.*listening on \([0-9.]*:[0-9]*\)$/\1/p' "$!" \
    "the demo game server")
  echo "demo: game server at $game"
}
