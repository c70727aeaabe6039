#!/usr/bin/env bash
# make bench: load times against iprange on synthetic lists, then every benchmark binary.
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
data="$build/bench-data"
mkdir -p "$data"

best_of_3() { # command... ; prints "seconds peak_kb" of the fastest run
  local best="" line
  for _ in 1 2 3; do
    /usr/bin/time -o "$data/time.out" -f '%e %M' "$@" >/dev/null 2>&1
    line=$(tail -n 1 "$data/time.out")
    if [ -z "$best" ] || awk -v a="${line% *}" -v b="${best% *}" 'BEGIN{exit !(a<b)}'; then best=$line; fi
  done
  echo "$best"
}

echo "== Loading synthetic blocklists (best of 3; wall seconds, peak RSS)"
for n in 300000 1000000; do
  named="$data/list_$n.p2p"
  plain="$data/list_$n.txt"
  [ -f "$named" ] || "$build/bench/tq_genlist" "$n" "$named"
  [ -f "$plain" ] || "$build/bench/tq_genlist" "$n" "$plain" --plain
  read -r tq_s tq_kb < <(best_of_3 "$build/tqtool" load "$named")
  if command -v iprange >/dev/null; then
    read -r ip_s ip_kb < <(best_of_3 iprange --count-unique "$plain")
  else
    ip_s=nan; ip_kb=0
  fi
  awk -v n="$n" -v ts="$tq_s" -v tk="$tq_kb" -v is="$ip_s" -v ik="$ip_kb" 'BEGIN{
    printf "%8d ranges: tqtool load %.2f s, %.0f MB (%.0f bytes/row) | iprange --count-unique %.2f s, %.0f MB | time ratio tqtool/iprange %.2f\n",
      n, ts, tk/1024, tk*1024/n, is, ik/1024, (is>0? ts/is : 0) }'
done

if [ -x "$build/bench/tq_refusal_latency" ]; then
  echo "== Kernel blocking service"
  "$build/bench/tq_refusal_latency"
fi
if [ -x "$build/bench/tq_service_idle" ] && [ -x "$build/thornquill" ]; then
  "$build/bench/tq_service_idle" "$build/thornquill" 10
fi

for b in "$build"/bench/tq_*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true
done
