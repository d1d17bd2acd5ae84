#!/usr/bin/env bash
# Renaming benchmarks (not part of the test run), each pair side by side in one
# hyperfine invocation:
#  (a) names from the photos' own data: a dry run naming COUNT_NAMES queued JPEGs
#      with EXIF by {taken} against the same dry run by {name}, which reads no
#      header; the difference is what {taken} costs beyond intake;
#  (b) a rename-only run of COUNT_FILES 12 MP JPEGs (format "original", nothing
#      changes the pixels, so every output is a copy of its source's bytes)
#      against cp of the same files to the same disk;
#  (c) COUNT_SAME files all wanting one name (each gets the next free number)
#      against the same files keeping their distinct names, both dry runs: the
#      free-name search must not grow with the square of the files;
#  (d) renaming the originals (--move) of COUNT_FILES 12 MP JPEGs into another
#      folder on the same disk, each move journaled with its SHA-256 first,
#      against mv of the same files.
# Usage: bash bench/rename.sh [path/to/marrowfen-cli]
#        COUNT_NAMES=10000 COUNT_FILES=1000 COUNT_SAME=2000 RUNS=5 by default.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
cli="${1:-$repo/build/default/marrowfen-cli}"
COUNT_NAMES="${COUNT_NAMES:-10000}"
COUNT_FILES="${COUNT_FILES:-1000}"
COUNT_SAME="${COUNT_SAME:-2000}"
RUNS="${RUNS:-5}"
command -v hyperfine >/dev/null || { echo "needs hyperfine (bash scripts/deps.sh bench)" >&2; exit 1; }
[ -x "$cli" ] || { echo "missing $cli: build first" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/marrowfen-rename-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo "## Conditions"
echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $(df -h "$work" | awk 'NR==2 {print $1}') for the files"
echo

mkdir "$work/names"
for i in $(seq -w 1 "$COUNT_NAMES"); do
  cp "$repo/tests/data/jpeg/exif_camera_640x360.jpg" "$work/names/p$i.jpg"
done
echo "## (a) naming $COUNT_NAMES JPEGs: {taken} against {name} (dry runs)"
hyperfine --warmup 1 --runs "$RUNS" --style basic \
  -n '{taken}' "$cli convert --dry-run --pattern '{taken} {camera} {name}' --out $work/out-names $work/names" \
  -n '{name}' "$cli convert --dry-run --pattern '{name}' --out $work/out-names $work/names"
rm -rf "$work/names"
echo

mkdir "$work/big"
for i in $(seq -w 1 "$COUNT_FILES"); do
  cp "$repo/tests/data/jpeg/photo_4000x3000.jpg" "$work/big/p$i.jpg"
done
sync
echo "## (b) rename-only run of $COUNT_FILES 12 MP JPEGs against cp"
hyperfine --warmup 1 --runs "$RUNS" --style basic \
  --prepare "rm -rf $work/out-a $work/out-b; mkdir $work/out-b" \
  -n 'marrowfen-cli --format original' "$cli convert --format original --pattern '{n}-{name}' --out $work/out-a $work/big" \
  -n 'cp' "cp $work/big/* $work/out-b/"
echo

echo "## (c) $COUNT_SAME files wanting one name against distinct names (dry runs)"
mkdir "$work/same"
for i in $(seq -w 1 "$COUNT_SAME"); do
  cp "$repo/tests/data/jpeg/photo_160x90.jpg" "$work/same/p$i.jpg"
done
hyperfine --warmup 1 --runs "$RUNS" --style basic \
  -n 'one name' "$cli convert --dry-run --format original --pattern same --out $work/out-same $work/same" \
  -n 'distinct names' "$cli convert --dry-run --format original --pattern '{name}' --out $work/out-same $work/same"
rm -rf "$work/same"
echo

# The moved files go back to "big" before each run, outside the timing; the
# journal is written to a configuration folder of the benchmark's own.
echo "## (d) renaming the originals of $COUNT_FILES 12 MP JPEGs (--move) against mv"
mkdir -p "$work/moved" "$work/config"
hyperfine --warmup 1 --runs "$RUNS" --style basic \
  --prepare "find $work/moved -maxdepth 1 -type f -exec mv -t $work/big/ {} +; sync" \
  -n 'marrowfen-cli --move' "XDG_CONFIG_HOME=$work/config $cli convert --format original --move --pattern '{name}' --out $work/moved $work/big" \
  -n 'mv' "mv $work/big/* $work/moved/"
