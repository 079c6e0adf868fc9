#!/bin/sh
# A gallery enrollment recorded with --trace decodes with dactyl-trace (show,
# --json, stats) and replays through --device replay:FILE to the same record
# file; a run that leaves the recording stops with the exchange named.
set -eu
gallery=$1 fingers=$2 tracer=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$fingers" --out "$dir/G" --fingers 3 --impressions 6 >/dev/null
"$fingers" --out "$dir/other" --fingers 3 --impressions 6 --seed 99 >/dev/null
"$gallery" enroll --gallery "$dir/G" --enroll-samples 0-2 --trace "$dir/run.pcapng" 2>/dev/null
[ "$(stat -c %a "$dir/run.pcapng")" = 600 ]
mv "$dir/G/EnrollRecord.csv" "$dir/recorded.csv"

"$tracer" show "$dir/run.pcapng" >"$dir/show"
grep -q '  USB [0-9]*  ->  read system parameters  =>  00 Success - status ' "$dir/show"
grep -q '  ->  empty library  =>  00 Success' "$dir/show"
grep -q '  ->  image 256 × 288, 576 packets, 73 728 bytes, ' "$dir/show"
grep -q '  ->  generate character (buffer 3)  =>  00 Success' "$dir/show"
grep -q '  ->  store (buffer 1, page 2)  =>  00 Success' "$dir/show"
"$tracer" show "$dir/run.pcapng" --json >"$dir/json"
grep -q '"instruction":6,"instruction_name":"store","parameters":"buffer 1, page 0","confirmation":0' "$dir/json"
"$tracer" stats "$dir/run.pcapng" >"$dir/stats"
grep -Eq '^generate character +9 +0 +0 +0 ' "$dir/stats"
grep -Eq '^store +3 ' "$dir/stats"
grep -q '^transfers: 9, 663 552 bytes' "$dir/stats"

# Bad arguments and files: one line of reason, nothing decoded.
if "$tracer" show "$dir/missing.pcapng" 2>"$dir/err"; then exit 1; fi
grep -q "^dactyl-trace: .*$dir/missing.pcapng" "$dir/err"
printf 'not a trace at all' >"$dir/bad.pcapng"
if "$tracer" stats "$dir/bad.pcapng" 2>"$dir/err"; then exit 1; fi
grep -q 'not a pcapng file' "$dir/err"
if "$tracer" frobnicate 2>/dev/null; then exit 1; fi

# The replay answers as the module did: the same record file.
"$gallery" enroll --gallery "$dir/G" --enroll-samples 0-2 --device "replay:$dir/run.pcapng" \
    --replay-at-once 2>/dev/null
cmp "$dir/recorded.csv" "$dir/G/EnrollRecord.csv"
# At the recorded pace too (a short run: one finger).
"$gallery" enroll --gallery "$dir/G" --enroll-samples 0-2 --max-fingers 1 \
    --trace "$dir/one.pcapng" 2>/dev/null
cp "$dir/G/EnrollRecord.csv" "$dir/one.csv"
"$gallery" enroll --gallery "$dir/G" --enroll-samples 0-2 --max-fingers 1 \
    --device "replay:$dir/one.pcapng" 2>/dev/null
cmp "$dir/one.csv" "$dir/G/EnrollRecord.csv"

# Other images: the replay stops at the first image that differs, and says so.
if "$gallery" enroll --gallery "$dir/other" --enroll-samples 0-2 \
    --device "replay:$dir/run.pcapng" --replay-at-once 2>"$dir/err" >/dev/null; then
    echo "a diverging replay succeeded"
    exit 1
fi
grep -q "^dactyl-gallery: replay of USB [0-9]* stopped at exchange 3 (download image), the host's data packet 1: expected data 128 bytes \[EF 01 FF FF FF FF 02 00 82 " "$dir/err"
grep -q "received data 128 bytes \[EF 01 " "$dir/err"
