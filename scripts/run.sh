#!/usr/bin/env bash
# The main job: builds Fenwarden.dll and the stand-ins, then plays a co-op
# session of four stand-in games on this machine (host and three guests, each
# under Wine with a window, the stand-in Steam and Fenwarden.dll):
#  - the host (Hana) opens its menu (F5) and hosts a room;
#  - Ada joins through her menu's friends' rooms (Refresh, Join);
#  - Mika gets a Steam invitation from the host and joins from it;
#  - Tove's game starts as an invitation starts it, with +connect_lobby;
#  - everyone plays on autopilot for about a minute; Ada teleports to the
#    host from her menu's Teleport page;
#  - Ada leaves from her menu, then the host ends the session from its menu.
# It prints a summary with figures computed from the games' records and logs
# (tests/tools/session_check), and leaves every player's screenshots, log,
# output and record in one folder, whose path it prints (build/win/demo/;
# FW_BUILD_DIR picks another build folder). About three minutes.
#
#   scripts/run.sh            the co-op demo
#   scripts/run.sh --solo     one game process, no Steam, its log printed
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
source "$ROOT/scripts/needs.sh"
ensure_setup "$ROOT"
BUILD="${FW_BUILD_DIR:-build/win}"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-clang.cmake >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target Fenwarden game steam_api64 steam_broker session_check

BIN="$ROOT/$BUILD/bin"
DEMO="$ROOT/$BUILD/demo"
export FW_WINEPREFIX="$ROOT/$BUILD/wineprefix-demo"
export WINEPREFIX="$FW_WINEPREFIX"
rm -rf "$DEMO"; mkdir -p "$DEMO"

source "$ROOT/scripts/display.sh"
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT
start_display

if [ "${1:-}" = "--solo" ]; then
  "$ROOT/scripts/wine-run.sh" "$BIN/game.exe" --seconds 5
  exit 0
fi

echo "demo: four players; everything lands in $DEMO"
FW_BUILD_DIR="$BUILD" "$FW_PYTHON" "$ROOT/scripts/session.py" demo "$DEMO" --seconds "${FW_PLAY_SECONDS:-60}"

# Each player's Fenwarden.log beside its output; screenshots as PNG.
for out in "$DEMO"/*.txt; do
  name=$(basename "$out" .txt)
  [ "$name" = broker ] && continue
  sed -n '/--- Fenwarden.log ---/,/--- end ---/p' "$out" | sed '1d;$d' >"$DEMO/$name-Fenwarden.log"
done
for f in "$DEMO"/*.bmp; do [ -e "$f" ] && convert "$f" "${f%.bmp}.png" && rm -f "$f"; done

echo
"$ROOT/scripts/wine-run.sh" "$ROOT/$BUILD/tests/session_check.exe" "Z:${DEMO//\//\\}" --json "Z:${DEMO//\//\\}\\check.json" \
  | tee "$DEMO/summary.txt"
echo
echo "demo: screenshots: $(cd "$DEMO" && ls *.png 2>/dev/null | tr '\n' ' ')"
echo "demo: logs: $(cd "$DEMO" && ls *-Fenwarden.log | tr '\n' ' ')"
echo "demo: everything is in $DEMO"
