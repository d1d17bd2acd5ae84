#!/usr/bin/env bash
# Camera RAW and JPEG XL through marrowfen-cli:
#  1. the queue thumbnail of a 24 MP DNG (6000x4000 mosaic with a 1620x1080 preview,
#     made by tests/data/tools/make_raw.py --large: no camera files are in Debian),
#     CPU per file, and of the small DNGs of tests/data;
#  2. that DNG converted to a 1920x1080 JPEG, against dcraw_emu's development of it
#     followed by our JPEG path from its TIFF;
#  3. JPEG XL at the slider against lossy WebP at the same value: SSIM
#     (bench/ssim.py) and bytes, on the 12 MP photo and the portrait fitted to
#     1920x1080;
#  4. the encoding time of that photo (4000x3000 fitted to 1440x1080) as JPEG XL and
#     as lossy WebP, less a run that writes BMP (decode, fit, no encoder);
#  5. lossless JPEG recompression of the sample photos: bytes saved, and djxl's
#     rebuilt JPEG compared byte for byte with the source.
#
# Usage: bench/raw_jxl.sh [path/to/marrowfen-cli]   Environment: RUNS (default 5).
# Needs hyperfine, cjxl/djxl (libjxl-tools), dcraw_emu (libraw-bin), vips
# (libvips-tools) and Debian's python3 with python3-numpy, -pil and -tifffile.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
testdata=${TESTDATA:-$repo/tests/data}
runs=${RUNS:-5}
cli=${1:-$repo/build/default/marrowfen-cli}
[ -x "$cli" ] || { echo "marrowfen-cli not found at $cli; build it or pass its path" >&2; exit 2; }
for tool in hyperfine djxl dcraw_emu vips; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/deps.sh bench" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
py=/usr/bin/python3

echo "## 1. RAW queue thumbnail"
$py "$testdata/tools/make_raw.py" --large "$work/big24.dng" 6000 4000
$py -c "
import sys; sys.path.insert(0, '$testdata/tools'); import make_raw
open('$work/preview.jpg', 'wb').write(make_raw.preview_jpeg(1620, 1080))"
hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/thumb.json" \
  -n "thumbnail 24 MP DNG" "$cli thumbnail --out $work/t $work/big24.dng" \
  -n "thumbnail 120x80 DNG" "$cli thumbnail --out $work/t $testdata/raw/bayer_120x80.dng" \
  -n "thumbnail 1620x1080 JPEG (the preview alone)" "$cli thumbnail --out $work/t $work/preview.jpg" \
  >/dev/null
$py - "$work/thumb.json" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(f"| {r['command']} | wall {r['mean']*1000:.0f} ms | CPU {(r['user']+r['system'])*1000:.0f} ms |")
PY

echo; echo "## 2. 24 MP DNG to a 1920x1080 JPEG"
hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/full.json" \
  -n "marrowfen-cli" "$cli convert --format jpg --resize fit:1920x1080 --overwrite --out $work/a $work/big24.dng" \
  -n "dcraw_emu + marrowfen-cli from its TIFF" \
     "dcraw_emu -w -6 -T -Z $work/dev.tiff $work/big24.dng && $cli convert --format jpg --resize fit:1920x1080 --overwrite --out $work/b $work/dev.tiff" \
  >/dev/null
$py - "$work/full.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
for x in r:
    print(f"| {x['command']} | wall {x['mean']:.2f} s | CPU {x['user']+x['system']:.2f} s |")
print(f"ratio (ours / reference): wall {r[0]['mean']/r[1]['mean']:.2f}, "
      f"CPU {(r[0]['user']+r[0]['system'])/(r[1]['user']+r[1]['system']):.2f}")
PY

echo; echo "## 3. JPEG XL and lossy WebP at the same slider value"
echo "| photo | slider | WebP SSIM | WebP bytes | JXL SSIM | JXL bytes | JXL × WebP |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for photo in jpeg/photo_4000x3000.jpg jpeg/portrait_800x1202.jpg; do
  name=$(basename "$photo" .jpg)
  "$cli" convert --format png --resize fit:1920x1080 --overwrite --out "$work/ref" "$testdata/$photo" >/dev/null
  for q in 50 70 85 90 95; do
    for f in webp jxl; do
      "$cli" convert --format $f --quality $q --overwrite --out "$work/$f$q" "$work/ref/$name.png" >/dev/null
      vips copy "$work/$f$q/$name.$f" "$work/$f$q/$name.png"
    done
    ws=$($py "$repo/bench/ssim.py" "$work/ref/$name.png" "$work/webp$q/$name.png")
    js=$($py "$repo/bench/ssim.py" "$work/ref/$name.png" "$work/jxl$q/$name.png")
    wb=$(stat -c %s "$work/webp$q/$name.webp"); jb=$(stat -c %s "$work/jxl$q/$name.jxl")
    echo "| $name | $q | $ws | $wb | $js | $jb | $($py -c "print(f'{$jb/$wb:.2f}')") |"
  done
done

echo; echo "## 4. Encoding a 12 MP photo fitted to 1920x1080, quality 85"
photo=$testdata/jpeg/photo_4000x3000.jpg
args=()
for f in bmp webp jxl; do
  args+=(-n "$f" "$cli convert --format $f --quality 85 --resize fit:1920x1080 --overwrite --out $work/e$f $photo")
done
hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/enc.json" "${args[@]}" >/dev/null
$py - "$work/enc.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
cpu = lambda x: x["user"] + x["system"]
enc = {f: (r[f]["mean"] - r["bmp"]["mean"], cpu(r[f]) - cpu(r["bmp"])) for f in ("webp", "jxl")}
for f, (wall, c) in enc.items():
    print(f"| {f} | encode wall {wall*1000:.0f} ms | encode CPU {c*1000:.0f} ms |")
print(f"JXL / WebP: wall {enc['jxl'][0]/enc['webp'][0]:.2f}, CPU {enc['jxl'][1]/enc['webp'][1]:.2f}")
PY

echo; echo "## 5. Lossless JPEG recompression (quality 100, no pixel operation)"
echo "| photo | JPEG bytes | JXL bytes | saved | djxl gives back the JPEG |"
echo "|---|---:|---:|---:|---|"
total_j=0; total_x=0
for photo in "$testdata"/jpeg/photo_*.jpg "$testdata"/jpeg/portrait_*.jpg; do
  name=$(basename "$photo" .jpg)
  "$cli" convert --format jxl --quality 100 --overwrite --out "$work/l" "$photo" >/dev/null
  djxl "$work/l/$name.jxl" "$work/l/$name.rebuilt.jpg" >/dev/null 2>&1
  same=no; cmp -s "$photo" "$work/l/$name.rebuilt.jpg" && same=yes
  jb=$(stat -c %s "$photo"); xb=$(stat -c %s "$work/l/$name.jxl")
  total_j=$((total_j + jb)); total_x=$((total_x + xb))
  echo "| $name | $jb | $xb | $($py -c "print(f'{1-$xb/$jb:.1%}')") | $same |"
done
echo "| all | $total_j | $total_x | $($py -c "print(f'{1-$total_x/$total_j:.1%}')") | |"
