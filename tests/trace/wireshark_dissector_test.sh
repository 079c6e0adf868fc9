#!/bin/sh
# The shipped Wireshark dissector through tshark: a simulator trace with a
# corrupted acknowledge shows the instruction names, the confirmation codes,
# the bad checksum as expert info, and takes display filters on its fields.
# tshark runs unprivileged: as root it is run as nobody (Wireshark warns
# against dissecting as root, and a site may refuse Lua scripts to root).
set -eu
gallery=$1 fingers=$2 sim=$3 dissector=$4
command -v tshark >/dev/null || { echo "tshark is missing (make deps installs it)"; exit 1; }
dir=$(mktemp -d)
simpid=
cleanup() {
    [ -z "$simpid" ] || kill "$simpid" 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT

"$fingers" --out "$dir/G" --fingers 1 --impressions 3 >/dev/null
mkfifo "$dir/in"
"$sim" --trace "$dir/sim.pcapng" <"$dir/in" >"$dir/out" 2>&1 &
simpid=$!
exec 3>"$dir/in"
for _ in $(seq 50); do [ -s "$dir/out" ] && break; sleep 0.1; done
pty=$(head -n 1 "$dir/out")
# The first command is answered with a corrupt acknowledge, then all is well.
echo "fail corrupt 1" >&3
for _ in $(seq 50); do grep -q '^ok' "$dir/out" && break; sleep 0.1; done
if "$gallery" enroll --gallery "$dir/G" --enroll-samples 0-2 --device "com:$pty" 2>/dev/null; then
    echo "the corrupt acknowledge went unnoticed"
    exit 1
fi
"$gallery" enroll --gallery "$dir/G" --enroll-samples 0-2 --device "com:$pty" 2>/dev/null
echo quit >&3
exec 3>&-
wait "$simpid"
simpid=

cp "$dissector" "$dir/dactyl.lua"
chmod 755 "$dir"
chmod 644 "$dir/sim.pcapng" "$dir/dactyl.lua"
run_tshark() {
    if [ "$(id -u)" = 0 ]; then
        HOME="$dir" setpriv --reuid=nobody --regid=nogroup --clear-groups \
            tshark -X "lua_script:$dir/dactyl.lua" -r "$dir/sim.pcapng" "$@"
    else
        tshark -X "lua_script:$dir/dactyl.lua" -r "$dir/sim.pcapng" "$@"
    fi
}
run_tshark >"$dir/summary" 2>"$dir/err" || { cat "$dir/err"; exit 1; }
if grep -q 'Lua' "$dir/err"; then cat "$dir/err"; exit 1; fi
grep -q 'DACTYL .* -> Command: read system parameters' "$dir/summary"
grep -q '<- Acknowledge: 00 Success \[bad checksum\]' "$dir/summary"
grep -q -- '-> Command: download image' "$dir/summary"
grep -q 'Command: generate character (1)' "$dir/summary"
grep -q 'Command: merge characters' "$dir/summary"
grep -q -- '-> Data 128 bytes' "$dir/summary"
[ "$(run_tshark -Y 'dactyl.checksum.bad' 2>/dev/null | wc -l)" -eq 1 ]
run_tshark -Y 'dactyl.instruction == 0x0f' 2>/dev/null | grep -q 'read system parameters'
[ "$(run_tshark -Y 'dactyl.instruction == 0x05' 2>/dev/null | wc -l)" -eq 1 ]
run_tshark -Y 'dactyl.confirmation == 0x00' -T fields -e dactyl.confirmation 2>/dev/null | grep -q '^0x00'
run_tshark -V -Y 'dactyl.checksum.bad' 2>/dev/null >"$dir/detail"
grep -q 'Bad checksum' "$dir/detail"
grep -q 'Computed checksum' "$dir/detail"
grep -q 'Reply to: read system parameters (0x0f)' "$dir/detail"
