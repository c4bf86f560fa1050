#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (under a virtual display when
# there is none). Exits non-zero when any test fails. SANITIZE=1 builds and runs the whole
# suite with ASan and UBSan in build-asan/ (or BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${SANITIZE:-0}" = 1 ]; then
  export BUILD_DIR="${BUILD_DIR:-build-asan}" BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}"
fi
# The include rules of the layout.
scripts/check-layout.sh
scripts/install-deps.sh
scripts/build.sh
# The run script as a user runs it (a sanitized console needs the preload of the test runner).
if [ "${SANITIZE:-0}" != 1 ]; then
  scripts/check-run-cashier.sh
fi
if [ "${SANITIZE:-0}" = 1 ]; then
  # Every process's sanitizer reports, WebKit's and the end-to-end programs' included.
  export ZORVIK_SANITIZER_REPORTS="$(cd "$BUILD_DIR" && pwd)/sanitizer-reports"
  rm -rf "$ZORVIK_SANITIZER_REPORTS"
fi
# Most tests wait on programs, servers and timers far more than they compute: two run per core.
# Tests that run WebKitGTK (the end-to-end suites and the engine's own) count as two
# (PROCESSORS 2): one of them per core.
status=0
scripts/with-display.sh ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure \
  --no-tests=error --parallel "$((2 * $(nproc)))" --timeout 300 || status=$?
if [ -n "${ZORVIK_SANITIZER_REPORTS:-}" ] && [ -d "$ZORVIK_SANITIZER_REPORTS" ]; then
  # An empty file holds no report (one appears now and then for a web process): named, not failed.
  empty="$(find "$ZORVIK_SANITIZER_REPORTS" -type f -empty)"
  [ -z "$empty" ] || echo "empty sanitizer report files (nothing reported in them): $empty" >&2
  if [ -n "$(find "$ZORVIK_SANITIZER_REPORTS" -type f ! -empty)" ]; then
    echo "sanitizer reports in $ZORVIK_SANITIZER_REPORTS:" >&2
    find "$ZORVIK_SANITIZER_REPORTS" -type f ! -empty -exec head -n 60 {} + >&2
    status=1
  fi
fi
exit "$status"
