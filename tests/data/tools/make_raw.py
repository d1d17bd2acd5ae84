#!/usr/bin/python3
"""Writes the small DNG files in raw/ (and the damaged ones in damaged/).

Debian's packages hold no camera RAW files, so these are made here: a Bayer
mosaic (RGGB, 16-bit, uncompressed) in a sub-directory with the DNG tags LibRaw
needs to develop it (CFA pattern, black and white level, colour matrix, as-shot
neutral), a reduced first directory holding a JPEG preview (the usual DNG layout),
and an EXIF directory with the camera, exposure, date and GPS directory.

The scene: a 120x80 picture whose left half is red, right half blue, with a
green 20x20 square at the top left and a white bar along the bottom, so colour and
orientation can both be checked. The preview JPEG shows a different picture (a
yellow field with a black square at the top left), so a test can tell the preview
from the developed sensor data.

Needs Debian's python3-tifffile, python3-numpy, python3-pil (run with /usr/bin/python3).
Usage: /usr/bin/python3 tools/make_raw.py <tests/data>
       /usr/bin/python3 tools/make_raw.py --large OUT.dng WIDTH HEIGHT   (for benchmarks)
"""
import io
import os
import sys

import numpy
import tifffile
from PIL import Image

W, H = 120, 80
BLACK, WHITE = 256, 16383


def scene(W=W, H=H):
    rgb = numpy.zeros((H, W, 3), numpy.float64)
    rgb[:, : W // 2] = (0.8, 0.1, 0.1)
    rgb[:, W // 2 :] = (0.1, 0.15, 0.8)
    rgb[2:22, 2:22] = (0.1, 0.8, 0.1)
    rgb[H - 10 :, :] = (0.9, 0.9, 0.9)
    return rgb


def mosaic(rgb):
    """RGGB: red at even rows and columns, blue at odd ones, green between."""
    H, W = rgb.shape[:2]
    channel = numpy.zeros((H, W), numpy.int64)
    channel[1::2, 1::2] = 2
    channel[0::2, 1::2] = 1
    channel[1::2, 0::2] = 1
    values = numpy.take_along_axis(rgb, channel[..., None], axis=2)[..., 0]
    return (BLACK + values * (WHITE - BLACK)).round().astype(numpy.uint16)


def preview_jpeg(width, height):
    picture = Image.new("RGB", (width, height), (240, 220, 20))
    picture.paste((0, 0, 0), (0, 0, width // 5, height // 5))
    out = io.BytesIO()
    picture.save(out, "JPEG", quality=90)
    return out.getvalue()


def rational(value, denominator=10000):
    return (int(round(value * denominator)), denominator)


def srational_list(values, denominator=10000):
    out = []
    for v in values:
        out += [int(round(v * denominator)), denominator]
    return out


# XYZ (D65) to linear sRGB: the "camera" records linear sRGB, so the developed
# picture should come back near the scene's colours.
XYZ_TO_SRGB = [3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570]


def write_dng(path, orientation=1, preview=True, W=W, H=H, preview_size=None):
    raw = mosaic(scene(W, H))
    PW, PH = preview_size or (W, H)
    exif_tags = [
        (33434, 5, 1, rational(1 / 250, 100000), False),  # ExposureTime
        (33437, 5, 1, rational(4.0), False),  # FNumber
        (34855, 3, 1, 200, False),  # ISOSpeedRatings
        (36867, 2, 20, "2024:05:17 10:30:00", False),  # DateTimeOriginal
        (37386, 5, 1, rational(35.0), False),  # FocalLength
        (42036, 2, None, "Test Lens 35mm F2", False),  # LensModel
    ]
    dng_tags = [
        (271, 2, None, "Marrowfen Test", True),  # Make
        (272, 2, None, "Bayer One", True),  # Model
        (274, 3, 1, orientation, True),  # Orientation
        (306, 2, 20, "2024:05:17 10:30:00", True),  # DateTime
        (50706, 1, 4, (1, 4, 0, 0), True),  # DNGVersion
        (50707, 1, 4, (1, 1, 0, 0), True),  # DNGBackwardVersion
        (50708, 2, None, "Marrowfen Test Bayer One", True),  # UniqueCameraModel
        (50721, 10, 9, srational_list(XYZ_TO_SRGB), True),  # ColorMatrix1
        (50728, 5, 3, (1, 1, 1, 1, 1, 1), True),  # AsShotNeutral
        (50778, 3, 1, 21, True),  # CalibrationIlluminant1: D65
    ]
    cfa_tags = [
        (33421, 3, 2, (2, 2), True),  # CFARepeatPatternDim
        (33422, 1, 4, (0, 1, 1, 2), True),  # CFAPattern
        (50714, 3, 1, BLACK, True),  # BlackLevel
        (50717, 3, 1, WHITE, True),  # WhiteLevel
    ]
    with tifffile.TiffWriter(path) as tif:
        if preview:
            # Written uncompressed first; its strip is swapped for the JPEG below,
            # since tifffile cannot write JPEG strips without imagecodecs.
            tif.write(
                numpy.zeros((PH, PW, 3), numpy.uint8),
                photometric="rgb",
                subfiletype=1,
                subifds=1,
                rowsperstrip=PH,
                extratags=dng_tags,
                metadata=None,
            )
            tif.write(
                raw,
                photometric=32803,
                subfiletype=0,
                extratags=cfa_tags,
                metadata=None,
            )
        else:
            tif.write(
                raw,
                photometric=32803,
                subfiletype=0,
                extratags=dng_tags + cfa_tags,
                metadata=None,
            )
        tif.write(numpy.zeros((1, 1), numpy.uint8), metadata=None, extratags=[])  # replaced below
    add_exif(path, exif_tags, gps=True, preview=preview_jpeg(PW, PH) if preview else None)


def patch_sensor_ifd(src, dst, patch):
    """Copies src to dst with the sensor data's directory changed by patch(data, entries),
    where entries maps a tag to the offset of its 12-byte entry."""
    import struct

    with open(src, "rb") as f:
        data = bytearray(f.read())
    ifd0 = struct.unpack_from("<I", data, 4)[0]

    def entries_of(ifd):
        n = struct.unpack_from("<H", data, ifd)[0]
        return {struct.unpack_from("<H", data, ifd + 2 + 12 * i)[0]: ifd + 2 + 12 * i for i in range(n)}

    top = entries_of(ifd0)
    sub = struct.unpack_from("<I", data, top[330] + 8)[0]
    patch(data, entries_of(sub))
    with open(dst, "wb") as f:
        f.write(data)


def data_past_end(data, entries):
    """The sensor strip starts 1,000 bytes before the end: most of it is missing."""
    import struct

    assert struct.unpack_from("<HHI", data, entries[273])[2] == 1
    struct.pack_into("<I", data, entries[273] + 8, len(data) - 1000)


def huge_size(data, entries):
    """The sensor directory claims 60000x60000 (3.6 gigapixels) of 16-bit samples."""
    import struct

    for tag in (256, 257):
        struct.pack_into("<HHII", data, entries[tag], tag, 4, 1, 60000)


def add_exif(path, exif_tags, gps, preview):
    """Points IFD0 at an Exif and a GPS directory written over the dummy last page.

    tifffile writes sub-directories for its own pages only, so the last (1x1) page's
    directory is turned into the Exif directory: its entries are replaced in place.
    """
    import struct

    with open(path, "rb") as f:
        data = bytearray(f.read())
    assert data[:4] == b"II*\x00"
    ifd0 = struct.unpack_from("<I", data, 4)[0]
    # Find the last top-level directory (the dummy page) to reuse its space.
    offsets = [ifd0]
    while True:
        n = struct.unpack_from("<H", data, offsets[-1])[0]
        nxt = struct.unpack_from("<I", data, offsets[-1] + 2 + 12 * n)[0]
        if nxt == 0:
            break
        offsets.append(nxt)
    # Unlink the dummy page from the chain.
    prev = offsets[-2]
    n = struct.unpack_from("<H", data, prev)[0]
    struct.pack_into("<I", data, prev + 2 + 12 * n, 0)

    def directory(entries):
        """entries: (tag, type, count, value bytes); values > 4 bytes go after it."""
        entries = sorted(entries)
        start = len(data)
        if start % 2:
            data.append(0)
            start += 1
        body = bytearray(struct.pack("<H", len(entries)))
        extra_at = start + 2 + 12 * len(entries) + 4
        extra = bytearray()
        for tag, typ, count, value in entries:
            if len(value) <= 4:
                body += struct.pack("<HHI", tag, typ, count) + value.ljust(4, b"\0")
            else:
                body += struct.pack("<HHII", tag, typ, count, extra_at + len(extra))
                extra += value
                if len(extra) % 2:
                    extra.append(0)
        body += struct.pack("<I", 0)
        data.extend(body + extra)
        return start

    def encode(typ, count, value):
        if typ == 2:
            b = value.encode() + b"\0"
            return len(b), b
        if typ == 3:
            return 1, struct.pack("<H", value)
        if typ == 5:
            vals = value if isinstance(value[0], tuple) else [value]
            return len(vals), b"".join(struct.pack("<II", *v) for v in vals)
        if typ == 1:
            return len(value), bytes(value)
        raise ValueError(typ)

    exif_entries = []
    for tag, typ, count, value, _ in exif_tags:
        c, b = encode(typ, count, value)
        exif_entries.append((tag, typ, c, b))
    exif_at = directory(exif_entries)
    gps_entries = [
        (0, 1, 4, bytes((2, 3, 0, 0))),  # GPSVersionID
        (1, 2, 2, b"N\0"),
        (2, 5, 3, b"".join(struct.pack("<II", *v) for v in [(52, 1), (22, 1), (1234, 100)])),
        (3, 2, 2, b"E\0"),
        (4, 5, 3, b"".join(struct.pack("<II", *v) for v in [(4, 1), (53, 1), (5678, 100)])),
    ]
    gps_at = directory(gps_entries) if gps else None

    # Rewrite IFD0 with the two pointers added, at the end of the file.
    n = struct.unpack_from("<H", data, ifd0)[0]
    entries = [bytes(data[ifd0 + 2 + 12 * i : ifd0 + 14 + 12 * i]) for i in range(n)]
    if preview:
        # The preview's strip becomes the JPEG (compression 7, YCbCr).
        if len(data) % 2:
            data.append(0)
        jpeg_at = len(data)
        data.extend(preview)
        fixed = []
        for e in entries:
            tag = struct.unpack_from("<H", e)[0]
            if tag == 259:
                e = struct.pack("<HHIHH", 259, 3, 1, 7, 0)
            elif tag == 262:
                e = struct.pack("<HHIHH", 262, 3, 1, 6, 0)
            elif tag == 273:
                e = struct.pack("<HHII", 273, 4, 1, jpeg_at)
            elif tag == 279:
                e = struct.pack("<HHII", 279, 4, 1, len(preview))
            fixed.append(e)
        entries = fixed
    nxt = struct.unpack_from("<I", data, ifd0 + 2 + 12 * n)[0]
    entries.append(struct.pack("<HHII", 34665, 4, 1, exif_at))
    if gps_at is not None:
        entries.append(struct.pack("<HHII", 34853, 4, 1, gps_at))
    entries.sort(key=lambda e: struct.unpack_from("<H", e)[0])
    if len(data) % 2:
        data.append(0)
    new_ifd0 = len(data)
    data.extend(struct.pack("<H", len(entries)) + b"".join(entries) + struct.pack("<I", nxt))
    struct.pack_into("<I", data, 4, new_ifd0)
    with open(path, "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--large":
        # For benchmarks (not kept): a 6000x4000 mosaic with a 1620x1080 preview,
        # the layout of a 24 MP camera's DNG.
        w, h = int(sys.argv[3]), int(sys.argv[4])
        write_dng(sys.argv[2], W=w, H=h, preview_size=(1620, 1080))
        return
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(os.path.join(root, "raw"), exist_ok=True)
    # The turned ones sit with the other orientation samples, whose tests know
    # that orient_5 to orient_8 are shown with their sides swapped.
    os.makedirs(os.path.join(root, "orientation/raw"), exist_ok=True)
    write_dng(os.path.join(root, "raw/bayer_120x80.dng"))
    write_dng(os.path.join(root, "orientation/raw/orient_6_bayer_120x80.dng"), orientation=6)
    write_dng(os.path.join(root, "orientation/raw/orient_3_bayer_120x80.dng"), orientation=3)
    write_dng(os.path.join(root, "raw/bayer_no_preview_120x80.dng"), preview=False)
    base = os.path.join(root, "raw/bayer_120x80.dng")
    patch_sensor_ifd(base, os.path.join(root, "damaged/sensor_data_cut_short.dng"), data_past_end)
    patch_sensor_ifd(base, os.path.join(root, "damaged/dng_claims_60000x60000.dng"), huge_size)
    with open(base, "rb") as f:
        whole = f.read()
    with open(os.path.join(root, "damaged/truncated_half.dng"), "wb") as f:
        f.write(whole[: len(whole) // 2])


if __name__ == "__main__":
    main()
