#!/usr/bin/env bash
# Runs a command with an X display: the current one, or a private Xvfb with a window manager,
# a compositing manager and a session bus when there is none.
# Usage: scripts/with-display.sh COMMAND [ARG...]
set -euo pipefail

if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi

# A private session bus for the run, so that nothing is auto-launched on a bus of its own:
# dbus-run-session ends the bus, and what the bus started, when the run ends.
if [ -z "${ZORVIK_PRIVATE_BUS:-}" ]; then
  ZORVIK_PRIVATE_BUS=1 exec dbus-run-session -- "$0" "$@"
fi

# The display admits only clients holding a fresh cookie, as xvfb-run's does: other users of the
# machine can neither watch it nor type into it. The server takes every cookie of its -auth file
# whatever display the entry names; the clients' entry for the display's number follows below.
# xauth reads its commands from stdin (printf is built in): every account can read a process's
# arguments. Every file of the display (the cookie, xauth's lock files beside it, the display's
# number) lies in a folder of mktemp's that only this user can enter, so no other account can
# read them or make their names first.
display_dir=$(mktemp -d)
auth_file="$display_dir/xauthority"
number_file="$display_dir/display"
: >"$auth_file"
cleanup() {
  [ -n "${compositor_pid:-}" ] && kill "$compositor_pid" 2>/dev/null
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$display_dir"
}
trap cleanup EXIT
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
add_cookie() { printf 'add %s . %s\n' "$1" "$cookie" | xauth -q -f "$auth_file" source -; }
add_cookie :0

# Xvfb takes the first free display number itself and reports it once it accepts clients, so
# runs started side by side never share a display. No reset when the last client leaves: a reset
# compiles the keymap again, which can fail on a loaded machine and end the server.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset -auth "$auth_file" 3>"$number_file" >/dev/null 2>&1 &
xvfb_pid=$!

for _ in $(seq 600); do
  [ -s "$number_file" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
number=$(head -n 1 "$number_file")
[ -n "$number" ] || { echo "with-display: Xvfb did not start" >&2; exit 1; }
add_cookie ":$number"
export DISPLAY=":$number" XAUTHORITY="$auth_file"

# The window manager is up once it has announced itself on the root window.
openbox >/dev/null 2>&1 &
wm_pid=$!
# A client that connects while openbox holds the server at its start may never be served: each
# look is cut short and taken again.
for _ in $(seq 600); do
  timeout 5 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  kill -0 "$wm_pid" 2>/dev/null || { echo "with-display: openbox did not start" >&2; exit 1; }
  sleep 0.1
done

# Transparent windows blend with the desktop under a compositing manager. One for the whole run
# spares parallel tests the redraws of compositors started and ended by others.
xcompmgr >/dev/null 2>&1 &
compositor_pid=$!
for _ in $(seq 600); do
  xwininfo -root -children 2>/dev/null | grep -q '"xcompmgr"' && break
  kill -0 "$compositor_pid" 2>/dev/null || { echo "with-display: xcompmgr did not start" >&2; exit 1; }
  sleep 0.1
done

export WEBKIT_DISABLE_DMABUF_RENDERER=1
# Without a home the run gets one in the private folder: never a shared one such as /tmp.
if [ -z "${HOME:-}" ]; then
  export HOME="$display_dir/home"
  mkdir "$HOME"
fi
"$@"
