#!/usr/bin/env bash
# Installs what is missing, builds the program (with its web extension and resources, nothing
# else of the tree), lays out a run folder and runs the program in it (on a private Xvfb display
# with a tray host when there is no display). SIGTERM and SIGINT are passed on to the program;
# the script ends with the program's exit status.
#
#   run-program.sh PROGRAM [ARG...]     PROGRAM: cashier or olvane; the arguments go to it
#
# The run folder (<PROGRAM>_RUN_DIR, by default ${XDG_STATE_HOME:-$HOME/.local/state}/zorvik-<program>,
# outside the source tree; made 0700):
#   app/<program>/      the executable's folder: the program, webext/, config/config.ini (0600),
#                       html/, resources/ (when the program has one), log/
#   config/config.toml  a sample naming the café server 127.0.0.1 with the default ports, written
#                       only when none exists
# A run folder that another user could have laid out or could change is refused, before anything
# is built, copied or started: the folder or one it holds that is not this user's own, that
# others may write to or that is a link, or a folder or link above it that others may write to
# (unless sticky) or that belongs to another user than this one or root. The folder is checked as
# given, then with its links resolved.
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
run_dir="${!run_dir_variable:-${XDG_STATE_HOME:-${HOME:?}/.local/state}/zorvik-$program}"
# Absolute, its links kept: the run folder is checked as given before they are followed.
run_dir=$(realpath -s -m -- "$run_dir")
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

# Ends the script with a line naming the folder and why it is not used.
refuse() {
  echo "run-program.sh: the run folder is refused: $1: $2" >&2
  exit 1
}

# Sets `owner` and `mode` to those of `$1` itself (a link is not followed); a folder that is
# gone or cannot be read meanwhile (moved or swapped while it was checked) is refused.
read_owner_and_mode() {
  local found
  found=$(LC_ALL=C stat -c '%u %a' -- "$1" 2>&1) ||
    refuse "$1" "changed while it was checked (${found##*: })"
  read -r owner mode <<<"$found"
}

# A folder above the run folder: others may neither write to it (but for a sticky one such as
# /tmp, where they cannot move what is not theirs) nor own it. A link above it is this user's or
# root's (its mode means nothing).
check_above() {
  local owner mode
  read_owner_and_mode "$1"
  if [ -L "$1" ]; then
    [ "$owner" = "$(id -u)" ] || [ "$owner" = 0 ] || refuse "$1" "a link above it owned by user $owner"
    return 0
  fi
  [ "$owner" = "$(id -u)" ] || [ "$owner" = 0 ] || refuse "$1" "a folder above it owned by user $owner"
  if (( (8#$mode & 8#022) != 0 && (8#$mode & 8#1000) == 0 )); then
    refuse "$1" "a folder above it writable by other users (mode $mode)"
  fi
}

# A folder of the run folder: this user's own real folder that no one else may write to.
check_own_folder() {
  [ -L "$1" ] && refuse "$1" "a symbolic link"
  [ -d "$1" ] || refuse "$1" "not a folder"
  local owner mode
  read_owner_and_mode "$1"
  [ "$owner" = "$(id -u)" ] || refuse "$1" "owned by user $owner, not by this user ($(id -u))"
  (( (8#$mode & 8#022) == 0 )) || refuse "$1" "writable by other users (mode $mode)"
}

# A folder of the run folder, made 0700 when missing.
make_own_folder() {
  mkdir -m 0700 -- "$1" 2>/dev/null || true
  check_own_folder "$1"
}

# The folders above the run folder, then the run folder's own ones: first those that exist, so
# that a refusal leaves everything as it was; then the missing ones are made 0700 and everything
# is checked again (another user may have been quicker). The program makes its log folder itself:
# one an earlier run left is checked as well.
prepare_run_folder() {
  local -a above own=("$run_dir" "$run_dir/app" "$exe_dir" "$exe_dir/webext" "$exe_dir/config" "$run_dir/config")
  local folder
  mapfile -t above < <(folders_above "$run_dir")
  for folder in "${above[@]}"; do
    if [ -e "$folder" ]; then check_above "$folder"; fi
  done
  for folder in "${own[@]}" "$exe_dir/log"; do
    if [ -e "$folder" ] || [ -L "$folder" ]; then check_own_folder "$folder"; fi
  done
  for folder in "${above[@]}"; do
    if [ -e "$folder" ]; then check_above "$folder"; else make_own_folder "$folder"; fi
  done
  for folder in "${own[@]}"; do make_own_folder "$folder"; done
}

# The folders above `$1`, outermost first.
folders_above() {
  local -a parts
  local path="" part
  IFS=/ read -r -a parts <<<"${1#/}"
  for part in "${parts[@]:0:${#parts[@]}-1}"; do
    path="$path/$part"
    echo "$path"
  done
}

# The run folder as given: not a link, and every link or folder above it this user's or root's,
# so that no one else chose where its links lead. Resolved before the checks and again after
# them: a link made or changed meanwhile is refused too.
check_given_run_folder() {
  local folder resolved
  resolved=$(realpath -m -- "$run_dir")
  while IFS= read -r folder; do
    if [ -e "$folder" ] || [ -L "$folder" ]; then check_above "$folder"; fi
  done < <(folders_above "$run_dir")
  [ -L "$run_dir" ] && refuse "$run_dir" "a symbolic link"
  [ "$(realpath -m -- "$run_dir")" = "$resolved" ] || refuse "$run_dir" "changed while it was checked"
  run_dir=$resolved
  exe_dir="$run_dir/app/$program"
  pid_file="$run_dir/$program.pid"
  export "$run_dir_variable=$run_dir"
}

check_given_run_folder
prepare_run_folder
scripts/install-deps.sh
# The program's target brings its web extension and resources along.
scripts/build.sh "$program"
build_dir="${BUILD_DIR:-build}"

# What the script writes is the user's alone; the program keeps the user's own umask.
user_umask=$(umask)
umask 077
cp -f "$build_dir/app_$program/$program" "$exe_dir/$program"
cp -f "$build_dir/app_$program"/webext/*.so "$exe_dir/webext/"
for folder in html resources; do
  rm -rf "${exe_dir:?}/$folder"
  if [ -d "$source_dir/app_$program/$folder" ]; then cp -r "$source_dir/app_$program/$folder" "$exe_dir/$folder"; fi
done
# config.ini holds what pages store (write_ini): readable by the user alone, also when an earlier
# run left it open to others.
[ -e "$exe_dir/config/config.ini" ] || printf '[config]\n' > "$exe_dir/config/config.ini"
chmod 0600 "$exe_dir/config/config.ini"
if [ ! -e "$run_dir/config/config.toml" ]; then
  printf '[config]\nserverip = "127.0.0.1"\nhttpport = 16510\napiport = 16520\n' > "$run_dir/config/config.toml"
fi
# The program's process id goes into a fresh file of the user's alone.
rm -f "$pid_file"
: >"$pid_file"
echo "run folder: $run_dir (logs in $exe_dir/log)"
umask "$user_umask"

if [ -n "${DISPLAY:-}" ]; then
  run_passing_signals bash -c 'echo $$ > "$0"; exec "$@"' "$pid_file" "$exe_dir/$program" "$@"
else
  run_passing_signals scripts/with-display.sh "$script" "$program" --in-private-display "$@"
fi
