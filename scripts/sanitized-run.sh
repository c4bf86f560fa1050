#!/usr/bin/env bash
# Runs one test program of a sanitized build. WebKit's web processes are not built by us but
# load our web extension, so the ASan runtime is preloaded into every process the test starts.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export LD_PRELOAD="$(gcc -print-file-name=libasan.so)${LD_PRELOAD:+:$LD_PRELOAD}"
# Up to gcc 13 the runtime's __tls_get_addr interceptor can take a block of dynamic TLS for one of
# an old glibc and read past it, and the leak check at exit dies ("Tracer caught signal 11").
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1:intercept_tls_get_addr=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# With ZORVIK_SANITIZER_REPORTS set, every process writes its reports into that folder instead of
# its stderr: WebKit's processes and the programs of end-to-end tests write theirs where no test
# reads them, and a report there must not go unseen (scripts/test.sh lists them).
if [ -n "${ZORVIK_SANITIZER_REPORTS:-}" ]; then
  mkdir -p "$ZORVIK_SANITIZER_REPORTS"
  ASAN_OPTIONS="$ASAN_OPTIONS:log_path=$ZORVIK_SANITIZER_REPORTS/asan:log_exe_name=1"
  UBSAN_OPTIONS="$UBSAN_OPTIONS:log_path=$ZORVIK_SANITIZER_REPORTS/ubsan:log_exe_name=1"
fi
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$here/lsan-suppressions.txt:print_suppressions=0}"
# GTK's accessibility bridge leaks at start-up and wants a bus the tests do not run.
export NO_AT_BRIDGE=1
exec "$@"
