#!/usr/bin/env bash
# The DLL ships without debug information and names the file that holds it,
# which lies beside it: the exported entry's address reads back as its source
# line through that link, and not without the file.
set -euo pipefail
dll="$1"
debug="$dll.debug"
sections() { x86_64-w64-mingw32-objdump -h "$1" | awk '$1 ~ /^[0-9]+$/ {print $2}'; }

if sections "$dll" | grep -q '^\.debug'; then
  echo "debug sections in $dll: $(sections "$dll" | grep '^\.debug' | tr '\n' ' ')"; exit 1
fi
link=$(llvm-readobj-16 --string-dump=.gnu_debuglink "$dll" | awk -F'] ' '/\[/ {print $2; exit}')
echo "debug link: ${link:-<none>}"
[ "$link" = "Fenwarden.dll.debug" ]
sections "$debug" | grep -qx '\.debug_info' || { echo "no .debug_info in $debug"; exit 1; }
echo "sizes: $(stat -c %s "$dll") bytes shipped, $(stat -c %s "$debug") bytes of debug information"

rva=$(llvm-readobj-16 --coff-exports "$dll" | awk '/RVA:/ {print $2; exit}')
base=$(llvm-readobj-16 --file-headers "$dll" | awk '/ImageBase:/ {print $2; exit}')
address=$(printf '0x%X' $((base + rva)))
line=$(llvm-symbolizer-16 --obj="$dll" "$address" | sed -n 2p)
echo "Fenwarden_Start at $address reads back as $line"
[[ "$line" == */core/startup/dllmain_win.cpp:* ]]

# Without the debug file beside it, nothing reads back: the line above came from it.
alone=$(mktemp -d)
trap 'rm -rf "$alone"' EXIT
cp "$dll" "$alone/"
[ "$(llvm-symbolizer-16 --obj="$alone/$(basename "$dll")" "$address" | sed -n 2p)" = "??:0:0" ]
