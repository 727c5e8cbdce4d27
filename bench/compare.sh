#!/usr/bin/env bash
# Two builds of the board against each other in one run: each tree's
# trellow-bench on the same image, alternating ROUNDS times (3 by default)
# so that the machine's load falls on both alike. Prints each round's
# figures and the ratio of the medians (new / old, above 1 is faster).
#
#   bash bench/compare.sh OLD_TREE NEW_TREE [ROUNDS] [IMAGE]
set -euo pipefail
old=${1:?usage: compare.sh OLD_TREE NEW_TREE [ROUNDS] [IMAGE]}
new=${2:?usage: compare.sh OLD_TREE NEW_TREE [ROUNDS] [IMAGE]}
rounds=${3:-3}
image=${4:-$new/build/firmware/trellow.elf}
for tree in "$old" "$new"; do
  [[ -x $tree/build/bin/trellow-bench ]] || { echo "compare.sh: $tree/build/bin/trellow-bench is not built (make all there)" >&2; exit 2; }
done
# The figure compared: millions of guest instructions per second on the
# fast store path, untraced.
figure() { "$1/build/bin/trellow-bench" "$image" | awk -F'  +' '$1 == "board, fast store path" { print $2 }'; }
declare -a olds news
for ((r = 1; r <= rounds; r++)); do
  o=$(figure "$old"); n=$(figure "$new")
  olds+=("$o"); news+=("$n")
  echo "round $r: old $o, new $n"
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mo=$(median "${olds[@]}"); mn=$(median "${news[@]}")
echo "median: old $mo, new $mn, new/old $(awk -v a="$mn" -v b="$mo" 'BEGIN { printf "%.3f", a / b }')"
