#!/usr/bin/env bash
# Runs scripts/run-cashier.sh in the background as a user does, on a display of its own: the
# console must load its placeholder main page ("load_complete_handler find index url." in its
# log) and end with status 0 on SIGTERM.
set -euo pipefail
cd "$(dirname "$0")/.."
run_dir=$(mktemp -d)
trap 'rm -rf "$run_dir"' EXIT
CASHIER_RUN_DIR="$run_dir" DISPLAY="" scripts/run-cashier.sh >"$run_dir/run.out" 2>&1 &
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

if [ "$loaded" != 1 ] || [ "$status" != 0 ]; then
  echo "check-run-cashier: main page loaded: $loaded, exit status: $status" >&2
  cat "$run_dir/run.out" "$run_dir"/app/cashier/log/*.log >&2 2>/dev/null || true
  exit 1
fi
echo "check-run-cashier: the console loaded its main page and ended with status 0"
