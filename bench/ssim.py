#!/usr/bin/python3
"""SSIM of two pictures of the same size (Wang et al. 2004): luma (BT.601) of 8-bit
sRGB, an 11x11 Gaussian window of sigma 1.5, K1 = 0.01, K2 = 0.03, the mean of the
SSIM map. Needs Debian's python3-numpy and python3-pil.

Usage: bench/ssim.py reference.png other.png   (prints the SSIM, 0..1)
"""
import sys

import numpy
from PIL import Image


def luma(path):
    rgb = numpy.asarray(Image.open(path).convert("RGB"), dtype=numpy.float64)
    return rgb @ numpy.array([0.299, 0.587, 0.114])


def blur(a, kernel):
    # Separable "valid" filtering, rows then columns.
    a = numpy.apply_along_axis(lambda r: numpy.convolve(r, kernel, mode="valid"), 1, a)
    return numpy.apply_along_axis(lambda c: numpy.convolve(c, kernel, mode="valid"), 0, a)


def ssim(x, y):
    x_ = numpy.arange(11) - 5
    kernel = numpy.exp(-(x_**2) / (2 * 1.5**2))
    kernel /= kernel.sum()
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    mx, my = blur(x, kernel), blur(y, kernel)
    sxx = blur(x * x, kernel) - mx * mx
    syy = blur(y * y, kernel) - my * my
    sxy = blur(x * y, kernel) - mx * my
    m = ((2 * mx * my + c1) * (2 * sxy + c2)) / ((mx * mx + my * my + c1) * (sxx + syy + c2))
    return float(m.mean())


if __name__ == "__main__":
    a, b = luma(sys.argv[1]), luma(sys.argv[2])
    if a.shape != b.shape:
        sys.exit(f"sizes differ: {a.shape} and {b.shape}")
    print(f"{ssim(a, b):.5f}")
