#!/usr/bin/env bash
# What colour management, orientation and metadata cost on a 24-megapixel photo,
# for decode -> fit 1920x1080 (Lanczos 3) -> JPEG q85 with marrowfen-cli.
#
# The inputs are made here from the repository's samples (nothing is committed):
#   plain.jpg   6000x4000, no metadata, no profile
#   adobe.jpg   the same pixels tagged with the Adobe RGB (1998) profile of
#               tests/data/jpeg/icc_adobergb_640x360.jpg, so every pixel is converted
#   exif.jpg    the same pixels with the camera EXIF block (orientation 1) of
#               tests/data/jpeg/exif_camera_640x360.jpg, carried to the output
#   turned.jpg  the same with orientation 6, for what an actual turn costs
#
# Usage: bench/photo.sh [path/to/marrowfen-cli]     Environment: RUNS (default 10)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-10}
cli=${1:-}
if [ -z "$cli" ]; then
  for c in "$repo"/build/default/marrowfen-cli "$repo"/build/release/marrowfen-cli; do
    if [ -x "$c" ]; then cli=$c; break; fi
  done
fi
[ -n "$cli" ] && [ -x "$cli" ] || { echo "marrowfen-cli not found; build it or pass its path" >&2; exit 2; }
for tool in convert hyperfine; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/deps.sh bench" >&2; exit 2; }
done
data=$repo/tests/data/jpeg

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

convert "$data/photo_4000x3000.jpg" -resize '6000x4000!' -quality 92 "$work/plain.jpg"
convert "$data/icc_adobergb_640x360.jpg" "$work/adobe.icc"
# The first profile given to an untagged picture is assigned, not converted to.
convert "$work/plain.jpg" -profile "$work/adobe.icc" "$work/adobe.jpg"

# An APP1 segment with the camera block, right after the start of image.
with_exif() {  # with_exif EXIF_FILE OUT
  local size len
  size=$(stat -c %s "$1")
  len=$((size + 2))
  {
    printf '\xff\xd8\xff\xe1'
    printf "\\x$(printf %02x $((len >> 8)))\\x$(printf %02x $((len & 255)))"
    cat "$1"
    tail -c +3 "$work/plain.jpg"
  } >"$2"
}
convert "$data/exif_camera_640x360.jpg" "$work/camera.exif"  # "Exif\0\0" + TIFF block
with_exif "$work/camera.exif" "$work/exif.jpg"
# Orientation 6: the camera block is big-endian with Orientation as IFD0's fourth
# entry; its value sits at a fixed place, found by its tag and type.
python3 - "$work/camera.exif" "$work/turned.exif" <<'PY'
import sys
b = bytearray(open(sys.argv[1], 'rb').read())
i = b.find(b'\x01\x12\x00\x03\x00\x00\x00\x01', 6)
assert i > 0, 'no orientation entry'
b[i + 8:i + 10] = b'\x00\x06'
open(sys.argv[2], 'wb').write(b)
PY
with_exif "$work/turned.exif" "$work/turned.jpg"

mkdir -p "$work/out"
run() { echo "$cli convert --resize fit:1920x1080 --quality 85 --overwrite --out $work/out $work/$1.jpg"; }

echo "marrowfen-cli: $cli"
echo "input: 6000x4000 JPEG from tests/data/jpeg/photo_4000x3000.jpg; $runs runs each"
echo
hyperfine --style basic --warmup 1 --runs "$runs" --export-markdown "$work/table.md" \
  -n "untagged, no metadata" "$(run plain)" \
  -n "Adobe RGB profile" "$(run adobe)" \
  -n "EXIF, orientation 1" "$(run exif)" \
  -n "EXIF, orientation 6" "$(run turned)" >/dev/null
cat "$work/table.md"
