#!/usr/bin/env bash
# Runaway firmware against the recorders' bounds, as figures: a store to
# TXBUF while the UART is held in reset (a guest error per store) and a
# fault storm (a fault per pass of a loop), and the four LEDs toggled at
# random, mostly too fast to see (LED lines: what the timeline told), each
# for SECONDS of virtual time
# (60 by default), plain and with --trace and --vcd to /dev/null. Prints the
# events the summary counted, the peak resident set and the wall time; a
# bounded run's peak does not grow with SECONDS.
#
#   bash bench/storms.sh [SECONDS] [TRELLOW_SIM]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
sim=${2:-build/bin/trellow-sim}
images=build/firmware/test_images
if [[ ! -x /usr/bin/time ]]; then
  echo "storms.sh: needs GNU time (/usr/bin/time, Debian package time)" >&2
  exit 2
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT

printf '%-12s %-34s %5s %12s %12s %10s %9s %8s\n' image options exit faults "guest errors" "LED lines" "peak MB" "wall s"
for image in txbuf-flood fault-storm led-storm; do
  for options in "" "--trace /dev/null --vcd /dev/null"; do
    # shellcheck disable=SC2086 # the options are words
    /usr/bin/time -f 'peak %M wall %e' -o "$log.time" \
      "$sim" "$images/$image.elf" --time "$seconds" $options >/dev/null 2>"$log" && status=0 || status=$?
    counts=$(sed -n 's/^  lines sent [0-9]*, faults \([0-9]*\), guest errors \([0-9]*\)$/\1 \2/p' "$log")
    read -r faults errors <<<"${counts:-? ?}"
    leds=$(grep -c '^\[.*\] LED' "$log" || true)
    # The last line: before it GNU time says when the exit status is not 0.
    read -r _ peak _ wall < <(tail -n 1 "$log.time")
    printf '%-12s %-34s %5s %12s %12s %10s %9.1f %8s\n' "$image" "${options:-(none)}" "$status" "$faults" "$errors" "$leds" \
      "$((peak * 10 / 1024))e-1" "$wall"
    rm -f "$log.time"
  done
done
