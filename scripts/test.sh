#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test
cmake --preset default -DMARROWFEN_BUILD_TESTS=ON
cmake --build --preset default
ctest --preset default -j"$(nproc)"

# The fuzz targets (clang with sanitizers): each replays its corpus, then fuzzes
# for a few seconds.
cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset fuzz -j"$(nproc)"

# The page: type check and tests. The build may have installed its packages already;
# npm ci runs only when node_modules is missing or older than the lockfile.
(cd frontend && { [ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund; } \
  && npm run check && npm test)

# The page in Debian's Chromium against the development host and the real backend.
(cd frontend && MARROWFEN_DEVHOST="$PWD/../build/default/marrowfen-devhost" npm run e2e)
