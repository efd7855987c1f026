#!/usr/bin/env bash
# Small-answer throughput of this build against another binary (the one before a change), each
# on a fresh server: GET / with the 2 seed entries, then POST /guestbook, 64 connections, in the
# order A B B A so that drift of the machine falls on both alike; the figures are the means.
# Prints table rows whose "nginx" column holds the other binary and whose ratio is ours / other.
# Usage: bench/scenarios/throughput.sh BINARY OTHER WORKDIR [seconds]   (port 1337 must be free)
set -euo pipefail
bin=$1 other=$2 work=$3 secs=${4:-5}
port=1337
dir=$(mktemp -d "$work/throughput.XXXXXX")
cp -r "$(dirname "$0")/../../views" "$dir/"
cat >"$dir/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = "name=Bench&message=Hello+from+the+benchmark"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
LUA
pid=
trap '[[ -n $pid ]] && kill $pid 2>/dev/null; wait 2>/dev/null || true' EXIT
rps() { wrk -t8 -c64 -d"${secs}s" ${2:+-s "$2"} "$1" | awk '/Requests\/sec/ {print $2}'; }
declare -A get post
get[ours]=0 get[other]=0 post[ours]=0 post[other]=0
for which in ours other other ours; do
  b=$bin
  [[ $which == other ]] && b=$other
  (cd "$dir" && exec "$b" >/dev/null) &
  pid=$!
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/nothing" && break; sleep 0.1; done
  get[$which]=$(awk -v a="${get[$which]}" -v b="$(rps "http://127.0.0.1:$port/")" 'BEGIN { print a + b / 2 }')
  post[$which]=$(awk -v a="${post[$which]}" -v b="$(rps "http://127.0.0.1:$port/guestbook" "$dir/post.lua")" 'BEGIN { print a + b / 2 }')
  kill $pid
  wait $pid 2>/dev/null || true
  pid=
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
echo "| GET / (2 entries), this build / the previous binary (goal >= 0.95) | 64 | ${get[ours]} | ${get[other]} | $(ratio "${get[ours]}" "${get[other]}") |"
echo "| POST /guestbook (small form), this build / the previous binary (goal >= 0.95) | 64 | ${post[ours]} | ${post[other]} | $(ratio "${post[ours]}" "${post[other]}") |"
