#!/usr/bin/env bash
# Times commands in alternating rounds (each round runs every command once, the
# order turning by one each round), so that load from other work on a shared
# machine falls on all of them alike. Reports each command's median wall time and
# the median over rounds of its time divided by the first command's time in the
# same round, which is the figure to quote.
#
# Usage: bench/paired.sh ROUNDS NAME1 CMD1 NAME2 CMD2 ...
# Each CMD runs under `bash -c`; its output is discarded. SETUP, if set, runs
# before every command (not timed), for example to remove earlier outputs.
set -euo pipefail

rounds=$1
shift
names=()
cmds=()
while [ $# -ge 2 ]; do
  names+=("$1")
  cmds+=("$2")
  shift 2
done
n=${#names[@]}
[ "$n" -ge 1 ] || { echo "usage: $0 ROUNDS NAME CMD [NAME CMD ...]" >&2; exit 2; }

times=$(mktemp)
trap 'rm -f "$times"' EXIT
for ((r = 0; r < rounds; r++)); do
  for ((k = 0; k < n; k++)); do
    i=$(((k + r) % n))
    [ -n "${SETUP:-}" ] && bash -c "$SETUP"
    start=$(date +%s%N)
    bash -c "${cmds[$i]}" >/dev/null 2>&1 || { echo "failed: ${names[$i]}" >&2; exit 1; }
    end=$(date +%s%N)
    echo "$r $i $(((end - start) / 1000))" >>"$times"
  done
done

python3 - "$times" "$n" "${names[@]}" <<'EOF'
import statistics, sys
path, n, names = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
rounds = {}
for line in open(path):
    r, i, us = map(int, line.split())
    rounds.setdefault(r, {})[i] = us / 1e6
print(f"| command | median s | min s | ratio to {names[0]} (median of rounds) |")
print("| --- | ---: | ---: | ---: |")
for i, name in enumerate(names):
    t = [rounds[r][i] for r in rounds]
    ratio = statistics.median(rounds[r][i] / rounds[r][0] for r in rounds)
    print(f"| {name} | {statistics.median(t):.3f} | {min(t):.3f} | {ratio:.2f} |")
print(f"\n{len(rounds)} rounds")
EOF
