#!/usr/bin/env bash
# Desktop smoke test: the real program on a virtual X display with a window
# manager, inside a private session bus so no daemon outlives the test.
# Usage: smoke.sh <marrowfen> <marrowfen-automation> <drag source> <artifacts folder> <sample images folder>
set -euo pipefail

if [ $# -ne 5 ]; then
  echo "usage: $0 <marrowfen> <marrowfen-automation> <drag source> <artifacts folder> <sample images folder>" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)

for tool in xvfb-run xauth dbus-run-session openbox xdotool import WebKitWebDriver python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "smoke test: $tool is missing (bash scripts/deps.sh test installs it)" >&2
    exit 1
  fi
done

# No accessibility bus: it would be started on the session bus and linger.
export NO_AT_BRIDGE=1
exec timeout --kill-after=10 150 \
  dbus-run-session -- \
  xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  python3 "$here/smoke.py" "$@"
