#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (under a virtual display when
# there is none). Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
scripts/with-display.sh ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure \
  --no-tests=error --parallel "$(nproc)" --timeout 300
