#!/usr/bin/env bash
# Runs a Windows test program under Wine (the command line given) with its
# output in a file, printed when the program ends. Wine's own processes
# (the service manager, a console host) can outlive the program holding
# whatever output they inherited open, which would leave CTest waiting for
# the end of a pipe long after the test ended.
set -uo pipefail
out="$(mktemp "${TMPDIR:-/tmp}/tarnwick-wine-output-XXXXXX")"
trap 'rm -f "$out"' EXIT
"$@" >"$out" 2>&1 </dev/null
status=$?
cat "$out"
exit "$status"
