# Sourced by run.sh and test.sh: an X display for the Windows windows.
#
# start_display: when DISPLAY is unset, starts Xvfb on the first free display
# number, exports DISPLAY and sets XVFB_PID (the caller stops it). Windows
# open at the top left (1280x720 and smaller); the screen is larger and the
# pointer is parked at its far corner, so no window ever lies under it: the
# X server then sends no pointer events that would reach a window as mouse
# moves between the clicks a test or the demo posts. (-noreset: without it
# the server resets when its last client leaves, and the pointer with it.)
XVFB_PID=""
start_display() {
  if [ -n "${DISPLAY:-}" ]; then return 0; fi
  for n in $(seq 90 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1920x1200x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    export DISPLAY=":$n"
    xdotool mousemove 1800 1100 >/dev/null 2>&1 || true
    return 0
  done
  echo "no free X display" >&2
  return 1
}
