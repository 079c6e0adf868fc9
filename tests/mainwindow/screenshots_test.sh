#!/bin/sh
# dactyl --screenshot saves every picture in both languages and exits.
set -eu
dactyl=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for language in 2052 1033; do
    mkdir -p "$dir/$language/shots" "$dir/$language/program" "$dir/$language/c"
    QT_QPA_PLATFORM=offscreen "$dactyl" --screenshot "$dir/$language/shots" \
        --language "$language" --program-folder "$dir/$language/program" \
        --drive-c "$dir/$language/c" >/dev/null 2>&1
    for shot in collapsed expanded expanded-screen sensor-waiting capture statistics com-failed; do
        file="$dir/$language/shots/$shot.png"
        [ -s "$file" ] || { echo "missing $language $shot.png"; exit 1; }
        [ "$(head -c 4 "$file" | tail -c 3)" = PNG ] || { echo "not a PNG: $file"; exit 1; }
    done
done
