#!/usr/bin/env bash
# The desktop program's command line, without a window: what it prints and the
# status it ends with for help, version, a wrong option and a missing or
# unreachable display. A launcher or a script can only tell a failed start from
# a closed window by the status.
# Usage: command_line.sh <marrowfen> <scratch folder>
set -uo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 <marrowfen> <scratch folder>" >&2
  exit 2
fi
app=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

# run NAME ARGS... : runs the program with its own configuration folder and no
# session bus, keeping status, standard output and standard error.
run() {
  local name=$1
  shift
  XDG_CONFIG_HOME=$scratch/config DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1 \
    timeout --kill-after=5 30 "$@" >"$scratch/$name.out" 2>"$scratch/$name.err"
  echo $? >"$scratch/$name.status"
}

# expect NAME STATUS STREAM REGEX WHAT
expect() {
  local name=$1 status=$2 stream=$3 pattern=$4 what=$5
  local got
  got=$(cat "$scratch/$name.status")
  if [ "$got" != "$status" ]; then
    fail "$what: status $got, expected $status (stderr: $(head -c 300 "$scratch/$name.err"))"
  elif ! grep -Eq -- "$pattern" "$scratch/$name.$stream"; then
    fail "$what: std$stream does not match /$pattern/: $(head -c 300 "$scratch/$name.$stream")"
  else
    ok "$what"
  fi
}

run help "$app" --help
expect help 0 out '^Usage: marrowfen \[OPTION\]\.\.\. \[FILE\|FOLDER\]\.\.\.$' "--help prints the usage"
grep -q -- '--version' "$scratch/help.out" || fail "--help does not list --version"

run short_help "$app" -h
expect short_help 0 out '^Usage: marrowfen ' "-h prints the usage"

run version "$app" --version
expect version 0 out '^marrowfen (dev|v[0-9]+\.[0-9]+\.[0-9]+)$' "--version prints the version"
[ "$(wc -l <"$scratch/version.out")" -eq 1 ] || fail "--version prints more than its one line"

# A wrong option fails before anything starts, display or not.
for option in --bogus -x --display=:0; do
  name=option_${option//[^a-z]/_}
  run "$name" env DISPLAY= WAYLAND_DISPLAY= "$app" "$option" photo.jpg
  expect "$name" 1 err "^marrowfen: unknown option '$option'$" "$option is refused with status 1"
  grep -q 'marrowfen --help' "$scratch/$name.err" || fail "$option: no hint to --help"
done

run no_display env -u DISPLAY -u WAYLAND_DISPLAY "$app"
expect no_display 1 err '^marrowfen: cannot open the display: neither DISPLAY nor WAYLAND_DISPLAY is set$' \
  "no display: status 1 and why"

# A display that is named but not there (no X server listens on :9731, a number
# picked above any a test harness uses).
run gone_display env -u WAYLAND_DISPLAY DISPLAY=:9731 "$app" photo.jpg
expect gone_display 1 err '^marrowfen: cannot open the display \(DISPLAY=:9731\)$' \
  "an unreachable display: status 1 and its name"

# Paths after "--" are files even when they look like options.
run dashes env -u DISPLAY -u WAYLAND_DISPLAY "$app" -- --bogus
expect dashes 1 err 'cannot open the display' "a path after -- is not taken for an option"

# Where the system lets an ordinary user make no user namespace, WebKit's
# sandbox cannot start (and WebKit would end the program with a trap). Made
# here without touching the machine: a user namespace whose limit allows one
# more, used at once to become user 1000 without privileges.
nested() {
  unshare --user --map-root-user sh -c \
    'echo 1 >/proc/sys/user/max_user_namespaces && exec unshare --user --map-user=1000 --map-group=1000 "$@"' \
    sh "$@"
}
if ! command -v xvfb-run >/dev/null || ! command -v bwrap >/dev/null; then
  echo "skipped: the sandbox case needs xvfb-run and bwrap (bash scripts/deps.sh test)"
elif ! nested true 2>/dev/null || nested unshare --user true 2>/dev/null; then
  echo "skipped: this machine cannot make a user namespace without further ones"
else
  run no_namespaces xvfb-run -a -s "-screen 0 800x600x24 -nolisten tcp" \
    bash -c "$(declare -f nested); nested \"\$@\"" sh "$app" photo.jpg
  expect no_namespaces 1 err \
    "^marrowfen: cannot show the window: WebKit's sandbox cannot start \(bwrap: .*\): this system does not let programs create user namespaces" \
    "without user namespaces: status 1 and why"
fi

if [ -d "$scratch/config" ]; then
  fail "a failed start created the configuration folder ($(ls -R "$scratch/config" | head -5))"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
rm -rf "$scratch"
echo "all checks passed"
