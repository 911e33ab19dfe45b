#!/usr/bin/env bash
# The demo as a player meets it, in a window: starts the demo game server (keel-demo-server) on
# a free loopback port, packs the demo content with that server in its server list, serves the
# content server tree with `keel serve`, and runs `keel run --window` on a fresh persistent
# folder. The window shows the progress screen, then the game screen that the demo's scripts
# build; its button greets the game server. Closing the window ends the game, then this script.
# Extra arguments go to `keel run` (e.g. --window 720x1280, --set window.screen_follows=true).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
shift || true
source tools/demo-common.sh

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "play: no display (DISPLAY or WAYLAND_DISPLAY) to open a window on; make demo runs headless" >&2
  exit 2
fi

say "starting the demo game server"
demo_game_server

say "packing demo/content into $work/out"
demo_pack "2;$game"

say "serving $work/out/server"
demo_serve

# A --window among the extra arguments gives the size; otherwise the settings' size.
window=(--window)
for arg in "$@"; do [[ "$arg" == --window* ]] && window=(); done

say "playing: close the window to quit"
"$keel" run "$work/out/app" "$work/persistent" "${window[@]}" --yes \
  --set "config.oss_path=$url" --set "hotfix.package_list_public_key=$key" "$@"
