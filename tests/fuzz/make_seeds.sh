#!/usr/bin/env bash
# Makes the hand-made seeds of the decoder targets: tiny pictures (a few hundred
# bytes) in each layout and compression a decoder handles, cut from the sample
# photographs in tests/data, plus the small samples themselves. Small seeds keep
# the fuzzer fast; variety gets it into every branch early. Needs ImageMagick,
# the webp tools (cwebp, img2webp), heif-enc (libheif-examples) and python3.
# Re-running rewrites these seeds, not the hand-written SVG drawings nor the
# regression inputs (crash-*) beside them.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=tests/fuzz/corpus
data=tests/data
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

photo=$data/png/rgba_320x240.png
src=$tmp/src.png
convert "$photo" -resize '12x9!' "$src"

im() { convert "$src" "$@"; }

d=$out/load_jpeg
mkdir -p "$d"
im -quality 80 -sampling-factor 4:2:0 "$d/yuv420.jpg"
im -quality 80 -sampling-factor 4:2:2 "$d/yuv422.jpg"
im -quality 95 -sampling-factor 4:4:4 "$d/yuv444.jpg"
im -quality 80 -interlace JPEG "$d/progressive.jpg"
im -colorspace Gray -quality 80 "$d/grey.jpg"
im -colorspace CMYK -quality 80 "$d/cmyk.jpg"
convert "$data/jpeg/exif_camera_640x360.jpg" -resize '12x7!' -quality 70 "$d/exif.jpg"
convert "$data/jpeg/icc_adobergb_640x360.jpg" -resize '12x7!' -quality 70 "$d/icc.jpg"
convert "$data/orientation/same-pixels/orient_6.jpg" -resize '10x10!' -quality 70 "$d/orientation6.jpg"
cp "$data/jpeg/photo_100x50.jpg" "$data/damaged/truncated_header.jpg" "$d/"

d=$out/load_png
mkdir -p "$d"
im PNG24:"$d/rgb.png"
im PNG32:"$d/rgba.png"
im PNG48:"$d/rgb16.png"
im PNG64:"$d/rgba16.png"
im PNG8:"$d/palette.png"
im -alpha on -channel A -evaluate set 50% +channel PNG8:"$d/palette_trns.png"
im -colorspace Gray -depth 8 "$d/grey.png"
im -colorspace Gray -depth 16 "$d/grey16.png"
im -colorspace Gray -alpha on -define png:color-type=4 "$d/grey_alpha.png"
im -monochrome "$d/grey_1bit.png"
im -colors 16 -define png:bit-depth=4 PNG8:"$d/palette_4bit.png"
im -interlace PNG PNG32:"$d/interlaced.png"
im -set gamma 0.45455 -define png:include-chunk=gAMA,tEXt PNG24:"$d/gamma_text.png"
convert "$data/png/palette_trns_320x240.png" -resize '8x6!' "$d/palette_trns_from_sample.png"
cp "$data/damaged/bomb_header_60000x60000.png" "$d/"

d=$out/load_gif
mkdir -p "$d"
im -colors 32 "$d/static.gif"
im -interlace GIF -colors 16 "$d/interlaced.gif"
convert "$data/gif/transparent_160x120.gif" -resize '10x8!' "$d/transparent.gif"
convert "$data/gif/animated_6frames_160x90.gif" -coalesce -resize '8x5!' -layers optimize "$d/animated.gif"
cp "$data/damaged/gif_huge_screen_65535x65535.gif" "$d/"

d=$out/load_bmp
mkdir -p "$d"
im -alpha off BMP3:"$d/bgr24.bmp"
im -define bmp:format=bmp4 BMP:"$d/bgra32.bmp"
im -alpha off -type Palette -colors 200 BMP3:"$d/pal8.bmp"
im -alpha off -colors 16 -type Palette BMP3:"$d/pal4.bmp"
im -alpha off -monochrome BMP3:"$d/mono1.bmp"
im -alpha off -type Palette -colors 50 -compress RLE BMP3:"$d/rle8.bmp"
im -alpha off -colors 12 -type Palette -compress RLE BMP3:"$d/rle4.bmp"
im -alpha off BMP2:"$d/os2.bmp"
im -alpha off -define bmp:subtype=RGB565 BMP:"$d/rgb565.bmp"
im -define bmp:subtype=ARGB4444 BMP:"$d/argb4444.bmp"
convert "$data/bmp/topdown_320x180.bmp" -resize '8x6!' BMP3:"$d/resized.bmp"
cp "$data/bmp/mono1_320x180.bmp" "$d/"

d=$out/load_tiff
mkdir -p "$d"
im -alpha off -compress None "$d/rgb_none.tif"
im -alpha off -compress LZW "$d/rgb_lzw.tif"
im -alpha off -compress LZW -define tiff:predictor=2 "$d/rgb_lzw_predictor.tif"
im -alpha off -compress Zip "$d/rgb_deflate.tif"
im -alpha off -compress RLE "$d/rgb_packbits.tif"
im -alpha off -compress JPEG "$d/rgb_jpeg.tif"
im -compress LZW "$d/rgba.tif"
im -alpha off -depth 16 -compress None "$d/rgb16.tif"
im -alpha off -endian MSB -compress None "$d/bigendian.tif"
im -colorspace Gray -compress None "$d/grey.tif"
im -monochrome -compress Group4 "$d/bilevel_g4.tif"
im -alpha off -type Palette -colors 16 -compress None "$d/palette.tif"
im -alpha off -colorspace CMYK -compress None "$d/cmyk.tif"
im -alpha off -interlace Plane -compress None "$d/planar.tif"
im -alpha off -define tiff:tile-geometry=8x8 -compress None "$d/tiled.tif"
convert "$src" "$src" -alpha off -compress None "$d/two_pages.tif"

d=$out/load_webp
mkdir -p "$d"
cwebp -quiet -q 60 "$src" -o "$d/lossy_alpha.webp"
cwebp -quiet -q 60 -noalpha "$src" -o "$d/lossy.webp"
cwebp -quiet -lossless "$src" -o "$d/lossless_alpha.webp"
convert "$src" -alpha off "$tmp/opaque.png"
cwebp -quiet -lossless "$tmp/opaque.png" -o "$d/lossless.webp"
convert "$data/webp/lossy_320x180.webp" -resize '9x5!' "$tmp/a.png"
convert "$tmp/a.png" -negate "$tmp/b.png"
img2webp -loop 0 -d 100 -lossy "$tmp/a.png" "$tmp/b.png" -o "$d/animated.webp"
convert "$data/jpeg/exif_camera_640x360.jpg" -resize '12x7!' "$tmp/exif.jpg"
cwebp -quiet -q 50 -metadata all "$tmp/exif.jpg" -o "$d/with_exif.webp"

# The size reader sees every format, and the cut-off headers it must refuse.
d=$out/image_dimensions
mkdir -p "$d"
for f in load_jpeg/yuv420.jpg load_jpeg/progressive.jpg load_png/rgba.png load_gif/static.gif \
         load_bmp/bgr24.bmp load_bmp/os2.bmp load_tiff/rgb_none.tif load_tiff/bigendian.tif \
         load_webp/lossy.webp load_webp/lossless.webp load_webp/animated.webp; do
  cp "$out/$f" "$d/$(basename "$f")"
done
head -c 40 "$out/load_jpeg/exif.jpg" > "$d/exif_cut.jpg"
head -c 20 "$out/load_png/rgb.png" > "$d/png_cut.png"

# HEIC, HEIF and AVIF (heif-enc from libheif-examples): plain, with alpha, deeper
# than 8 bits, with EXIF; and the samples.
d=$out/load_heif
mkdir -p "$d"
convert -size 16x12 gradient:red-blue \( -size 16x12 gradient:white-black \) -alpha off \
  -compose CopyOpacity -composite "$tmp/alpha.png"
convert -size 16x12 gradient:red-blue -depth 16 "$tmp/deep.png"
heif-enc -q 30 "$src" -o "$d/plain.heic" >/dev/null
heif-enc -q 30 "$tmp/alpha.png" -o "$d/alpha.heic" >/dev/null
heif-enc -b 10 -q 30 "$tmp/deep.png" -o "$d/deep10.heic" >/dev/null
heif-enc -q 30 "$tmp/exif.jpg" -o "$d/exif.heic" >/dev/null
heif-enc -A -q 30 "$src" -o "$d/plain.avif" >/dev/null
cp "$data/other/photo_320x180.heic" "$data/other/photo_alpha_320x240.heif" \
   "$data/other/photo_320x180.avif" "$data/other/grid_2x2_clap_100x60.heic" \
   "$data/other/grid_one_tile_clap_301x201.heic" "$d/"
cp "$d/plain.heic" "$d/plain.avif" "$out/image_dimensions/"

# The blocks a decoder hands to the metadata and colour steps: EXIF and XMP as
# stored in the sample JPEGs, ICC profiles made by hand (and the sample's).
mkdir -p "$out/exif_block" "$out/xmp_packet" "$out/icc_profile"
python3 - "$out" "$data/jpeg/exif_camera_640x360.jpg" "$data/jpeg/icc_adobergb_640x360.jpg" \
  "$data"/orientation/same-pixels/orient_[1-8].jpg <<'PY'
import os, sys
out = sys.argv[1]
def segments(path):
    d = open(path, 'rb').read()
    i = 2
    while i + 4 <= len(d) and d[i] == 0xff and d[i + 1] not in (0xd9, 0xda):
        n = d[i + 2] << 8 | d[i + 3]
        yield d[i + 1], d[i + 4:i + 2 + n]
        i += 2 + n
for path in sys.argv[2:]:
    name = os.path.splitext(os.path.basename(path))[0]
    icc = b''
    for marker, body in segments(path):
        if marker == 0xe1 and body.startswith(b'Exif\0\0'):
            open(f'{out}/exif_block/{name}.exif', 'wb').write(body[6:])
        elif marker == 0xe1 and body.startswith(b'http://ns.adobe.com/xap/1.0/\0'):
            open(f'{out}/xmp_packet/{name}.xmp', 'wb').write(body[29:])
        elif marker == 0xe2 and body.startswith(b'ICC_PROFILE\0'):
            icc += body[14:]
    if icc:
        open(f'{out}/icc_profile/{name}.icc', 'wb').write(icc)
PY
python3 tests/fuzz/make_icc_seeds.py "$out/icc_profile"

# The directory copier: the EXIF blocks above, small TIFF files, and structures
# that repeat their pointers and point back at the first directory.
mkdir -p "$out/exif_structure"
cp "$out"/exif_block/*.exif "$out/exif_structure/"
cp "$out/load_tiff/bigendian.tif" "$out/load_tiff/grey.tif" "$out/exif_structure/"
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
def loop(order, pointers):
    e = '<' if order == b'II' else '>'
    head = bytearray(order + struct.pack(e + 'HI', 42, 0))
    make = len(head); head += b'First\0'
    ifd0 = len(head)
    count = 1 + 2 * pointers
    exif = ifd0 + 2 + 12 * count + 4
    body = struct.pack(e + 'H', count) + struct.pack(e + 'HHII', 271, 2, 6, make)
    for tag in (34665, 34853):
        body += struct.pack(e + 'HHII', tag, 4, 1, exif) * pointers
    body += struct.pack(e + 'I', 0)
    body += struct.pack(e + 'H', pointers) + struct.pack(e + 'HHII', 40965, 4, 1, ifd0) * pointers
    body += struct.pack(e + 'I', 0)
    data = head + body
    struct.pack_into(e + 'I', data, 4, ifd0)
    return bytes(data)
for order, name in ((b'II', 'little'), (b'MM', 'big')):
    for path in (f'{out}/exif_structure/pointer_loop_{name}.exif',
                 f'{out}/exif_block/pointer_loop_{name}.exif'):
        open(path, 'wb').write(loop(order, 8))
PY
