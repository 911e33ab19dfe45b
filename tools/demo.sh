#!/usr/bin/env bash
# Runs the demo application package (demo/app) with the keel player for a few seconds, on a
# fresh persistent folder, and shows what the components report.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
keel="$build/app/keel"
[[ -x "$keel" ]] || { echo "demo: $keel is not built (make release)" >&2; exit 1; }

persistent=$(mktemp -d "${TMPDIR:-/tmp}/keel-demo.XXXXXX")
trap 'rm -rf "$persistent"' EXIT

echo "demo: $keel run demo/app $persistent --seconds 3"
"$keel" run demo/app "$persistent" --seconds 3 2>&1
