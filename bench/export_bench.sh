#!/bin/sh
# Our render against WeasyPrint on the same quotations (the preview HTML with its stylesheet), both
# warm in their own process, in one run: the 15-line template sample and 100, 500 and 2000 lines.
# Prints our time (median and best of the runs, and the median CPU time of a render over all the
# process's threads, which hardly moves with the machine's other load), file size and its split
# (fonts, content, images), WeasyPrint's time (median and best) and size, and the ratios: medians
# against each other, and best against best (on a loaded machine the best runs are the ones the
# other load left alone).
# WeasyPrint is only the yardstick: without it the comparison is skipped.
# Usage: bench/export_bench.sh [BUILD_DIR] [RUNS]
set -eu
build=${1:-build}
runs=${2:-200}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$build/bench/export_bench" "$out" "$runs" > "$out/ours.txt"

weasy=
for py in python3 /usr/bin/python3; do
  if "$py" -c 'import weasyprint' 2>/dev/null; then weasy=$py; break; fi
done

# WeasyPrint's warm time per render: one render to load it, then the median of a few.
weasy_time() {
  "$weasy" - "$1" "$2" <<'EOF'
import sys, time, weasyprint
html = open(sys.argv[1], encoding="utf-8").read()
doc = lambda: weasyprint.HTML(string=html, base_url=".").write_pdf()
pdf = doc()
runs = 5 if len(html) < 400000 else 2
times = []
for _ in range(runs):
    t0 = time.perf_counter()
    pdf = doc()
    times.append((time.perf_counter() - t0) * 1000)
open(sys.argv[2], "wb").write(pdf)
times.sort()
print("%.1f %.1f" % (times[len(times) // 2], times[0]))
EOF
}

printf '%-10s %9s %9s %9s %9s %9s %9s %9s' quotation ours_ms ours_min ours_cpu bytes fonts content images
if [ -n "$weasy" ]; then printf ' %10s %9s %9s %8s %7s %7s' weasy_ms weasy_min weasy_b x_median x_best size_x; fi
printf '\n'
while read -r name ms min bytes fonts content images cpu; do
  printf '%-10s %9.3f %9.3f %9.3f %9d %9d %9d %9d' "$name" "$ms" "$min" "$cpu" "$bytes" "$fonts" "$content" "$images"
  if [ -n "$weasy" ]; then
    set -- $(weasy_time "$out/$name.html" "$out/$name.weasy.pdf")
    wbytes=$(stat -c %s "$out/$name.weasy.pdf")
    printf ' %10.1f %9.1f %9d %7.0fx %6.0fx %7.2f' "$1" "$2" "$wbytes" "$(echo "$1 / $ms" | bc -l)" \
      "$(echo "$2 / $min" | bc -l)" "$(echo "$bytes / $wbytes" | bc -l)"
  fi
  printf '\n'
done < "$out/ours.txt"
if [ -z "$weasy" ]; then echo "WeasyPrint is not installed: comparison skipped"; fi
