#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build
cmake --preset default -DMARROWFEN_BUILD_TESTS=OFF
cmake --build --preset default
if [ -x build/default/marrowfen ]; then
  exec build/default/marrowfen "$@"
fi
# Until the desktop window exists, the command-line converter is the application.
exec build/default/marrowfen-cli "${@:---help}"
