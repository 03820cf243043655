#!/usr/bin/env bash
# Measures wfconv against the floor (the same number of bytes written from one 256 KiB buffer in
# 256 KiB write() requests, no formatting) on records of 10 and 100 million samples in all four
# layouts: a new CSV and an overwritten one on the scratch folder's file system (the script says
# which), and an overwritten one on tmpfs (/dev/shm); the CPU time of a conversion against the
# one-thread way (held to one core); then held to two cores (taskset -c 0,1) against the
# previous build; against the plain stdio baseline at 10 million; a 2,500-sample record against
# the previous build; and a batch of 60 records of 2 million samples converted with the README's
# xargs line, one conversion per core, against the previous build (wall and CPU). Prints
# Markdown tables.
#
#   bench/run_benchmarks.sh [SCRATCH_FOLDER]
#   PREVIOUS_WFCONV=path/to/other/wfconv bench/run_benchmarks.sh   also times the two-core runs,
#                                                                   the small record and the
#                                                                   batch against that build
#   BATCH_PREVIOUS_WFCONV=path/to/wfconv                            holds the batch against
#                                                                   another build
#
# Wall times are medians of alternating runs, each writing a new file. Before timing, wfconv's
# CSV is compared byte for byte with the baseline's on every record and on records full of
# halfway cases. Needs the release build (cmake --workflow --preset release), /usr/bin/time for
# the peak memory and taskset (util-linux) for the two-core runs.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/release"
scratch="${1:-${TMPDIR:-/tmp}/wfconv-bench}"
runs_10m="${RUNS_10M:-7}"
runs_100m="${RUNS_100M:-3}"
baseline_runs="${BASELINE_RUNS:-3}"
previous="${PREVIOUS_WFCONV:-}"
batch_previous="${BATCH_PREVIOUS_WFCONV:-$previous}"  # the batch may be held against another

wfconv="$build/app/wfconv"
baseline="$build/bench/stdio_baseline"
floor="$build/bench/write_floor"
generator="$build/tools/make_waveform"
for tool in "$wfconv" "$baseline" "$floor" "$generator" /usr/bin/time; do
  [ -x "$tool" ] || { echo "missing $tool: build with 'cmake --workflow --preset release'" >&2; exit 2; }
done
command -v taskset > /dev/null || { echo "missing taskset (Debian: util-linux)" >&2; exit 2; }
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
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

echo "generating records in $scratch" >&2
for kind in single envelope; do
  flag=""
  [ "$kind" = envelope ] && flag="-e"
  [ -f "${kind}_10m.dat" ] || "$generator" $flag 10000000 "${kind}_10m.dat"
  [ -f "${kind}_100m.dat" ] || "$generator" $flag 100000000 "${kind}_100m.dat"
done
# Positions and voltages on ties at the seventh digit: 1.5e-5 steps, odd multiples of 1.234565e-3.
"$generator" -x 1.5e-5 -p 70000 -m 1.234565e-3 -o 0 -z 0 150000 halfway.dat
"$generator" -e -x 1.5e-5 -p 70001 -m 1.234565e-3 -o 0.5 -z 2.5e-6 150000 halfway_envelope.dat

echo "checking wfconv against the baseline, byte for byte" >&2
for record in halfway halfway_envelope single_10m envelope_10m; do
  for option in "" "-u"; do
    rm -f check_w.csv check_b.csv
    convert "$wfconv" $option "$record.dat" check_w.csv
    convert "$baseline" $option "$record.dat" check_b.csv
    cmp -s check_w.csv check_b.csv || { echo "CSV differs: $record ${option:-scaled}" >&2; exit 1; }
  done
done
rm -f check_w.csv check_b.csv

# Prints the user and system CPU milliseconds of a command (wfconv's 1 is its success).
cpu_ms() { { /usr/bin/time -f '%U %S' "$@" 2>&1 > /dev/null || true; } | tail -n 1 | awk '{ printf "%d", ($1 + $2) * 1000 }'; }

filesystem="$(df -T . | awk 'NR == 2 { print $2 }')"
echo "the scratch folder $scratch is on $filesystem; tmpfs is /dev/shm"
echo
echo "| record | layout | CSV MB | new CSV: wfconv ms | floor ms | wfconv / floor | overwritten: wfconv ms | floor ms | wfconv / floor | tmpfs, overwritten: wfconv ms | floor ms | wfconv / floor | CPU ms | one thread: CPU ms | CPU / one thread | two cores: wfconv ms, tmpfs | two cores: previous ms, tmpfs | two cores: wfconv / previous | baseline ms | baseline / wfconv | wfconv peak RSS KiB |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for size in 10m 100m; do
  runs=$runs_10m
  [ "$size" = 100m ] && runs=$runs_100m
  for kind in single envelope; do
    record="${kind}_$size.dat"
    for option in "" "-u"; do
      layout="$([ -n "$option" ] && echo raw || echo scaled) $kind"
      rm -f "$memory/finished.csv"
      convert "$wfconv" $option "$record" "$memory/finished.csv"
      bytes=$(stat -c %s "$memory/finished.csv")
      : > w_times; : > f_times; : > wo_times; : > fo_times; : > wm_times; : > fm_times
      : > c_times; : > c1_times; : > t_times; : > p_times; : > b_times
      for ((n = 0; n < runs; n++)); do
        rm -f out_w.csv out_f.csv out_b.csv "$memory"/out_*.csv
        time_ms_into w_times convert "$wfconv" $option "$record" out_w.csv
        time_ms_into f_times write_floor "$memory/finished.csv" out_f.csv
        # The same names again: each run overwrites a CSV of the same size.
        time_ms_into wo_times convert "$wfconv" $option "$record" out_w.csv
        time_ms_into fo_times write_floor "$memory/finished.csv" out_f.csv
        rm -f out_w.csv out_f.csv
        cp "$memory/finished.csv" "$memory/out_w.csv"
        cp "$memory/finished.csv" "$memory/out_f.csv"
        time_ms_into wm_times convert "$wfconv" $option "$record" "$memory/out_w.csv"
        time_ms_into fm_times write_floor "$memory/finished.csv" "$memory/out_f.csv"
        cpu_ms "$wfconv" $option "$record" "$memory/out_w.csv" >> c_times
        echo >> c_times
        cpu_ms taskset -c 0 "$wfconv" $option "$record" "$memory/out_w.csv" >> c1_times
        echo >> c1_times
        rm -f "$memory"/out_*.csv
        if [ -n "$previous" ]; then
          time_ms_into t_times convert taskset -c 0,1 "$wfconv" $option "$record" "$memory/out_w.csv"
          rm -f "$memory"/out_*.csv
          time_ms_into p_times convert taskset -c 0,1 "$previous" $option "$record" "$memory/out_p.csv"
          rm -f "$memory"/out_*.csv
        fi
        if [ "$size" = 10m ] && [ "$n" -lt "$baseline_runs" ]; then
          time_ms_into b_times convert "$baseline" $option "$record" out_b.csv
          rm -f out_b.csv
        fi
      done
      rss=$(peak_rss_kib "$wfconv" $option "$record" "$memory/out_w.csv")
      rm -f "$memory"/out_*.csv "$memory/finished.csv"
      w=$(median < w_times); f=$(median < f_times); wo=$(median < wo_times); fo=$(median < fo_times)
      wm=$(median < wm_times); fm=$(median < fm_times); c=$(median < c_times); c1=$(median < c1_times)
      t="—"; p="—"; tp="—"; b="—"; bw="—"
      if [ -n "$previous" ]; then t=$(median < t_times); p=$(median < p_times); tp=$(ratio "$t" "$p"); fi
      if [ -s b_times ]; then b=$(median < b_times); bw=$(awk -v b="$b" -v w="$w" 'BEGIN { printf "%.0f", b / w }'); fi
      printf '| %s | %s | %.1f | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' \
        "$record" "$layout" "$(awk -v b="$bytes" 'BEGIN { print b / 1e6 }')" \
        "$w" "$f" "$(ratio "$w" "$f")" "$wo" "$fo" "$(ratio "$wo" "$fo")" \
        "$wm" "$fm" "$(ratio "$wm" "$fm")" "$c" "$c1" "$(ratio "$c" "$c1")" \
        "$t" "$p" "$tp" "$b" "$bw" "$rss"
    done
  done
done

"$generator" 1000 single_1k.dat
rss_small=$(peak_rss_kib "$wfconv" single_1k.dat "$memory/small.csv")
rss_large=$(peak_rss_kib "$wfconv" single_10m.dat "$memory/large.csv")
rm -f "$memory"/*.csv
echo
echo "Peak RSS, scaled single: $rss_small KiB for 1,000 samples, $rss_large KiB for 10 million."

# A small record, process start included: no thread starts for it.
if [ -n "$previous" ]; then
  "$generator" 2500 single_2500.dat
  : > this_times; : > other_times
  for ((n = 0; n < 101; n++)); do
    time_us_into this_times convert "$wfconv" single_2500.dat "$memory/small.csv"
    time_us_into other_times convert "$previous" single_2500.dat "$memory/small.csv"
  done
  this=$(median < this_times); other=$(median < other_times)
  awk -v t="$this" -v o="$other" 'BEGIN { printf "2,500 samples, scaled single, tmpfs: %d us, the previous build %d us (%.3f)\n", t, o, t / o }'
fi

# A batch: 60 records of 2 million samples (single and envelope in turn), converted by the
# README's xargs line with one conversion per core, into new CSVs on the scratch file system.
if [ -n "$batch_previous" ]; then
  mkdir -p batch batch_out
  for ((k = 0; k < 60; k++)); do
    name="batch/r$k.dat"
    flag=""
    [ $((k % 2)) -eq 1 ] && flag="-e"
    [ -f "$name" ] || "$generator" $flag 2000000 "$name" > /dev/null
  done
  batch() {
    rm -f batch_out/*.csv
    printf '%s\0' batch/*.dat | xargs -0 -P "$(nproc)" -I{} sh -c \
      '"$0" "$1" "batch_out/$(basename "${1%.dat}").csv" > /dev/null; [ $? -eq 1 ] || { echo "failed: $1" >&2; exit 1; }' "$1" {}
  }
  : > bw_times; : > bp_times; : > bwc_times; : > bpc_times
  for ((n = 0; n < 9; n++)); do
    for which in w p; do
      program="$wfconv"
      [ "$which" = p ] && program="$batch_previous"
      start=$(date +%s%N)
      usage="$( { /usr/bin/time -f '%U %S' bash -c "$(declare -f batch); batch $program" 2>&1 >/dev/null; } | tail -n 1)"
      end=$(date +%s%N)
      echo $(((end - start) / 1000000)) >> "b${which}_times"
      echo "$usage" | awk '{ printf "%d\n", ($1 + $2) * 1000 }' >> "b${which}c_times"
    done
  done
  bw=$(median < bw_times); bp=$(median < bp_times); bwc=$(median < bwc_times); bpc=$(median < bpc_times)
  echo "Batch of 60 records of 2 million samples, xargs -P $(nproc), new CSVs on $filesystem:" \
    "wall $bw ms against the previous build's $bp ms ($(ratio "$bw" "$bp")), CPU $bwc ms against" \
    "$bpc ms ($(ratio "$bwc" "$bpc"))"
  rm -rf batch_out
fi
