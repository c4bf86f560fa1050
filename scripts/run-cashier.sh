#!/usr/bin/env bash
# Runs the front-desk console in its run folder (CASHIER_RUN_DIR, by default
# ${XDG_STATE_HOME:-~/.local/state}/zorvik-cashier); see run-program.sh. Arguments are passed to
# the console.
exec "$(dirname "$0")/run-program.sh" cashier "$@"
