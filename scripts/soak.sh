#!/usr/bin/env bash
# The soak: the co-op session of scripts/run.sh played longer through a bad
# network, with the events a real session has on the way: a guest stalls for
# 10 s (its game thread blocked, as behind a loading screen), a guest leaves
# and rejoins from its menu, players travel between the levels and rest (the
# autopilots and the scripts), and the host ends the session at the end.
# The checker (tests/tools/session_check, on support/records.h) watches all
# of it, and a report is written: report.md with PNG plots, beside every
# game's output, log and record.
#
#   scripts/soak.sh [--minutes M | --seconds S] [--players N] [--network bad|clean|SPEC]
#                   [--baseline-seconds S | --no-baseline] [--out DIR] [--no-build]
#
# Defaults: 10 minutes, 4 players, the bad network (7.5 % loss, 100-200 ms
# latency, duplication, reordering; reliable messages 150 ms late), a
# 2-minute baseline of the same bots without the library for the frame
# times, build/win/soak/. Exit code 1 when an invariant broke.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
seconds=600 players=4 network=bad baseline=120 build=1
BUILD="${FW_BUILD_DIR:-build/win}"
case "$BUILD" in /*) BUILD_DIR="$BUILD" ;; *) BUILD_DIR="$ROOT/$BUILD" ;; esac
out="$BUILD_DIR/soak"
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) seconds=$(( $2 * 60 )); shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --players) players=$2; shift 2 ;;
    --network) network=$2; shift 2 ;;
    --baseline-seconds) baseline=$2; shift 2 ;;
    --no-baseline) baseline=0; shift ;;
    --out) out=$(mkdir -p "$2" && cd "$2" && pwd); shift 2 ;;
    --no-build) build=0; shift ;;
    *) sed -n '2,20p' "$0"; exit 2 ;;
  esac
done
source "$ROOT/scripts/needs.sh"
if [ $build = 1 ]; then
  ensure_setup "$ROOT"
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-clang.cmake >/dev/null
  cmake --build "$BUILD" -j "$(nproc)" --target Fenwarden game steam_api64 steam_broker session_check
fi

# A prefix and a wine server of its own (the tests' prefix is shared by
# tests running meanwhile), and a display when there is none.
export FW_WINEPREFIX="${FW_SOAK_WINEPREFIX:-$BUILD_DIR/wineprefix-soak}"
export WINEPREFIX="$FW_WINEPREFIX"
source "$ROOT/scripts/display.sh"
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT
start_display
rm -rf "$out"; mkdir -p "$out"
win() { echo "Z:${1//\//\\}"; }
session() { FW_BUILD_DIR="$BUILD_DIR" "$FW_PYTHON" "$ROOT/scripts/session.py" soak "$@"; }

if [ "$baseline" -gt 0 ]; then
  echo "soak: the baseline: the same bots without the library for $baseline s"
  session "$out/baseline" --no-dll --seconds "$baseline" --players "$players" >"$out/baseline.txt" 2>&1 || true
fi
echo "soak: $players players for $seconds s, network $network; everything lands in $out"
session "$out" --seconds "$seconds" --players "$players" --network "$network"
for f in "$out"/*.bmp; do [ -e "$f" ] && convert "$f" "${f%.bmp}.png" && rm -f "$f"; done
status=0
"$ROOT/scripts/wine-run.sh" "$BUILD_DIR/tests/session_check.exe" "$(win "$out")" --json "$(win "$out")\\check.json" --strict \
  | tee "$out/summary.txt" || status=1
# A run whose folder is not kept (CI) still shows what the games logged
# around each first breach, and the verdicts again after it.
if [ $status -ne 0 ]; then
  "$FW_PYTHON" "$ROOT/scripts/breach_context.py" "$out" || true
  grep -F "[BROKEN]" "$out/summary.txt" || true
fi
if "$FW_PYTHON" -c 'import matplotlib' 2>/dev/null; then
  args=()
  [ "$baseline" -gt 0 ] && args=(--baseline "$out/baseline")
  "$FW_PYTHON" "$ROOT/scripts/soak_report.py" "$out" "${args[@]}" --title "Soak: $players players, $seconds s, network $network" || status=1
fi
exit $status
