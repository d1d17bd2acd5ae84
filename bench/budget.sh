#!/usr/bin/env bash
# What a size budget costs: the same photos converted with and without
# --max-size, timed in alternating rounds by bench/paired.sh, whose ratio column
# is the figure to quote (the target is at most 3x a plain run).
#
#   plain   decode -> fit 1920x1080 -> FORMAT at the slider's quality
#   budget  the same with a limit most outputs only meet below that quality,
#           so the search runs for nearly every file
#   unfit   the same with a limit no output meets: every file searches down to
#           quality 1 and is written there (the longest search); the CLI then
#           ends with status 1, which is expected here
#
# Builds nothing: build first (cmake --preset default && cmake --build --preset default).
# Usage: bench/budget.sh [path/to/marrowfen-cli]
# Environment: ROUNDS (default 5), FORMATS (default "jpg webp"; avif too is
# slow), MAX_SIZE (the limit for every format instead of the built-in ones),
# TESTDATA.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
testdata=${TESTDATA:-$repo/tests/data}
rounds=${ROUNDS:-5}
formats=${FORMATS:-jpg webp}
cores=$(nproc)

cli=${1:-}
if [ -z "$cli" ]; then
  for c in "$repo"/build/release/marrowfen-cli "$repo"/build/default/marrowfen-cli; do
    if [ -x "$c" ]; then cli=$c; break; fi
  done
fi
[ -n "$cli" ] && [ -x "$cli" ] || { echo "marrowfen-cli not found; build it or pass its path" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Eight camera photographs of 12 and 16 MP.
photos=$work/photos
mkdir -p "$photos"
for i in 0 1 2 3; do cp "$testdata/jpeg/photo_4000x3000.jpg" "$photos/a$i.jpg"; done
for i in 0 1 2 3; do cp "$testdata/jpeg/photo_original_5312x2988.jpg" "$photos/b$i.jpg"; done

# The slider's quality and a limit below what it gives at 1920x1080 for these photos.
quality() { case $1 in jpg) echo 85 ;; webp) echo 80 ;; *) echo 75 ;; esac; }
limit() { case $1 in jpg) echo 120K ;; webp) echo 55K ;; *) echo 30K ;; esac; }

sizes() {  # total bytes and the largest file of a folder
  find "$1" -type f -printf '%s\n' | sort -n | awk '{t += $1; m = $1} END {printf "%d files, %.1f KB in all, largest %.1f KB", NR, t / 1024, m / 1024}'
}

for format in $formats; do
  q=$(quality "$format")
  max=${MAX_SIZE:-$(limit "$format")}
  base="$cli convert --jobs $cores --format $format --quality $q --resize fit:1920x1080 --overwrite"
  echo "## $format at quality $q, --max-size $max (and 1K for the unfit case), $cores jobs"
  echo
  SETUP="rm -rf $work/plain $work/budget $work/unfit" bash "$repo/bench/paired.sh" "$rounds" \
    plain "$base --out $work/plain $photos" \
    budget "$base --max-size $max --out $work/budget $photos" \
    unfit "$base --max-size 1K --out $work/unfit $photos || test \$? -eq 1"
  echo
  # One more run each, to show what the limit did to the files.
  rm -rf "$work/plain" "$work/budget"
  $base --out "$work/plain" "$photos" >/dev/null
  $base --max-size "$max" --out "$work/budget" "$photos" >/dev/null
  echo "plain:  $(sizes "$work/plain")"
  echo "budget: $(sizes "$work/budget")"
  echo
done
