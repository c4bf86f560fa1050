#!/usr/bin/env bash
# Installs what is missing, builds, lays out a run folder and runs the console in it (on a
# private Xvfb display with a tray host when there is no display). SIGTERM and SIGINT are passed
# on to the console; the script ends with the console's exit status.
#
# The run folder (CASHIER_RUN_DIR, by default $TMPDIR/zorvik-cashier, outside the source tree):
#   app/cashier/        the executable's folder: cashier, webext/, config/config.ini, html/, log/
#   config/config.toml  a sample naming the café server 127.0.0.1 with the default ports, written
#                       only when none exists
# Arguments are passed to the console.
set -euo pipefail
script="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$script")/.."
source_dir=$PWD
run_dir="${CASHIER_RUN_DIR:-${TMPDIR:-/tmp}/zorvik-cashier}"
exe_dir="$run_dir/app/cashier"
pid_file="$run_dir/console.pid"

# Runs "$@" in the background and waits for it, passing SIGTERM and SIGINT on to the process
# whose id stands in $pid_file (the console); returns the command's exit status.
run_passing_signals() {
  "$@" &
  local child=$! status=0
  trap 'pass_on TERM' TERM
  trap 'pass_on INT' INT
  while :; do
    wait "$child" && status=0 || status=$?
    kill -0 "$child" 2>/dev/null || break
  done
  trap - TERM INT
  return "$status"
}
pass_on() {
  [ -s "$pid_file" ] && kill -s "$1" "$(cat "$pid_file")" 2>/dev/null || true
}

# Inside the private display that with-display.sh provides: a tray host, then the console.
if [ "${1:-}" = "--in-private-display" ]; then
  shift
  trayer --edge bottom --align right --widthtype request --height 32 --SetDockType true \
    --transparent false >/dev/null 2>&1 &
  tray_pid=$!
  status=0
  run_passing_signals bash -c 'echo $$ > "$0"; exec "$@"' "$pid_file" "$exe_dir/cashier" "$@" || status=$?
  kill "$tray_pid" 2>/dev/null || true
  exit "$status"
fi

scripts/install-deps.sh
scripts/build.sh
build_dir="${BUILD_DIR:-build}"

mkdir -p "$exe_dir/webext" "$exe_dir/config" "$run_dir/config"
cp -f "$build_dir/app_cashier/cashier" "$exe_dir/cashier"
cp -f "$build_dir"/app_cashier/webext/*.so "$exe_dir/webext/"
rm -rf "$exe_dir/html"
cp -r "$source_dir/app_cashier/html" "$exe_dir/html"
[ -e "$exe_dir/config/config.ini" ] || printf '[config]\n' > "$exe_dir/config/config.ini"
if [ ! -e "$run_dir/config/config.toml" ]; then
  printf '[config]\nserverip = "127.0.0.1"\nhttpport = 16510\napiport = 16520\n' > "$run_dir/config/config.toml"
fi
rm -f "$pid_file"
echo "run folder: $run_dir (logs in $exe_dir/log)"

if [ -n "${DISPLAY:-}" ]; then
  run_passing_signals bash -c 'echo $$ > "$0"; exec "$@"' "$pid_file" "$exe_dir/cashier" "$@"
else
  run_passing_signals scripts/with-display.sh "$script" --in-private-display "$@"
fi
