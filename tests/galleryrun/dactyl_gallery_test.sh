#!/bin/sh
# dactyl-gallery: argument errors give one line and a non-zero exit; an
# enrollment and a false-reject run on the virtual module print summaries that
# agree with the record files; scores writes its five reports; the same runs through the simulator's
# pseudo-terminal write the same records (line times and scores aside).
set -eu
gallery=$1 fingers=$2 sim=$3
dir=$(mktemp -d)
simpid=
cleanup() {
    [ -z "$simpid" ] || kill "$simpid" 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT

"$fingers" --out "$dir/G" --fingers 4 --impressions 7 >/dev/null
mkdir "$dir/empty"

# Each bad invocation: non-zero, exactly one line on standard error, nothing written.
for bad in "bogus --gallery $dir/G" "enroll --gallery $dir/G --frobnicate" "enroll" \
           "enroll --gallery $dir/missing" "enroll --gallery $dir/empty" \
           "enroll --gallery $dir/G --device tty0" "enroll --gallery $dir/G --device com:" \
           "enroll --gallery $dir/G --device com:/dev/null@1234" \
           "enroll --gallery $dir/G --enroll-samples 4-1" "search --gallery $dir/G" \
           "search --gallery $dir/G --false-reject --false-accept" "scores --gallery $dir/G" \
           "enroll --gallery $dir/G --device usb:7" \
           "enroll --gallery $dir/G --device com:$dir/no-such-port"; do
    if "$gallery" $bad >"$dir/out" 2>"$dir/err"; then
        echo "accepted: $bad"
        exit 1
    fi
    [ "$(wc -l < "$dir/err")" -eq 1 ] || { echo "not one line for: $bad"; cat "$dir/err"; exit 1; }
    grep -q '^dactyl-gallery: ' "$dir/err"
done
[ ! -e "$dir/G/EnrollRecord.csv" ]

# Virtual module, library kept between the two runs.
"$gallery" enroll --gallery "$dir/G" --state "$dir/vm.state" --json >"$dir/enroll.json" 2>/dev/null
grep -q '"completed":true,"cancelled":false,"stored":4,"attempted":4,' "$dir/enroll.json"
[ "$(wc -l < "$dir/G/EnrollRecord.csv")" -eq 5 ]
"$gallery" search --gallery "$dir/G" --state "$dir/vm.state" --false-reject --json \
    >"$dir/search.json" 2>/dev/null
searches=$(sed 's/.*"searches":\([0-9]*\).*/\1/' "$dir/search.json")
misses=$(sed 's/.*"not_found":\([0-9]*\).*/\1/' "$dir/search.json")
[ "$searches" -eq 8 ]   # samples 5 and 6 of four fingers
[ "$(grep -c '^00[1-4]([56]): ' "$dir/G/FRR_Record.txt")" -eq "$searches" ]
[ "$(grep -ac 'ret=9, Time' "$dir/G/FRR_Record.txt")" -eq "$misses" ]

# Scores of the enrolled fingers and their five reports.
"$gallery" scores --gallery "$dir/G" --state "$dir/vm.state" --out "$dir/R" 2>/dev/null
for f in scores.csv det.csv det.svg histograms.svg summary.json; do [ -s "$dir/R/$f" ]; done
grep -q '"genuine_comparisons":8,"impostor_comparisons":24,' "$dir/R/summary.json"
grep -q '"security_levels":\[{"level":1,"threshold":30,.*{"level":5,"threshold":80,' "$dir/R/summary.json"

# Scores against an empty library (no --state) say so instead of giving rates.
if "$gallery" scores --gallery "$dir/G" --out "$dir/E" 2>"$dir/err"; then exit 1; fi
grep -q "the module's library is empty: enroll first, and pass --state to keep it" "$dir/err"
# Scores print their headline and, with --json, the summary.
"$gallery" scores --gallery "$dir/G" --state "$dir/vm.state" --out "$dir/R" --json \
    >"$dir/scores.json" 2>"$dir/err"
grep -q '^EER .* at threshold' "$dir/err"
grep -q '"complete":true,' "$dir/scores.json"
[ -s "$dir/R/report.html" ] && [ -s "$dir/R/fingers.csv" ]

# Record files outside the image folder; a folder that cannot take them is refused first.
"$gallery" enroll --gallery "$dir/G" --records "$dir/rec" --state "$dir/rec.state" 2>/dev/null
[ -s "$dir/rec/EnrollRecord.csv" ] && [ -s "$dir/rec/EnrollFailures.csv" ]
"$gallery" search --gallery "$dir/G" --records "$dir/rec" --state "$dir/rec.state" \
    --false-accept 2>/dev/null
[ -e "$dir/rec/FAR_Record.txt" ] && [ ! -e "$dir/G/FAR_Record.txt" ]
if "$gallery" enroll --gallery "$dir/G" --records "$dir/G/0010000.bmp/x" 2>"$dir/err"; then exit 1; fi
grep -q "^dactyl-gallery: cannot write the record folder: .*Not a directory" "$dir/err"

# A refusal is worded as one; a module at another address does not answer.
if "$gallery" enroll --gallery "$dir/G" --password 1234 2>"$dir/err"; then exit 1; fi
grep -q "the module refused verifying the password (code 0x13)" "$dir/err"
if "$gallery" enroll --gallery "$dir/G" --address 12345678 2>"$dir/err"; then exit 1; fi
grep -q "the module at address 12345678 does not answer" "$dir/err"

# Ctrl+C ends the scores run after its current step: exit 130, the report marked incomplete.
"$fingers" --out "$dir/B" --fingers 12 --impressions 16 >/dev/null
"$gallery" enroll --gallery "$dir/B" --state "$dir/b.state" 2>/dev/null
"$gallery" scores --gallery "$dir/B" --state "$dir/b.state" --out "$dir/RB" 2>"$dir/b.err" &
run=$!
tries=0
until grep -q '^scores: [1-9]' "$dir/b.err" || [ $tries -ge 300 ]; do sleep 0.05; tries=$((tries + 1)); done
kill -INT $run
status=0
wait $run || status=$?
[ "$status" -eq 130 ] || { echo "exit $status after Ctrl+C"; cat "$dir/b.err"; exit 1; }
grep -q '"complete":false,' "$dir/RB/summary.json"
grep -q 'class="incomplete"' "$dir/RB/report.html"

# The simulator on a pseudo-terminal, as a COM device.
mkdir "$dir/H"
cp "$dir/G/"*.bmp "$dir/H/"
mkfifo "$dir/sim.in"
exec 3<>"$dir/sim.in"
"$sim" --pty --state "$dir/sim.state" <"$dir/sim.in" >"$dir/sim.out" 2>/dev/null &
simpid=$!
tries=0
while [ ! -s "$dir/sim.out" ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
pty=$(head -n 1 "$dir/sim.out")
"$gallery" enroll --gallery "$dir/H" --device "com:$pty" >/dev/null 2>&1
"$gallery" search --gallery "$dir/H" --device "com:$pty@57600" --false-reject >/dev/null 2>&1
cmp "$dir/G/EnrollRecord.csv" "$dir/H/EnrollRecord.csv"
mask() { sed 's/Time= [0-9]* ms, Socre= [0-9]*/T/' "$1"; }
mask "$dir/G/FRR_Record.txt" >"$dir/g.txt"
mask "$dir/H/FRR_Record.txt" >"$dir/h.txt"
cmp "$dir/g.txt" "$dir/h.txt"
cmp "$dir/G/FRR_Recordx1.txt" "$dir/H/FRR_Recordx1.txt"
