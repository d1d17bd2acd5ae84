#!/usr/bin/env bash
# Remakes the JPEG XL samples in jxl/ (and the damaged ones in damaged/) from the
# corpus's own PNG, GIF and JPEG files, and the reference pictures the tests
# compare with: djxl's decoding of the JPEG XL files and dcraw_emu's development of
# the DNGs in raw/ (made by tools/make_raw.py).
#
# Debian 12: libjxl-tools 0.7.0 (cjxl, djxl), libraw-bin 0.20.2 (dcraw_emu),
# python3. Usage, from tests/data: bash tools/make_jxl.sh
set -euo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

mkdir -p jxl orientation/jxl
# Lossy (XYB) 8-bit photo, and djxl's decoding of it.
cjxl -d 1.0 -e 7 png/rgb_320x180.png jxl/lossy_320x180.jxl
djxl jxl/lossy_320x180.jxl jxl/lossy_320x180.djxl.png
# Lossless 16-bit photo: decodes to exactly the PNG's samples.
cjxl -d 0 png/rgb16_320x180.png jxl/lossless16_320x180.jxl
# Lossless with alpha: exactly the PNG's samples.
cjxl -d 0 png/rgba_320x240.png jxl/alpha_lossless_320x240.jxl
# Lossless grey.
cjxl -d 0 png/grey_320x180.png jxl/grey_lossless_320x180.jxl
# Orientation 6 in the codestream: cjxl moves the JPEG's EXIF orientation there.
# Stored 320x480, shown 480x320; djxl's upright decoding is the reference.
cjxl -j 0 -d 1 orientation/upright-when-applied/orient_6.jpg orientation/jxl/orient_6_320x480.jxl
djxl orientation/jxl/orient_6_320x480.jxl jxl/orient_6_320x480.djxl.png
# Animation of six frames; the first frame is the GIF's first frame.
cjxl -d 0 gif/animated_6frames_160x90.gif jxl/animated_6frames_160x90.jxl
# EXIF and XMP boxes beside a codestream: cjxl 0.7 drops a JPEG's metadata when it
# encodes its pixels, so the container is put together here from the bare
# codestream and the JPEG's own EXIF and XMP blocks.
cjxl -d 1.0 --container=0 jpeg/exif_camera_640x360.jpg -j 0 "$tmp/exif.jxl"
python3 - "$tmp/exif.jxl" jpeg/exif_camera_640x360.jpg jxl/exif_xmp_640x360.jxl <<'EOF'
import struct, sys
codestream = open(sys.argv[1], "rb").read()
# cjxl 0.7 may write a container even when asked not to: take its codestream out.
if codestream.startswith(b"\0\0\0\x0cJXL "):
    at, parts = 0, []
    while at < len(codestream):
        size, kind = struct.unpack(">I4s", codestream[at : at + 8])
        size = size or len(codestream) - at
        if kind == b"jxlc":
            parts = [codestream[at + 8 : at + size]]
        elif kind == b"jxlp":
            parts.append(codestream[at + 12 : at + size])
        at += size
    codestream = b"".join(parts)
assert codestream.startswith(b"\xff\x0a")
jpeg = open(sys.argv[2], "rb").read()
exif = xmp = None
at = 2
while at + 4 <= len(jpeg) and jpeg[at] == 0xFF and jpeg[at + 1] not in (0xDA, 0xD9):
    length = struct.unpack(">H", jpeg[at + 2 : at + 4])[0]
    body = jpeg[at + 4 : at + 2 + length]
    if jpeg[at + 1] == 0xE1 and body.startswith(b"Exif\0\0"):
        exif = body[6:]
    if jpeg[at + 1] == 0xE1 and body.startswith(b"http://ns.adobe.com/xap/1.0/\0"):
        xmp = body[len(b"http://ns.adobe.com/xap/1.0/\0"):]
    at += 2 + length
assert exif and xmp
def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload
out = box(b"JXL ", b"\r\n\x87\n") + box(b"ftyp", b"jxl \0\0\0\0jxl ")
out += box(b"Exif", b"\0\0\0\0" + exif) + box(b"xml ", xmp) + box(b"jxlc", codestream)
open(sys.argv[3], "wb").write(out)
EOF

# Damaged: the first half of the lossy photo, and a codestream signature followed
# by noise.
size=$(stat -c %s jxl/lossy_320x180.jxl)
head -c $((size / 2)) jxl/lossy_320x180.jxl > damaged/truncated_half.jxl
python3 -c "
import random, sys
random.seed(1)
sys.stdout.buffer.write(b'\xff\x0a' + bytes(random.randrange(256) for _ in range(2046)))
" > damaged/noise_after_signature.jxl

# dcraw_emu's development of the DNGs with the decoder's settings: camera white
# balance (-w), 16 bits (-6), the sRGB tone curve (-g 2.4 12.92), sRGB primaries
# and AHD demosaicing (its defaults).
dcraw_emu -w -6 -g 2.4 12.92 -T -Z raw/bayer_120x80.dcraw.tiff raw/bayer_120x80.dng
dcraw_emu -w -6 -g 2.4 12.92 -T -Z raw/orient_6_bayer_120x80.dcraw.tiff orientation/raw/orient_6_bayer_120x80.dng
