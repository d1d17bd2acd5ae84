#!/usr/bin/env bash
# Runs one libFuzzer target for a number of seconds, building it first with the
# `fuzz` preset (clang, address and undefined-behaviour sanitizers).
#
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options…]
#   scripts/fuzz.sh load_png 600 -jobs=2
#
# TARGET is a name from tests/fuzz/CMakeLists.txt (load_jpeg, image_dimensions,
# bridge_message, …). The run starts from the seeds in tests/fuzz/corpus/TARGET;
# inputs it finds go to build/fuzz/corpus/TARGET and a crashing input to
# build/fuzz/findings/TARGET/, with the report on the terminal.
# --check (the test run) runs what is built, keeps no new inputs, and makes a fixed
# number of inputs (SECONDS x 500) from a fixed seed, so every test run tries the
# same inputs however fast the machine is; long runs pick a new seed each time and
# stop on the clock.
set -euo pipefail
cd "$(dirname "$0")/.."

check=no
if [ "${1:-}" = --check ]; then check=yes; shift; fi
if [ $# -lt 2 ]; then
  echo "usage: $0 [--check] TARGET SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=$1 seconds=$2
shift 2

dir=${MARROWFEN_FUZZ_BUILD:-build/fuzz}
seeds=tests/fuzz/corpus/$target
if [ ! -d "$seeds" ]; then
  echo "no target '$target' (targets: $(ls tests/fuzz/corpus | tr '\n' ' '))" >&2
  exit 2
fi

findings=$dir/findings/$target
if [ $check = yes ]; then
  found=$(mktemp -d)
  trap 'rm -rf "$found"' EXIT
  set -- -seed=1 -runs=$((seconds * 500)) "$@"
  # The clock is only a backstop: stopping on it would make the inputs depend on speed.
  seconds=$((seconds * 30))
else
  scripts/deps.sh fuzz
  [ -f "$dir/CMakeCache.txt" ] || cmake --preset fuzz
  cmake --build "$dir" --target "fuzz_$target"
  found=$dir/corpus/$target
fi
mkdir -p "$found" "$findings"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/fuzz/lsan.supp:print_suppressions=0}
# Reports name functions and lines when a symbolizer is at hand (any LLVM's will do).
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
  for s in llvm-symbolizer-16 llvm-symbolizer; do
    if command -v "$s" >/dev/null; then export ASAN_SYMBOLIZER_PATH=$(command -v "$s"); break; fi
  done
fi
# Text formats go faster with their words at hand.
dict=()
case $target in
  bridge_message | binding_arguments) dict=(-dict=tests/fuzz/json.dict) ;;
  load_svg) dict=(-dict=tests/fuzz/svg.dict) ;;
  icc_profile) dict=(-dict=tests/fuzz/icc.dict) ;;
esac
# Inputs up to 256 KiB. A header may declare up to 2^28 pixels, which the engine
# accepts: such a decode may need 4 GiB and, on a busy machine, a minute or two of
# wall-clock time (libFuzzer's timeout is not CPU time).
"$dir/fuzz/fuzz_$target" "${dict[@]}" -max_total_time="$seconds" -max_len=262144 -timeout=120 \
  -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$findings/" "$@" "$found" "$seeds"
