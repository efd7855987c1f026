#!/usr/bin/env bash
# Long renders beside small answers: a server filled to 10,000 entries (a page of about 3.3 MB
# with the sample views); the p99 of GET /nothing on 16 connections alone, then while 16 other
# connections fetch GET / as fast as they can; then the p99 of posts (8 connections, one post
# each every 20 ms, 2,000 more entries in 5 s) behind those fetches. With OTHER, the same on a
# fresh server of that binary fills the "previous binary" column. Prints table rows.
# Usage: bench/scenarios/render_mix.sh BINARY CLIENT WORKDIR [seconds] [OTHER]
#        (port 1337 must be free)
set -euo pipefail
bin=$1 client=$2 work=$3 secs=${4:-5} other=${5:-}
port=1337 entries=10000
dir=$(mktemp -d "$work/render_mix.XXXXXX")
cp -r "$(dirname "$0")/../../views" "$dir/"
pid=
trap '[[ -n $pid ]] && kill $pid 2>/dev/null; wait 2>/dev/null || true' EXIT

p99() { awk '$1 == "99%" {print $2}' "$1"; }
ms() {  # a wrk latency ("812.00us", "1.25ms", "1.02s") in milliseconds
  awk -v t="$1" 'BEGIN {
    v = t + 0
    if (t ~ /us$/) v /= 1000; else if (t ~ /ms$/) v = v; else if (t ~ /s$/) v *= 1000
    printf "%.2f", v }'
}

# measure BINARY -> "alone beside fetches/s posts-p99 posts-max posts-ok"
measure() {
  (cd "$dir" && exec "$1" >/dev/null) &
  pid=$!
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/nothing" && break; sleep 0.1; done
  "$client" post $port $((entries - 2))
  local alone beside fetch
  alone=$(mktemp "$work/alone.XXXXXX") beside=$(mktemp "$work/beside.XXXXXX")
  fetch=$(mktemp "$work/fetch.XXXXXX")
  wrk -t4 -c16 -d"${secs}s" --latency "http://127.0.0.1:$port/nothing" >"$alone"
  wrk -t4 -c16 -d$((2 * secs + 2))s "http://127.0.0.1:$port/" >"$fetch" &
  local wpid=$!
  sleep 1
  wrk -t4 -c16 -d"${secs}s" --latency "http://127.0.0.1:$port/nothing" >"$beside"
  local posts
  posts=$("$client" pace $port 8 "$secs" 20)
  wait $wpid
  kill $pid
  wait $pid 2>/dev/null || true
  pid=
  echo "$(ms "$(p99 "$alone")") $(ms "$(p99 "$beside")") $(awk '/Requests\/sec/ {print $2}' "$fetch") $posts"
}

read -r alone beside fetches pp99 pmax pok <<<"$(measure "$bin")"
if [[ -n $other ]]; then
  read -r oalone obeside ofetches opp99 opmax opok <<<"$(measure "$other")"
else
  oalone='' obeside='' ofetches='' opp99='' opmax='' opok=''
fi
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b }'; }
goal=$(awk -v a="$alone" 'BEGIN { g = 3 * a; if (g < 2) g = 2; printf "%.2f", g }')
name="GET /nothing, 10,000 entries"
echo "| $name: p99 alone | 16 | $alone ms | ${oalone:+$oalone ms} | $(ratio "$alone" "$oalone") |"
echo "| $name: p99 beside 16 connections of GET / (goal <= $goal ms) | 16 | $beside ms ($(ratio "$beside" "$alone")x alone) | ${obeside:+$obeside ms ($(ratio "$obeside" "$oalone")x alone)} | $(ratio "$beside" "$obeside") |"
echo "| GET / (10,000 entries) those 16 connections fetched, requests/s | 16 | $fetches | $ofetches | $(ratio "$fetches" "$ofetches") |"
echo "| POST /guestbook behind those fetches, one every 20 ms a connection: p99 (max) | 8 | $pp99 ms ($pmax ms, $pok answered 200) | ${opp99:+$opp99 ms ($opmax ms, $opok answered 200)} | $(ratio "$pp99" "$opp99") |"
