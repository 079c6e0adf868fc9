#!/bin/sh
# report.html of a scores run opens in a headless Chromium without errors and
# shows its three plots (the page counts the plots that rendered with a size).
# Exit 77 (skipped) without Chromium; CI installs it.
set -eu
gallery=$1 fingers=$2
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || { echo "no chromium: skipped"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$fingers" --out "$dir/G" --fingers 6 --impressions 7 >/dev/null
"$gallery" enroll --gallery "$dir/G" --state "$dir/vm.state" --max-fingers 4 2>/dev/null
"$gallery" scores --gallery "$dir/G" --state "$dir/vm.state" --out "$dir/R" 2>/dev/null
# Chromium wants a writable home for its profile; CI runs as root, hence --no-sandbox.
HOME=$dir timeout 120 "$browser" --headless --no-sandbox --disable-gpu --user-data-dir="$dir/profile" \
    --dump-dom "file://$dir/R/report.html" >"$dir/dom.html" 2>"$dir/browser.log" || {
    cat "$dir/browser.log"; exit 1; }
grep -q 'data-plots-rendered="3"' "$dir/dom.html" || {
    echo "the plots did not render:"; grep -o '<body[^>]*>' "$dir/dom.html"; exit 1; }
if grep -q 'data-errors=' "$dir/dom.html"; then
    echo "the page raised errors"; exit 1
fi
grep -q 'class="det"' "$dir/dom.html"
grep -q '<h2>Fingers, worst first</h2>' "$dir/dom.html"
