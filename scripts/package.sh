#!/usr/bin/env bash
# Builds the release and its Debian package: build/release/marrowfen_<version>_<arch>.deb.
# The package's dependencies are the shared libraries the programs link to,
# found by dpkg-shlibdeps. Install it with: sudo apt install ./build/release/marrowfen_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh package
cmake --preset release
cmake --build --preset release
(cd build/release && cpack -G DEB)
ls -1 "$PWD"/build/release/marrowfen_*.deb
