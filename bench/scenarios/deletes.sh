#!/usr/bin/env bash
# Deletes from a long list: a server filled with N entries (1,000,000 by default), then 6 rounds of
# 10 concurrent deletes of the oldest entries while wrk asks GET /nothing on 8 other connections.
# Prints table rows: the slowest delete answer, the p99 of the probe, resident memory before and
# after the 60 deletes.
# Usage: bench/scenarios/deletes.sh BINARY CLIENT WORKDIR [entries]   (port 1337 must be free)
set -euo pipefail
bin=$1 client=$2 work=$3 entries=${4:-1000000}
port=1337 rounds=6 each=10
dir=$(mktemp -d "$work/deletes.XXXXXX")
cp -r "$(dirname "$0")/../../views" "$dir/"
(cd "$dir" && exec "$bin" >/dev/null) &
pid=$!
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/nothing" && break; sleep 0.1; done
rss() { awk '/VmRSS/ {print $2}' "/proc/$pid/status"; }

"$client" fill $port $((entries - 2))
sleep 1
before=$(rss)
probe=$(mktemp "$work/probe.XXXXXX")
wrk -t2 -c8 -d$((rounds * 2))s --latency "http://127.0.0.1:$port/nothing" >"$probe" &
wpid=$!
sleep 0.5
slowest=0 fastest=999 ok=0
# The oldest entries: the two seeds, then the first posts.
for r in $(seq 0 $((rounds - 1))); do
  read -r hi lo n <<<"$("$client" delete $port $((r * each + 1)) $each)"
  slowest=$(awk -v a="$slowest" -v b="$hi" 'BEGIN { print (b > a ? b : a) }')
  fastest=$(awk -v a="$fastest" -v b="$lo" 'BEGIN { print (b < a ? b : a) }')
  ok=$((ok + n))
done
wait $wpid
p99=$(awk '$1 == "99%" {print $2}' "$probe")
max=$(awk '/Latency/ && NF >= 4 {print $4; exit}' "$probe")
sleep 1
after=$(rss)
name="DELETE the oldest, $each at once x $rounds ($entries entries)"
echo "| $name: slowest / fastest answer (goal <= 1.1 s) | $each | ${slowest} s / ${fastest} s, $ok of $((rounds * each)) answered 200 | | |"
echo "| GET /nothing beside those deletes: p99 (max) (goal <= 2 ms) | 8 | $p99 ($max) | | |"
echo "| resident MiB before / after the $((rounds * each)) deletes (goal <= 1.2x) | | $((before / 1024)) / $((after / 1024)) ($(awk -v a="$after" -v b="$before" 'BEGIN { printf "%.2f", a / b }')x) | | |"
