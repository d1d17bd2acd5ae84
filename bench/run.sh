#!/usr/bin/env bash
# Times marrowfen-cli against libvips and ImageMagick on the sample photos in tests/data.
# Builds nothing: build first (cmake --preset default && cmake --build --preset default).
#
# Usage: bench/run.sh [path/to/marrowfen-cli]
# Environment: RUNS (default 5) timed runs per command, PNG_RUNS (default 3) for the
# slow PNG case, TESTDATA (default tests/data).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
testdata=${TESTDATA:-$repo/tests/data}
runs=${RUNS:-5}
png_runs=${PNG_RUNS:-3}

find_cli() {
  if [ $# -gt 0 ] && [ -n "$1" ]; then echo "$1"; return; fi
  local c
  for c in "$repo"/build/default/marrowfen-cli "$repo"/build/release/marrowfen-cli \
           "$repo"/build/default/tools/cli/marrowfen-cli "$repo"/build/*/marrowfen-cli \
           "$repo"/build/*/tools/cli/marrowfen-cli; do
    if [ -x "$c" ]; then echo "$c"; return; fi
  done
  return 1
}

cli=$(find_cli "${1:-}") || {
  echo "marrowfen-cli not found under $repo/build; build it or pass its path" >&2
  exit 2
}
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")
for tool in vips vipsthumbnail vipsheader convert; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/deps.sh bench" >&2; exit 2; }
done

images=(jpeg/photo_original_5312x2988.jpg jpeg/photo_4000x3000.jpg)
for img in "${images[@]}"; do
  [ -f "$testdata/$img" ] || { echo "missing sample $testdata/$img" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{m,v,mt,vt,mp,ip}

have_hyperfine=0
command -v hyperfine >/dev/null && have_hyperfine=1

# compare RUNS NAME1 CMD1 NAME2 CMD2: both commands timed in one go.
compare() {
  local n=$1; shift
  if [ "$have_hyperfine" = 1 ]; then
    hyperfine --style basic --warmup 1 --runs "$n" \
      --export-markdown "$work/table.md" -n "$1" "$2" -n "$3" "$4" >/dev/null
    cat "$work/table.md"
    echo
    return
  fi
  local name cmd i start end total best t
  printf '| Command | Mean [ms] | Min [ms] |\n|:---|---:|---:|\n'
  while [ $# -gt 0 ]; do
    name=$1 cmd=$2; shift 2
    bash -c "$cmd" >/dev/null 2>&1  # warm-up
    total=0 best=
    for ((i = 0; i < n; i++)); do
      start=$(date +%s%N)
      bash -c "$cmd" >/dev/null 2>&1
      end=$(date +%s%N)
      t=$(((end - start) / 1000000))
      total=$((total + t))
      if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
    done
    printf '| `%s` | %d | %d |\n' "$name" $((total / n)) "$best"
  done
  echo
}

size_of() { stat -c %s "$1"; }

echo "marrowfen-cli: $cli"
echo "vips: $(vips --version)"
echo "ImageMagick: $(convert -version | head -1)"
echo "CPUs: $(nproc); runs: $runs (PNG: $png_runs); timer: $([ $have_hyperfine = 1 ] && echo hyperfine || echo date loop)"
echo

for img in "${images[@]}"; do
  src=$testdata/$img
  base=$(basename "$img" .jpg)
  w=$(vipsheader -f width "$src")
  h=$(vipsheader -f height "$src")
  scale=$(awk -v w="$w" -v h="$h" 'BEGIN { s = 1920 / w; if (1080 / h < s) s = 1080 / h; printf "%.8f", s }')

  echo "## $base ($w x $h)"
  echo
  echo "### (a) decode, fit 1920x1080 (Lanczos 3), JPEG quality 85"
  echo
  compare "$runs" \
    "marrowfen-cli convert --resize fit:1920x1080" \
    "'$cli' convert --format jpg --quality 85 --resize fit:1920x1080 --overwrite --out '$work/m' '$src'" \
    "vips resize $scale --kernel lanczos3" \
    "vips resize '$src' '$work/v/$base.jpg[Q=85]' $scale --kernel lanczos3"
  echo "outputs: marrowfen $(vipsheader -f width "$work/m/$base.jpg")x$(vipsheader -f height "$work/m/$base.jpg"), $(size_of "$work/m/$base.jpg") bytes;" \
       "vips $(vipsheader -f width "$work/v/$base.jpg")x$(vipsheader -f height "$work/v/$base.jpg"), $(size_of "$work/v/$base.jpg") bytes"
  echo

  echo "### (b) thumbnail 160x120, JPEG quality 70"
  echo
  compare "$runs" \
    "marrowfen-cli thumbnail" \
    "'$cli' thumbnail --overwrite --out '$work/mt' '$src'" \
    "vipsthumbnail -s 160x120" \
    "vipsthumbnail -s 160x120 -o '$work/vt/%s.jpg[Q=70]' '$src'"
  echo "outputs: marrowfen $(vipsheader -f width "$work/mt/${base}_thumb.jpg")x$(vipsheader -f height "$work/mt/${base}_thumb.jpg");" \
       "vips $(vipsheader -f width "$work/vt/$base.jpg")x$(vipsheader -f height "$work/vt/$base.jpg")"
  echo

  echo "### (c) PNG at the best compression"
  echo
  compare "$png_runs" \
    "marrowfen-cli convert --format png" \
    "'$cli' convert --format png --overwrite --out '$work/mp' '$src'" \
    "convert -quality 95" \
    "convert '$src' -quality 95 '$work/ip/$base.png'"
  echo "output sizes: marrowfen $(size_of "$work/mp/$base.png") bytes; ImageMagick $(size_of "$work/ip/$base.png") bytes"
  echo
done
