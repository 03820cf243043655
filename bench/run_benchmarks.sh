#!/usr/bin/env bash
# Measures wfconv against the floor (the same number of bytes written from one 256 KiB buffer in
# 256 KiB write() requests, no formatting), with the output on the disk's filesystem and on tmpfs
# (/dev/shm), against the plain stdio baseline and against cat copying the finished CSV, on
# records of 1 and 10 million samples in all four layouts, and prints a Markdown table.
#
#   bench/run_benchmarks.sh [SCRATCH_FOLDER]
#   ONE_THREAD_WFCONV=path/to/other/wfconv bench/run_benchmarks.sh   also times a 2,500-sample
#                                                                     record against that build
#
# Wall times are medians of alternating runs (wfconv, floor, baseline, cat), each writing a new
# file.
# Before timing, wfconv's CSV is compared byte for byte with the baseline's on every record and
# on a small record full of halfway cases. Needs the release build (cmake --workflow --preset
# release) and /usr/bin/time for the peak memory.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/release"
scratch="${1:-${TMPDIR:-/tmp}/wfconv-bench}"
runs_small="${RUNS_SMALL:-7}"
runs_large="${RUNS_LARGE:-5}"
baseline_runs_large="${BASELINE_RUNS_LARGE:-3}"

wfconv="$build/app/wfconv"
baseline="$build/bench/stdio_baseline"
floor="$build/bench/write_floor"
generator="$build/tools/make_waveform"
for tool in "$wfconv" "$baseline" "$floor" "$generator" /usr/bin/time; do
  [ -x "$tool" ] || { echo "missing $tool: build with 'cmake --workflow --preset release'" >&2; exit 2; }
done
mkdir -p "$scratch"
cd "$scratch"
memory="$(mktemp -d /dev/shm/wfconv-bench-XXXXXX)"
trap 'rm -rf "$memory"' EXIT

# Runs a converter; both print their banner on stdout and exit with 1 on success.
convert() {
  local status=0
  "$@" > /dev/null || status=$?
  [ "$status" -eq 1 ] || { echo "conversion failed ($status): $*" >&2; exit 1; }
}


median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

copy_csv() { cat "$1" > "$2"; }

# Appends the wall time of a command to FILE, in UNIT_NS nanoseconds. The command runs in this
# shell, not in a $( ) subshell, so that a failed run's exit stops the whole script with its
# reason instead of leaving a median over fewer runs.
#   time_into FILE UNIT_NS command...
time_into() {
  local file="$1" unit="$2" start end
  shift 2
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  echo $(((end - start) / unit)) >> "$file"
}
time_ms_into() { time_into "$1" 1000000 "${@:2}"; }
time_us_into() { time_into "$1" 1000 "${@:2}"; }

write_floor() { "$floor" "$1" "$2" || { echo "floor failed: $*" >&2; exit 1; }; }

# Prints the peak resident memory of a command in KiB (wfconv's exit status 1 is its success).
peak_rss_kib() { { /usr/bin/time -f %M "$@" 2>&1 >/dev/null || true; } | tail -n 1; }

echo "generating records in $scratch" >&2
"$generator" 1000000 single_1m.dat
"$generator" -e 1000000 envelope_1m.dat
"$generator" 10000000 single_10m.dat
"$generator" -e 10000000 envelope_10m.dat
# Positions and voltages on ties at the seventh digit: 1.5e-5 steps, odd multiples of 1.234565e-3.
"$generator" -x 1.5e-5 -p 70000 -m 1.234565e-3 -o 0 -z 0 150000 halfway.dat
"$generator" -e -x 1.5e-5 -p 70001 -m 1.234565e-3 -o 0.5 -z 2.5e-6 150000 halfway_envelope.dat

echo "checking wfconv against the baseline, byte for byte" >&2
for record in halfway halfway_envelope single_1m envelope_1m single_10m envelope_10m; do
  for option in "" "-u"; do
    rm -f check_w.csv check_b.csv
    convert "$wfconv" $option "$record.dat" check_w.csv
    convert "$baseline" $option "$record.dat" check_b.csv
    cmp -s check_w.csv check_b.csv || { echo "CSV differs: $record ${option:-scaled}" >&2; exit 1; }
  done
done
rm -f check_w.csv check_b.csv

echo "| record | layout | CSV MB | wfconv ms | floor ms | wfconv / floor | wfconv ms, tmpfs | floor ms, tmpfs | wfconv / floor, tmpfs | baseline ms | baseline / wfconv | cat ms | wfconv peak RSS KiB |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for size in 1m 10m; do
  runs=$runs_small
  baseline_runs=$runs_small
  if [ "$size" = 10m ]; then runs=$runs_large; baseline_runs=$baseline_runs_large; fi
  for kind in single envelope; do
    record="${kind}_$size.dat"
    for option in "" "-u"; do
      layout="$([ -n "$option" ] && echo raw || echo scaled) $kind"
      rm -f finished.csv
      convert "$wfconv" $option "$record" finished.csv
      bytes=$(stat -c %s finished.csv)
      : > w_times; : > f_times; : > wm_times; : > fm_times; : > b_times; : > c_times
      for ((n = 0; n < runs; n++)); do
        rm -f out_w.csv out_f.csv out_b.csv out_c.csv "$memory"/*.csv
        time_ms_into w_times convert "$wfconv" $option "$record" out_w.csv
        time_ms_into f_times write_floor finished.csv out_f.csv
        time_ms_into wm_times convert "$wfconv" $option "$record" "$memory/out_w.csv"
        time_ms_into fm_times write_floor finished.csv "$memory/out_f.csv"
        if [ "$n" -lt "$baseline_runs" ]; then
          time_ms_into b_times convert "$baseline" $option "$record" out_b.csv
        fi
        time_ms_into c_times copy_csv finished.csv out_c.csv
      done
      rm -f out_w.csv
      rss=$(peak_rss_kib "$wfconv" $option "$record" out_w.csv)
      w=$(median < w_times); f=$(median < f_times); wm=$(median < wm_times); fm=$(median < fm_times)
      b=$(median < b_times); c=$(median < c_times)
      awk -v r="$record" -v l="$layout" -v mb="$bytes" -v w="$w" -v f="$f" -v wm="$wm" -v fm="$fm" \
          -v b="$b" -v c="$c" -v rss="$rss" \
        'BEGIN { printf "| %s | %s | %.1f | %s | %s | %.2f | %s | %s | %.2f | %s | %.0f | %s | %s |\n",
                 r, l, mb / 1e6, w, f, (f > 0 ? w / f : 0), wm, fm, (fm > 0 ? wm / fm : 0),
                 b, (w > 0 ? b / w : 0), c, rss }'
      rm -f out_w.csv out_f.csv out_b.csv out_c.csv finished.csv "$memory"/*.csv
    done
  done
done
"$generator" 1000 single_1k.dat
rss_small=$(peak_rss_kib "$wfconv" single_1k.dat small.csv)
rss_large=$(peak_rss_kib "$wfconv" single_10m.dat large.csv)
echo
echo "Peak RSS, scaled single: $rss_small KiB for 1,000 samples, $rss_large KiB for 10 million."
rm -f small.csv large.csv

# A small record, process start included: the writer thread never starts for it.
if [ -n "${ONE_THREAD_WFCONV:-}" ]; then
  "$generator" 2500 single_2500.dat
  : > this_times; : > other_times
  for ((n = 0; n < 51; n++)); do
    time_us_into this_times convert "$wfconv" single_2500.dat "$memory/small.csv"
    time_us_into other_times convert "$ONE_THREAD_WFCONV" single_2500.dat "$memory/small.csv"
  done
  this=$(median < this_times); other=$(median < other_times)
  awk -v t="$this" -v o="$other" 'BEGIN { printf "2,500 samples, scaled single, tmpfs: %d us, the other build %d us (%.3f)\n", t, o, t / o }'
fi
