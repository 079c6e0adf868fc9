#!/usr/bin/env bash
# Runs every benchmark program of a build folder and prints its figures.
set -uo pipefail
build=${1:-build}
status=0
for exe in "$build"/bin/bench_*; do
    [ -x "$exe" ] || continue
    echo "=== $(basename "$exe")"
    QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$exe" || status=1
done
exit $status
