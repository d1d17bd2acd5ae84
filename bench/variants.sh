#!/usr/bin/env bash
# Several outputs from one photo (not part of the test run): a folder of COUNT
# 12 MP JPEGs converted to three variants at once (2560 px JPEG q85, 1280 px
# WebP q80, a 400 px JPEG thumbnail) against the largest variant alone, in
# alternating rounds by paired.sh. The three come from one decode of each photo,
# so the figure to quote is the wall ratio of "three variants" to "largest alone"
# (the target is at most 1.6). Both runs use every core (--jobs nproc).
# Usage: bash bench/variants.sh [path/to/marrowfen-cli]
#        COUNT=12 ROUNDS=5 by default.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
cli="${1:-$repo/build/default/marrowfen-cli}"
COUNT="${COUNT:-12}"
ROUNDS="${ROUNDS:-5}"
[ -x "$cli" ] || { echo "missing $cli: build first" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/marrowfen-variants-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo "## Conditions"
echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $COUNT photos of 4000x3000"
echo

mkdir "$work/photos"
for i in $(seq -w 1 "$COUNT"); do
  cp "$repo/tests/data/jpeg/photo_4000x3000.jpg" "$work/photos/p$i.jpg"
done
sync

jobs="--jobs $(nproc)"
largest="--variant suffix=-2560,format=jpg,quality=85,resize=fit:2560x2560"
three="$largest --variant suffix=-1280,format=webp,quality=80,resize=fit:1280x1280"
three="$three --variant suffix=-thumb,format=jpg,quality=85,resize=fit:400x400"

echo "## Three variants against the largest alone"
SETUP="rm -rf $work/out-one $work/out-three" bash "$repo/bench/paired.sh" "$ROUNDS" \
  "largest alone" "$cli convert $jobs $largest --out $work/out-one $work/photos" \
  "three variants" "$cli convert $jobs $three --out $work/out-three $work/photos"

