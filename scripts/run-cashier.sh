#!/usr/bin/env bash
# Installs what is missing, builds, and runs the console (under a virtual display when
# there is none).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exe="${BUILD_DIR:-build}/app_cashier/cashier"
if [ ! -x "$exe" ]; then
  echo "The console is not built yet: only its libraries and tests exist so far."
  exit 0
fi
exec scripts/with-display.sh "$exe" "$@"
