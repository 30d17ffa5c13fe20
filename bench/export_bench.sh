#!/bin/sh
# Our render against WeasyPrint and headless Chromium printing the same quotation's HTML preview,
# for the fifteen-line template sample and a 500-line quotation; each tool as its command is run.
# Prints times, file sizes and the ratios. Usage: bench/export_bench.sh [BUILD_DIR]
set -eu
build=${1:-build}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }
size() { stat -c %s "$1"; }

"$build/bench/export_bench" "$out" 20 > "$out/ours.txt"
printf '%-9s %10s %9s %12s %9s %12s %9s %9s %9s\n' quotation ours_ms ours_kb weasy_ms weasy_kb chrome_ms chrome_kb x_weasy x_chrome
while read -r name ms bytes; do
  t0=$(now); weasyprint "$out/$name.html" "$out/$name.weasy.pdf" 2>/dev/null; t1=$(now)
  chromium --headless --no-sandbox --disable-gpu --no-pdf-header-footer \
    --print-to-pdf="$out/$name.chrome.pdf" "file://$out/$name.html" >/dev/null 2>&1; t2=$(now)
  wms=$(echo "$(elapsed "$t0" "$t1") * 1000" | bc -l)
  cms=$(echo "$(elapsed "$t1" "$t2") * 1000" | bc -l)
  printf '%-9s %10.2f %9.1f %12.1f %9.1f %12.1f %9.1f %9.0fx %8.0fx\n' "$name" "$ms" "$(echo "$bytes/1024" | bc -l)" \
    "$wms" "$(echo "$(size "$out/$name.weasy.pdf")/1024" | bc -l)" \
    "$cms" "$(echo "$(size "$out/$name.chrome.pdf")/1024" | bc -l)" \
    "$(echo "$wms/$ms" | bc -l)" "$(echo "$cms/$ms" | bc -l)"
  echo "$name $ms $bytes $(size "$out/$name.weasy.pdf")" >> "$out/sizes.txt"
done < "$out/ours.txt"
awk 'NR==1{ms15=$2} NR==2{ms500=$2} {printf "%s: size / WeasyPrint size = %.2f\n", $1, $3/$4} END{printf "500 lines / 15 lines time = %.1fx\n", ms500/ms15}' "$out/sizes.txt"
