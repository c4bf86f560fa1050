#!/usr/bin/env bash
# Runs a command with an X display: the current one, or a private Xvfb with a window
# manager when there is none. Usage: scripts/with-display.sh COMMAND [ARG...]
set -euo pipefail

if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi

for n in $(seq 90 140); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
: "${display:?no free X display number}"

Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
cleanup() {
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null
  kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null || true
}
trap cleanup EXIT

export DISPLAY="$display"
for _ in $(seq 50); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
openbox >/dev/null 2>&1 &
wm_pid=$!

export WEBKIT_DISABLE_DMABUF_RENDERER=1
export HOME="${HOME:-/tmp}"
"$@"
