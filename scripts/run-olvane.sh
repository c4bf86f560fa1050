#!/usr/bin/env bash
# Runs the customer-PC program in its run folder (OLVANE_RUN_DIR, by default
# ${XDG_STATE_HOME:-~/.local/state}/zorvik-olvane); see run-program.sh. Arguments are passed to
# the program ("restart", "command <service>").
exec "$(dirname "$0")/run-program.sh" olvane "$@"
