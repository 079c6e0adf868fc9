#!/bin/sh
# dactyl-fingers writes a gallery folder named by the gallery naming scheme
# and refuses bad options without writing anything.
set -eu
program=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$program" -o "$dir/gallery" -f 2 -i 2 -d 3 --first 9 -W 200 -H 220 >/dev/null
[ "$(ls "$dir/gallery" | tr '\n' ' ')" = "009000.bmp 009001.bmp 010000.bmp 010001.bmp " ]
# 8-bit BMP: 1078-byte header, rows padded to 200 bytes, 220 rows.
[ "$(wc -c < "$dir/gallery/010001.bmp")" -eq $((1078 + 200 * 220)) ]
[ "$(head -c 2 "$dir/gallery/009000.bmp")" = "BM" ]

# Every profile writes its own impressions of the same finger.
for profile in standard hard field; do
    "$program" -o "$dir/$profile" -f 1 -i 1 -p "$profile" >/dev/null
done
for other in standard hard; do
    if cmp -s "$dir/$other/0010000.bmp" "$dir/field/0010000.bmp"; then
        echo "field writes the same impression as $other"
        exit 1
    fi
done

for bad in "-f 0" "-p soft" "-d 1 -i 11" "--bogus 1" "-W x"; do
    if "$program" -o "$dir/bad" $bad 2>/dev/null; then
        echo "accepted: $bad"
        exit 1
    fi
done
[ ! -e "$dir/bad" ] || [ -z "$(ls "$dir/bad")" ]
