#!/usr/bin/env bash
# Installs what is missing, builds the program (with its web extension and resources, nothing
# else of the tree), lays out a run folder and runs the program in it (on a private Xvfb display
# with a tray host when there is no display). SIGTERM and SIGINT are passed on to the program;
# the script ends with the program's exit status.
#
#   run-program.sh PROGRAM [ARG...]     PROGRAM: cashier or olvane; the arguments go to it
#
# The run folder (<PROGRAM>_RUN_DIR, by default $TMPDIR/zorvik-<program>, outside the source tree):
#   app/<program>/      the executable's folder: the program, webext/, config/config.ini, html/,
#                       resources/ (when the program has one), log/
#   config/config.toml  a sample naming the café server 127.0.0.1 with the default ports, written
#                       only when none exists
set -euo pipefail
script="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$script")/.."
source_dir=$PWD
program="${1:?usage: run-program.sh cashier|olvane [ARG...]}"
shift
case "$program" in
  cashier | olvane) ;;
  *) echo "run-program.sh: unknown program '$program'" >&2; exit 2 ;;
esac
run_dir_variable="${program^^}_RUN_DIR"
run_dir="${!run_dir_variable:-${TMPDIR:-/tmp}/zorvik-$program}"
exe_dir="$run_dir/app/$program"
pid_file="$run_dir/$program.pid"

# Runs "$@" in the background and waits for it, passing SIGTERM and SIGINT on to the process
# whose id stands in $pid_file (the program); returns the command's exit status.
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

# Inside the private display that with-display.sh provides: a tray host, then the program.
if [ "${1:-}" = "--in-private-display" ]; then
  shift
  trayer --edge bottom --align right --widthtype request --height 32 --SetDockType true \
    --transparent false >/dev/null 2>&1 &
  tray_pid=$!
  status=0
  run_passing_signals bash -c 'echo $$ > "$0"; exec "$@"' "$pid_file" "$exe_dir/$program" "$@" || status=$?
  kill "$tray_pid" 2>/dev/null || true
  exit "$status"
fi

scripts/install-deps.sh
# The program's target brings its web extension and resources along.
scripts/build.sh "$program"
build_dir="${BUILD_DIR:-build}"

mkdir -p "$exe_dir/webext" "$exe_dir/config" "$run_dir/config"
cp -f "$build_dir/app_$program/$program" "$exe_dir/$program"
cp -f "$build_dir/app_$program"/webext/*.so "$exe_dir/webext/"
for folder in html resources; do
  rm -rf "${exe_dir:?}/$folder"
  if [ -d "$source_dir/app_$program/$folder" ]; then cp -r "$source_dir/app_$program/$folder" "$exe_dir/$folder"; fi
done
[ -e "$exe_dir/config/config.ini" ] || printf '[config]\n' > "$exe_dir/config/config.ini"
if [ ! -e "$run_dir/config/config.toml" ]; then
  printf '[config]\nserverip = "127.0.0.1"\nhttpport = 16510\napiport = 16520\n' > "$run_dir/config/config.toml"
fi
rm -f "$pid_file"
echo "run folder: $run_dir (logs in $exe_dir/log)"

if [ -n "${DISPLAY:-}" ]; then
  run_passing_signals bash -c 'echo $$ > "$0"; exec "$@"' "$pid_file" "$exe_dir/$program" "$@"
else
  run_passing_signals scripts/with-display.sh "$script" "$program" --in-private-display "$@"
fi
