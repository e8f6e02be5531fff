#!/usr/bin/env bash
# The minute-long figures of player presence and enemy synchronisation: two
# stand-in games in one room, played by their autopilots for a minute on a
# clean link and a minute under 150 ms latency with 10 % loss. Prints, for
# each player and the member it shows, the puppet's error (median, 95th
# percentile, maximum) and how often the puppet was on show; and for the
# enemies, how often exactly one machine simulated each, the longest time one
# was alive on one machine and dead on another, and how far driven copies
# were from their owner's.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
[ -x build/win/tests/sync_coop_play_tests.exe ] || { "$ROOT/scripts/setup.sh" && cmake -S . -B build/win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-clang.cmake >/dev/null; }
cmake --build build/win -j "$(nproc)" --target sync_coop_play_tests game Fenwarden steam_api64 >/dev/null
source "$ROOT/scripts/display.sh"
trap '[ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null; true' EXIT
unset DISPLAY
start_display
cd build/win
FW_PLAY_SECONDS="${FW_PLAY_SECONDS:-60}" ctest -R '^CoopPlay\.' -V 2>&1 | grep -E ' sees |enemies \(|Passed|Failed' | sed 's/^[0-9]*: //'
