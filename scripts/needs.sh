# Sourced by run.sh, test.sh and soak.sh: runs the (idempotent) setup when
# something the build, the games or the report need is missing, so that a
# fresh machine needs only the one command.
# The Debian archive's Python (its matplotlib), even when another python3
# comes first on the PATH.
FW_PYTHON=python3
[ -x /usr/bin/python3 ] && FW_PYTHON=/usr/bin/python3

ensure_setup() {
  local root="$1" missing=""
  for tool in cmake ninja clang-16 x86_64-w64-mingw32-g++-posix wine Xvfb xdotool convert python3 ccache; do
    command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
  done
  [ -f "$root/deps/imgui/.pinned" ] || missing="$missing imgui"
  "$FW_PYTHON" -c 'import matplotlib' >/dev/null 2>&1 || missing="$missing matplotlib"
  if [ -n "$missing" ]; then
    echo "setup: missing$missing; running scripts/setup.sh"
    "$root/scripts/setup.sh"
  fi
}
