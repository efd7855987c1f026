#!/usr/bin/env bash
# Memory after bursts of large bodies: 100 clients post a 30 MiB file (multipart) at once, twice,
# then 100 clients post a 10 MiB url-encoded body at once; resident memory 5 s after each burst.
# Prints table rows.
# Usage: bench/scenarios/uploads.sh BINARY WORKDIR   (port 1337 must be free)
set -euo pipefail
bin=$1 work=$2
port=1337 clients=100
dir=$(mktemp -d "$work/uploads.XXXXXX")
cp -r "$(dirname "$0")/../../views" "$dir/"
head -c $((30 * 1024 * 1024)) /dev/urandom >"$dir/upload.bin"
# A 10 MiB url-encoded body whose message is almost all of it: the entry keeps about 10 MiB.
{ printf 'name=big&message='; head -c $((10 * 1024 * 1024 - 17)) /dev/zero | tr '\0' 'a'; } >"$dir/form.txt"
(cd "$dir" && exec "$bin" >/dev/null) &
pid=$!
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/nothing" && break; sleep 0.1; done
rss() { echo $(($(awk '/VmRSS/ {print $2}' "/proc/$pid/status") / 1024)); }

burst() {  # curl arguments for one client
  local pids=() i
  for i in $(seq $clients); do
    curl -s -o /dev/null "$@" "http://127.0.0.1:$port/guestbook" &
    pids+=($!)
  done
  wait "${pids[@]}"
  sleep 5
  rss
}
idle=$(rss)
first=$(burst -F name=up -F message=m -F "file=@$dir/upload.bin")
second=$(burst -F name=up -F message=m -F "file=@$dir/upload.bin")
forms=$(burst -H 'Content-Type: application/x-www-form-urlencoded' --data-binary "@$dir/form.txt")
echo "| idle resident MiB 5 s after $clients uploads of 30 MiB at once, twice (goal <= 256) | $clients | $first, $second (idle before: $idle) | | |"
echo "| idle resident MiB 5 s after $clients url-encoded 10 MiB bodies (the entries hold 1,000 MiB) | $clients | $forms | | |"
