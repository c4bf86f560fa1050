#!/usr/bin/env bash
# Runs scripts/run-cashier.sh in the background as a user does, on a display of its own and in
# its default run folder (below XDG_STATE_HOME, here a scratch folder): the console must load its
# placeholder main page ("load_complete_handler find index url." in its log) and end with status 0
# on SIGTERM; the run folder is the user's alone (0700, config.ini 0600).
set -euo pipefail
cd "$(dirname "$0")/.."
state_dir=$(mktemp -d)
trap 'rm -rf "$state_dir"' EXIT
run_dir="$state_dir/zorvik-cashier"
env -u CASHIER_RUN_DIR XDG_STATE_HOME="$state_dir" DISPLAY="" scripts/run-cashier.sh >"$state_dir/run.out" 2>&1 &
runner=$!

loaded=0
for _ in $(seq 300); do
  if cat "$run_dir"/app/cashier/log/app_cashier-*.log 2>/dev/null | grep -q "load_complete_handler find index url."; then
    loaded=1
    break
  fi
  kill -0 "$runner" 2>/dev/null || break
  sleep 1
done
kill -TERM "$runner" 2>/dev/null || true
status=0
wait "$runner" || status=$?

modes=$(stat -c '%a' "$run_dir" "$run_dir/app/cashier/config/config.ini" 2>/dev/null | tr '\n' ' ' || true)
if [ "$loaded" != 1 ] || [ "$status" != 0 ] || [ "$modes" != "700 600 " ]; then
  echo "check-run-cashier: main page loaded: $loaded, exit status: $status, modes of the run folder and config.ini: $modes" >&2
  cat "$state_dir/run.out" "$run_dir"/app/cashier/log/*.log >&2 2>/dev/null || true
  exit 1
fi
echo "check-run-cashier: the console loaded its main page and ended with status 0"
