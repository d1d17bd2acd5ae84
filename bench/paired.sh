#!/usr/bin/env bash
# Times commands in alternating rounds (each round runs every command once, the
# order turning by one each round), so that load from other work on a shared
# machine falls on all of them alike. Reports each command's median wall time and
# the median over rounds of its time divided by the first command's time in the
# same round, which is the figure to quote. CPU time (user + system, from GNU
# time) is reported beside it: on a loaded machine it moves much less than the
# wall time, though it does not show how well a tool spreads over the cores.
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
trap 'rm -f "$times" "$times.one"' EXIT
for ((r = 0; r < rounds; r++)); do
  for ((k = 0; k < n; k++)); do
    i=$(((k + r) % n))
    [ -n "${SETUP:-}" ] && bash -c "$SETUP"
    /usr/bin/time -f '%e %U %S' -o "$times.one" bash -c "${cmds[$i]}" >/dev/null 2>&1 ||
      { echo "failed: ${names[$i]}" >&2; exit 1; }
    echo "$r $i $(cat "$times.one")" >>"$times"
  done
done

python3 - "$times" "$n" "${names[@]}" <<'EOF'
import statistics, sys
path, n, names = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
rounds, cpu = {}, {}
for line in open(path):
    r, i, wall, user, system = line.split()
    rounds.setdefault(int(r), {})[int(i)] = float(wall)
    cpu.setdefault(int(r), {})[int(i)] = float(user) + float(system)
print(f"| command | median wall s | min wall s | wall ratio to {names[0]} | median CPU s | CPU ratio |")
print("| --- | ---: | ---: | ---: | ---: | ---: |")
for i, name in enumerate(names):
    t = [rounds[r][i] for r in rounds]
    c = [cpu[r][i] for r in cpu]
    ratio = statistics.median(rounds[r][i] / rounds[r][0] for r in rounds)
    cratio = statistics.median(cpu[r][i] / cpu[r][0] for r in cpu)
    print(f"| {name} | {statistics.median(t):.2f} | {min(t):.2f} | {ratio:.2f} | {statistics.median(c):.2f} | {cratio:.2f} |")
print(f"\n{len(rounds)} rounds")
EOF
