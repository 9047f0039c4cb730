#!/usr/bin/env bash
# Each wrapper chain, its run stopped by a hang-up, Ctrl+C or SIGTERM once its command runs, leaves
# nothing of what it started running: the signal sent to its process group (as a terminal sends
# it), even when the reader of its output (CTest, or here cat) is ended by the same signal, or to
# the outer wrapper alone while its command would run on (as a parent stops its child).
set -euo pipefail
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
work=$(mktemp -d)
# Each job in a process group of its own, which receives SIGINT like a terminal's foreground.
set -m
# The chain running, while one does. Its group is its own, so a hang-up or Ctrl+C that stops this
# test (from the terminal that runs scripts/test, or CTest's SIGTERM at its timeout) reaches only
# this script: it stops the chain itself, as a parent does, by its outer wrapper.
group=""
stop_chain() {
  trap '' HUP INT TERM
  if [ -n "$group" ] && ! group_empty "$group"; then
    kill -TERM "$group" 2>/dev/null || true
    wait_until group_empty "$group" || kill -KILL -- "-$group" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop_chain EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Waits until CONDITION (a command) holds, for at most 60 seconds on the clock.
wait_until() {
  local deadline=$((SECONDS + 60))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}
group_empty() { ! pgrep -g "$1" >/dev/null; }

status=0
# Every wrapper, in the chains the tests run it in (with-compositor stopped in its first compositor).
for chain in "with-desktop with-pulseaudio" "with-desktop with-keyring" "with-system-bus" "with-desktop with-compositor"; do
  command=()
  for wrapper in $chain; do command+=("$scripts/$wrapper"); done
  for signal in HUP INT TERM; do
    for to in group wrapper; do
      marker="$work/ready"
      rm -f "$marker"
      "${command[@]}" bash -c 'echo up >"$1"; exec sleep infinity' _ "$marker" 2>&1 </dev/null | cat >/dev/null &
      group=$(jobs -p %%)
      if ! wait_until test -s "$marker"; then
        echo "$chain: its command did not start" >&2
        kill -KILL -- "-$group" 2>/dev/null || true
        exit 1
      fi
      # The job's group is led by the outer wrapper.
      if [ "$to" = group ]; then kill -s "$signal" -- "-$group"; else kill -s "$signal" "$group"; fi
      wait %% 2>/dev/null || true
      if ! wait_until group_empty "$group"; then
        echo "$chain, stopped by SIG$signal sent to its $to, left running:" >&2
        ps -o pid,comm,args -p "$(pgrep -d, -g "$group")" >&2 || true
        kill -KILL -- "-$group" 2>/dev/null || true
        status=1
      fi
      group=""
    done
  done
done
[ "$status" -ne 0 ] || echo "every wrapper stopped what it started"
exit "$status"
