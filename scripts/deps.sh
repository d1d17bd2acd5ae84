#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when any is missing.
# Usage: scripts/deps.sh [build|test|bench|fuzz|package]
set -euo pipefail

kind=${1:-build}

build_packages=(
  g++ cmake ninja-build pkg-config git
  libjpeg62-turbo-dev libpng-dev libwebp-dev libgif-dev libtiff-dev zlib1g-dev liblcms2-dev
  libheif-dev librsvg2-dev libxml2-dev libdeflate-dev libraw-dev libjxl-dev libjemalloc-dev
  nlohmann-json3-dev libsqlite3-dev libcurl4-openssl-dev libssl-dev
  fonts-noto-cjk fonts-thai-tlwg
  libwebkit2gtk-4.1-dev libgtk-3-dev libsoup-3.0-dev
  librsvg2-bin help2man
)
# The page is built with Node; a Node from elsewhere (with its own npm) is kept.
command -v npm >/dev/null || build_packages+=(nodejs npm)
test_packages=(libgtest-dev libgmock-dev
  xvfb xauth openbox xdotool webkit2gtk-driver dbus imagemagick python3
  chromium desktop-file-utils appstream dpkg-dev python3-gi lintian)
# Remaking the RAW and JPEG XL samples (tests/data/tools) and checking them by hand:
# dcraw_emu, cjxl and djxl, and Python's tifffile for the DNGs.
test_packages+=(libraw-bin libjxl-tools python3-tifffile)
bench_packages=(libvips-tools imagemagick hyperfine libraw-bin libjxl-tools)
# libFuzzer targets: clang 16 is the first Debian clang that compiles std::expected.
fuzz_packages=(clang-16 libclang-rt-16-dev)
package_packages=(dpkg-dev)

packages=("${build_packages[@]}")
case "$kind" in
  build) ;;
  test) packages+=("${test_packages[@]}" "${fuzz_packages[@]}") ;;
  bench) packages+=("${test_packages[@]}" "${bench_packages[@]}") ;;
  fuzz) packages+=("${fuzz_packages[@]}") ;;
  package) packages+=("${package_packages[@]}") ;;
  *) echo "usage: $0 [build|test|bench|fuzz|package]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 update -q
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
