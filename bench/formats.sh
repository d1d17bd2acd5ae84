#!/usr/bin/env bash
# Times the lossy output formats on the 12 MP sample photo fitted to 1920x1080
# (1440x1080), and prints each file's size and its PSNR against the same photo
# fitted and written losslessly.
#
# The encoding time of a format is its run less a run that writes BMP (decoding,
# fitting and writing an uncompressed file): what is left is the encoder. The
# ratios to lossy WebP are what the AVIF speed setting and the x265 preset were
# chosen by (AVIF at most about 3x WebP). Wall times on a busy machine vary a lot;
# the CPU times (user + system) are steadier.
#
# Usage: bench/formats.sh [path/to/marrowfen-cli]    Environment: RUNS (default 5),
# QUALITY (default 85), TESTDATA (default tests/data).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
testdata=${TESTDATA:-$repo/tests/data}
runs=${RUNS:-5}
quality=${QUALITY:-85}
cli=${1:-$repo/build/default/marrowfen-cli}
[ -x "$cli" ] || { echo "marrowfen-cli not found at $cli; build it or pass its path" >&2; exit 2; }
for tool in hyperfine compare python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/deps.sh bench" >&2; exit 2; }
done
photo=$testdata/jpeg/photo_4000x3000.jpg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

formats=(bmp webp avif heic)
args=()
for f in "${formats[@]}"; do
  args+=(-n "$f" "$cli convert --format $f --quality $quality --resize fit:1920x1080 --overwrite --out $work/$f $photo")
done
hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/times.json" "${args[@]}" >/dev/null

"$cli" convert --format png --resize fit:1920x1080 --out "$work/ref" "$photo" >/dev/null
for f in webp avif heic; do
  # ImageMagick reads AVIF and HEIC through libheif, WebP through libwebp. It
  # keeps a HEIF picture in YCbCr, and compare would then set YCbCr values
  # against RGB ones, so each file goes through an sRGB PNG first.
  convert "$work/$f/photo_4000x3000.$f" "$work/$f.png"
  compare -metric PSNR "$work/ref/photo_4000x3000.png" "$work/$f.png" null: \
    2>"$work/$f.psnr" || true
done

python3 - "$work" "$quality" <<'PY'
import json, os, sys
work, quality = sys.argv[1], sys.argv[2]
runs = {r["command"]: r for r in json.load(open(os.path.join(work, "times.json")))["results"]}
base = runs["bmp"]
enc = {f: (runs[f]["mean"] - base["mean"], runs[f]["user"] + runs[f]["system"] - base["user"] - base["system"])
       for f in ("webp", "avif", "heic")}
print(f"Quality {quality}, 4000x3000 JPEG fitted to 1440x1080\n")
print("| format | encode wall [ms] | × WebP | encode CPU [ms] | × WebP | bytes | × WebP | PSNR [dB] |")
print("|---|---:|---:|---:|---:|---:|---:|---:|")
size = {f: os.path.getsize(os.path.join(work, f, f"photo_4000x3000.{f}")) for f in enc}
for f, (wall, cpu_) in enc.items():
    psnr = open(os.path.join(work, f + ".psnr")).read().strip()
    print(f"| {f} | {wall*1000:.0f} | {wall/enc['webp'][0]:.2f} | {cpu_*1000:.0f} | {cpu_/enc['webp'][1]:.2f} "
          f"| {size[f]:,} | {size[f]/size['webp']:.2f} | {psnr} |")
PY
