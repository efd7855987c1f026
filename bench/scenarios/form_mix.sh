#!/usr/bin/env bash
# Long forms beside small answers: the p99 of GET /nothing on 16 connections alone, then while 4
# clients post 10 MiB url-encoded forms one after another, then while 4 clients post 30 MiB
# files (multipart, kept in memory). Each kind on a fresh server, as every post adds an entry.
# With OTHER, the same for that binary fills the "previous binary" column. Prints table rows.
# Usage: bench/scenarios/form_mix.sh BINARY WORKDIR [seconds] [OTHER]   (port 1337 must be free)
set -euo pipefail
bin=$1 work=$2 secs=${3:-5} other=${4:-}
port=1337 clients=4
dir=$(mktemp -d "$work/form_mix.XXXXXX")
cp -r "$(dirname "$0")/../../views" "$dir/"
{ printf 'name=big&message='; head -c $((10 * 1024 * 1024 - 17)) /dev/zero | tr '\0' 'a'; } >"$dir/form.txt"
head -c $((30 * 1024 * 1024)) /dev/urandom >"$dir/upload.bin"
pid=
trap '[[ -n $pid ]] && kill $pid 2>/dev/null; wait 2>/dev/null || true' EXIT

ms() {  # a wrk latency ("812.00us", "1.25ms", "1.02s") in milliseconds
  awk -v t="$1" 'BEGIN {
    v = t + 0
    if (t ~ /us$/) v /= 1000; else if (t ~ /ms$/) v = v; else if (t ~ /s$/) v *= 1000
    printf "%.2f", v }'
}
p99() { wrk -t4 -c16 -d"${1}s" --latency "http://127.0.0.1:$port/nothing" | awk '$1 == "99%" {print $2}'; }
post() {  # kind: one client's posts until the time is up
  local end=$((SECONDS + secs + 2))
  while ((SECONDS < end)); do
    if [[ $1 == form ]]; then
      curl -s -o /dev/null -H 'Content-Type: application/x-www-form-urlencoded' \
        --data-binary "@$dir/form.txt" "http://127.0.0.1:$port/guestbook"
    else
      curl -s -o /dev/null -F name=up -F message=m -F "file=@$dir/upload.bin" \
        "http://127.0.0.1:$port/guestbook"
    fi
  done
}
# measure BINARY KIND -> "alone beside"
measure() {
  (cd "$dir" && exec "$1" >/dev/null) &
  pid=$!
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/nothing" && break; sleep 0.1; done
  local alone beside posters=() i
  alone=$(ms "$(p99 "$secs")")
  for i in $(seq $clients); do
    post "$2" &
    posters+=($!)
  done
  sleep 1
  beside=$(ms "$(p99 "$secs")")
  wait "${posters[@]}"
  kill $pid
  wait $pid 2>/dev/null || true
  pid=
  echo "$alone $beside"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b }'; }
for kind in form multipart; do
  read -r alone beside <<<"$(measure "$bin" $kind)"
  oalone='' obeside=''
  [[ -n $other ]] && read -r oalone obeside <<<"$(measure "$other" $kind)"
  what="10 MiB url-encoded forms"
  [[ $kind == multipart ]] && what="30 MiB files (multipart)"
  echo "| GET /nothing: p99 alone, then beside $clients clients posting $what | 16 | $alone ms, $beside ms | ${oalone:+$oalone ms, $obeside ms} | $(ratio "$beside" "$obeside") |"
done
