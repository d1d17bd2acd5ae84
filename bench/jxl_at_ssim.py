#!/usr/bin/python3
"""JPEG XL against lossy WebP at the same SSIM, both written by marrowfen-cli.

At one slider value the two formats reach slightly different SSIMs (the slider
scale is one table for every photo), so bytes at the same slider compare files of
different quality. Here each photo, fitted to 1920x1080 and written losslessly as
the reference, is written as WebP at the given slider values, and as JPEG XL over
the whole slider range; the JPEG XL bytes at WebP's SSIM are interpolated between
the two JPEG XL files whose SSIMs enclose it (bytes in log scale). SSIM is
bench/ssim.py's (luma); each file is read back by marrowfen-cli as PNG.

Usage: bench/jxl_at_ssim.py CLI PHOTO...    Needs python3-numpy and python3-pil.
"""
import math
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ssim import luma, ssim  # noqa: E402

SLIDERS = (50, 70, 85, 90, 95)
JXL_SWEEP = tuple(range(30, 99, 3))


def convert(cli, src, out, fmt, quality=None, resize=None):
    args = [cli, "convert", "--format", fmt, "--overwrite", "--out", out]
    if quality is not None:
        args += ["--quality", str(quality)]
    if resize:
        args += ["--resize", resize]
    subprocess.run(args + [src], check=True, stdout=subprocess.DEVNULL)
    stem = os.path.splitext(os.path.basename(src))[0]
    return os.path.join(out, f"{stem}.{fmt}")


def measure(cli, ref, work, fmt, quality):
    out = os.path.join(work, f"{fmt}{quality}")
    written = convert(cli, ref, out, fmt, quality)
    back = convert(cli, written, os.path.join(out, "back"), "png")
    return os.path.getsize(written), ssim(luma(ref), luma(back))


def bytes_at(curve, target):
    """Bytes at SSIM `target` on a curve of (ssim, bytes), log-interpolated."""
    curve = sorted(curve)
    for (s0, b0), (s1, b1) in zip(curve, curve[1:]):
        if s0 <= target <= s1 and s1 > s0:
            t = (target - s0) / (s1 - s0)
            return math.exp(math.log(b0) + t * (math.log(b1) - math.log(b0)))
    return None


def main():
    cli, photos = sys.argv[1], sys.argv[2:]
    print("| photo | slider | WebP SSIM | WebP bytes | JXL bytes at that SSIM | JXL × WebP |")
    print("|---|---:|---:|---:|---:|---:|")
    with tempfile.TemporaryDirectory() as work:
        for photo in photos:
            name = os.path.splitext(os.path.basename(photo))[0]
            ref = convert(cli, photo, os.path.join(work, "ref"), "png", resize="fit:1920x1080")
            jxl = [measure(cli, ref, work, "jxl", q)[::-1] for q in JXL_SWEEP]
            for q in SLIDERS:
                wb, ws = measure(cli, ref, work, "webp", q)
                jb = bytes_at(jxl, ws)
                shown = f"{jb:,.0f}" if jb else "outside the sweep"
                ratio = f"{jb / wb:.2f}" if jb else "-"
                print(f"| {name} | {q} | {ws:.4f} | {wb:,} | {shown} | {ratio} |", flush=True)


if __name__ == "__main__":
    main()
