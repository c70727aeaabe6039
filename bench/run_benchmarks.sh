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
echo "   yardstick: iprange --count-unique on the same ranges in the same run"
# Goals: 1M ranges in <= 0.2 s and <= 0.3 x iprange; 10M in <= 2 s with <= 40 bytes per
# range of peak memory beyond the names' own bytes.
for n in 300000 1000000 10000000; do
  named="$data/list_$n.p2p"
  plain="$data/list_$n.txt"
  [ -f "$named" ] || "$build/bench/tq_genlist" "$n" "$named"
  [ -f "$plain" ] || "$build/bench/tq_genlist" "$n" "$plain" --plain
  # Bytes of the names (up to each line's last colon), counted once per list.
  [ -f "$named.names" ] ||
    awk '{ i = match($0, /:[^:]*$/); if (i) s += i - 1 } END { printf "%d\n", s }' "$named" >"$named.names"
  names=$(cat "$named.names")
  read -r tq_s tq_kb < <(best_of_3 "$build/tqtool" load "$named")
  if command -v iprange >/dev/null; then
    read -r ip_s ip_kb < <(best_of_3 iprange --count-unique "$plain")
  else
    ip_s=nan; ip_kb=0
  fi
  awk -v n="$n" -v ts="$tq_s" -v tk="$tq_kb" -v is="$ip_s" -v ik="$ip_kb" -v names="$names" 'BEGIN{
    beyond = (tk * 1024 - names) / n
    printf "%8d ranges: tqtool load %.2f s, %.0f MB (%.0f bytes/row, %.1f beyond the names)",
      n, ts, tk/1024, tk*1024/n, beyond
    printf " | iprange --count-unique %.2f s, %.0f MB | time ratio tqtool/iprange %.2f\n",
      is, ik/1024, (is>0? ts/is : 0)
    if (n == 1000000)
      printf "          goals: <= 0.20 s (%s), ratio <= 0.30 (%s)\n",
        (ts <= 0.2 ? "met" : "NOT met"), (is > 0 && ts/is <= 0.3 ? "met" : "NOT met")
    if (n == 10000000)
      printf "          goals: <= 2.00 s (%s), <= 40 bytes/range beyond the names (%s)\n",
        (ts <= 2 ? "met" : "NOT met"), (beyond <= 40 ? "met" : "NOT met")
  }'
done

echo "== Other list forms, 1M ranges (best of 3; wall seconds, peak RSS)"
named="$data/list_1000000.p2p"
plain="$data/list_1000000.txt"
packed="$data/list_1000000.p2p.gz"
[ -f "$packed" ] || gzip -c "$named" >"$packed"
read -r gz_s gz_kb < <(best_of_3 "$build/tqtool" load "$packed")
read -r lf_s lf_kb < <(best_of_3 "$build/tqtool" load "$plain")
awk -v gs="$gz_s" -v gk="$gz_kb" -v ls="$lf_s" -v lk="$lf_kb" 'BEGIN{
  printf "gzip-packed P2P list: tqtool load %.2f s, %.0f MB | bare LF ranges: tqtool load %.2f s, %.0f MB\n", gs, gk/1024, ls, lk/1024 }'

echo "== Merge of 1M ranges against iprange --merge (best of 3; wall seconds, peak RSS)"
read -r mg_s mg_kb < <(best_of_3 "$build/tqtool" merge "$plain" "$data/merged.p2p")
if command -v iprange >/dev/null; then
  read -r im_s im_kb < <(best_of_3 iprange --merge "$plain")
  # The same addresses: iprange's blocks joined again must give our ranges.
  iprange --merge "$plain" >"$data/iprange.cidr"
  "$build/tqtool" merge "$data/iprange.cidr" "$data/iprange.p2p" >/dev/null
  if cmp -s <(sed 's/.*://' "$data/merged.p2p") <(sed 's/.*://' "$data/iprange.p2p"); then same=yes; else same=NO; fi
else
  im_s=nan; im_kb=0; same=n/a
fi
awk -v ms="$mg_s" -v mk="$mg_kb" -v is="$im_s" -v ik="$im_kb" -v same="$same" 'BEGIN{
  printf "tqtool merge %.2f s, %.0f MB | iprange --merge %.2f s, %.0f MB | time ratio %.2f | same addresses: %s\n",
    ms, mk/1024, is, ik/1024, (is>0? ms/is : 0), same }'

if [ -x "$build/bench/tq_nft_load" ]; then
  echo "== nftables backend: load and atomic swap of large lists (own network namespace; needs root)"
  "$build/bench/tq_nft_load" 100000 1000000
fi

if [ -x "$build/thornquilld" ]; then
  echo "== the service's list through a boot, a crash and a swap, 1M ranges (own namespaces; needs root)"
  "$(dirname "$0")/no_gap_bench.sh" "$build" "$data/list_1000000.p2p"
fi

echo "== the Windows program under wine (needs make windows)"
"$(dirname "$0")/windows_bench.sh" "${WIN_BUILD:-build-windows}" "$data/list_1000000.p2p" data/thornset.p2p

if [ -x "$build/bench/tq_window_bench" ]; then
  QT_QPA_PLATFORM=offscreen "$build/bench/tq_window_bench" "$data/list_1000000.p2p" "$build/tqtool" "$data/window-run"
fi

if [ -x "$build/bench/tq_history_storm" ]; then
  QT_QPA_PLATFORM=offscreen "$build/bench/tq_history_storm" "$data/history-storm" 10
fi

if [ -x "$build/bench/tq_guard_idle" ] && [ -x "$build/thornquill" ]; then
  echo "== The guard without the service"
  "$build/bench/tq_guard_idle" "$build/tqtool" "$build/thornquill" 10
fi

if [ -x "$build/bench/tq_refusal_latency" ]; then
  echo "== Kernel blocking service"
  "$build/bench/tq_refusal_latency"
fi
if [ -x "$build/bench/tq_service_idle" ] && [ -x "$build/thornquill" ]; then
  "$build/bench/tq_service_idle" "$build/thornquill" 10
fi
if [ -x "$build/bench/tq_service_memory" ] && [ -x "$build/thornquilld" ]; then
  echo "== The service's peak memory under a hostile local user (yardstick: the same daemon idle, same list)"
  "$build/bench/tq_service_memory" "$build/thornquilld"
fi

for b in "$build"/bench/tq_*_bench; do
  [ "$(basename "$b")" = tq_window_bench ] && continue
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true
done
