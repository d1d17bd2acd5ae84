#!/usr/bin/python3
"""Measures the slider-to-distance scale of JPEG XL output: for each slider value,
the SSIM lossy WebP reaches at it, and the libjxl distance (cjxl at the encoder's
effort) that reaches the same SSIM, with both files' bytes.

Each photo is first fitted to 1920x1080 and written losslessly; that PNG is the
reference every file is compared with (bench/ssim.py). WebP is written by
marrowfen-cli; JPEG XL by cjxl over a grid of distances, decoded by djxl, and the
distance for an SSIM found by interpolating the grid (in log distance).

Usage: bench/jxl_scale.py CLI PHOTO...    Needs cjxl, djxl (libjxl-tools), vips
(libvips-tools), python3-numpy, python3-pil.
"""
import math
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ssim import luma, ssim  # noqa: E402

SLIDER = [30, 50, 70, 80, 85, 90, 95]
DISTANCES = [0.3, 0.5, 0.7, 1.0, 1.3, 1.6, 2.0, 2.5, 3.0, 3.5, 4.0, 5.0, 6.0, 8.0, 10.0, 13.0]
EFFORT = os.environ.get("EFFORT", "7")


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    cli, photos = sys.argv[1], sys.argv[2:]
    work = tempfile.mkdtemp()
    rows = {q: [] for q in SLIDER}
    for photo in photos:
        name = os.path.splitext(os.path.basename(photo))[0]
        run(cli, "convert", "--format", "png", "--resize", "fit:1920x1080", "--overwrite",
            "--out", work, photo)
        ref = os.path.join(work, name + ".png")
        ref_luma = luma(ref)

        grid = []
        for d in DISTANCES:
            jxl = os.path.join(work, f"{name}_d{d}.jxl")
            run("cjxl", "-d", str(d), "-e", EFFORT, ref, jxl)
            png = jxl + ".png"
            run("djxl", jxl, png)
            grid.append((d, ssim(ref_luma, luma(png)), os.path.getsize(jxl)))

        for q in SLIDER:
            out = os.path.join(work, f"webp{q}")
            run(cli, "convert", "--format", "webp", "--quality", str(q), "--overwrite",
                "--out", out, ref)
            webp = os.path.join(out, name + ".webp")
            png = webp + ".png"
            run("vips", "copy", webp, png)
            target = ssim(ref_luma, luma(png))
            # The grid's SSIM falls as the distance grows; find the pair around target.
            d = bytes_ = None
            for (d0, s0, b0), (d1, s1, b1) in zip(grid, grid[1:]):
                if s0 >= target >= s1:
                    t = (s0 - target) / (s0 - s1) if s0 != s1 else 0
                    d = math.exp(math.log(d0) + t * (math.log(d1) - math.log(d0)))
                    bytes_ = b0 + t * (b1 - b0)
                    break
            rows[q].append((name, target, os.path.getsize(webp), d, bytes_))

    print(f"effort {EFFORT}; photos fitted to 1920x1080\n")
    print("| slider | photo | WebP SSIM | WebP bytes | JXL distance at that SSIM | JXL bytes | × WebP |")
    print("|---:|---|---:|---:|---:|---:|---:|")
    for q in SLIDER:
        for name, s, wb, d, jb in rows[q]:
            if d is None:
                print(f"| {q} | {name} | {s:.4f} | {wb:,} | outside the grid | | |")
            else:
                print(f"| {q} | {name} | {s:.4f} | {wb:,} | {d:.2f} | {jb:,.0f} | {jb / wb:.2f} |")


if __name__ == "__main__":
    main()
