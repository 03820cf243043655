#!/usr/bin/env bash
# Measures wfconv against the floor (the same number of bytes written from one 256 KiB buffer in
# 256 KiB write() requests, no formatting) on records of 10 million samples in all four layouts:
# an overwritten CSV on tmpfs (/dev/shm), a new and an overwritten CSV on the scratch folder's
# file system (the script says which), and held to two cores (taskset -c 0,1) on tmpfs; and
# against the fastest writer of those bytes, the floor that reserves the file's room first
# (write_floor --reserve). Prints one Markdown table of ratios, each the median of the rounds'
# ratios with their spread, draws it as a picture with gnuplot and writes every absolute time into
# a file beside the picture. With a previous build it also prints the same runs against that
# build, a 2,500-sample record (process start included) and a batch of 60 records of 2 million
# samples through the README's xargs line, one conversion per core, on the scratch file system
# and on tmpfs, against the previous build and against a batch of 60 floors (wall and CPU); and
# the peak memory of 1,000 and 10 million samples.
#
#   bench/run_benchmarks.sh [SCRATCH_FOLDER]
#   PREVIOUS_WFCONV=path/to/other/wfconv bench/run_benchmarks.sh   also against that build
#   OUT=folder                  where the picture and the times go (docs/ by default):
#                               benchmarks.png and benchmarks.tsv
#   RUNS=n                      runs of each measurement (9 by default)
#
# Wall times are medians of runs in which wfconv, the floor and the previous build take turns,
# each first in turn. Before timing, wfconv's CSV is compared byte for byte with the plain stdio
# conversion's (bench/stdio_baseline.cc) on every record and on records full of halfway cases.
# Needs the release build (cmake --workflow --preset release), /usr/bin/time, taskset
# (util-linux) and gnuplot.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/release"
scratch="${1:-${TMPDIR:-/tmp}/wfconv-bench}"
runs="${RUNS:-9}"
previous="${PREVIOUS_WFCONV:-}"
out="${OUT:-$root/docs}"

wfconv="$build/app/wfconv"
baseline="$build/bench/stdio_baseline"
floor="$build/bench/write_floor"
generator="$build/tools/make_waveform"
for tool in "$wfconv" "$baseline" "$floor" "$generator" /usr/bin/time; do
  [ -x "$tool" ] || { echo "missing $tool: build with 'cmake --workflow --preset release'" >&2; exit 2; }
done
command -v taskset > /dev/null || { echo "missing taskset (Debian: util-linux)" >&2; exit 2; }
command -v gnuplot > /dev/null || { echo "missing gnuplot (Debian: gnuplot-nox)" >&2; exit 2; }
mkdir -p "$scratch" "$out"
out="$(cd "$out" && pwd)"
cd "$scratch"
memory="$(mktemp -d /dev/shm/wfconv-bench-XXXXXX)"
trap 'rm -rf "$memory"' EXIT

# Runs a converter; both print their banner on stdout and exit with 1 on success.
convert() {
  local status=0
  "$@" > /dev/null || status=$?
  [ "$status" -eq 1 ] || { echo "conversion failed ($status): $*" >&2; exit 1; }
}
# Runs a command that must end with the status given.
ends_with() {
  local expected="$1" status=0
  shift
  "$@" > /dev/null || status=$?
  [ "$status" -eq "$expected" ] || { echo "failed ($status): $*" >&2; exit 1; }
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# Appends the wall time of a command to FILE in microseconds. The command runs in this shell, so
# that a failed run stops the whole script with its reason.
time_into() {
  local file="$1" start end
  shift
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  echo $(((end - start) / 1000)) >> "$file"
}
# Prints the peak resident memory of a command in KiB (wfconv's exit status 1 is its success).
peak_rss_kib() { { /usr/bin/time -f %M "$@" 2>&1 >/dev/null || true; } | tail -n 1; }
# Prints the user and system CPU milliseconds of a command.
cpu_ms() { { /usr/bin/time -f '%U %S' "$@" 2>&1 > /dev/null || true; } | tail -n 1 | awk '{ printf "%d", ($1 + $2) * 1000 }'; }

echo "generating records in $scratch" >&2
for kind in single envelope; do
  flag=""
  [ "$kind" = envelope ] && flag="-e"
  [ -f "${kind}_10m.dat" ] || "$generator" $flag 10000000 "${kind}_10m.dat" > /dev/null
done
"$generator" 1000 single_1k.dat > /dev/null
"$generator" -e 1000 envelope_1k.dat > /dev/null
# Positions and voltages on ties at the seventh digit: 1.5e-5 steps, odd multiples of 1.234565e-3.
"$generator" -x 1.5e-5 -p 70000 -m 1.234565e-3 -o 0 -z 0 150000 halfway.dat > /dev/null
"$generator" -e -x 1.5e-5 -p 70001 -m 1.234565e-3 -o 0.5 -z 2.5e-6 150000 halfway_envelope.dat > /dev/null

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

filesystem="$(df -T . | awk 'NR == 2 { print $2 }')"
times="$out/benchmarks.tsv"
# The programs of a round: wfconv (w), the floor (f), the floor with its room reserved (r) and
# the previous build (p); the places: tmpfs overwritten (t), the scratch file system new (n) and
# overwritten (o), two cores on tmpfs (c).
programs="w f r"
[ -n "$previous" ] && programs="w f r p"
{
  echo "# wfconv benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, scratch on $filesystem; medians of $runs runs, milliseconds; floor_reserved is write_floor --reserve"
  printf 'layout\tCSV_MB'
  for place in tmpfs disk_new disk_overwritten two_cores; do
    for program in $programs; do
      case "$program" in w) name=wfconv ;; f) name=floor ;; r) name=floor_reserved ;; p) name=previous ;; esac
      printf '\t%s_%s' "$place" "$name"
    done
  done
  printf '\tcpu_wfconv\tcpu_one_core\n'
} > "$times"
ms() { awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'; }
# The median of the rounds' ratios A/B and their spread, "1.05 (1.01-1.09)": A and B are files of
# times, one a round, in the same order.
paired() {
  paste "$1" "$2" | awk '{ print $1 / $2 }' | sort -g | awk '
    { v[NR] = $1 }
    END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%.2f (%.2f-%.2f)", m, v[1], v[NR] }'
}

# Times one layout: appends a line to the times file, and lines of ratios to ratios.md,
# ratios.dat (the picture's) and previous.md.
time_layout() {
  local record="$1" option="$2" layout="$3" bytes n k order which place
  rm -f "$memory/finished.csv"
  convert "$wfconv" $option "$record" "$memory/finished.csv"
  bytes=$(stat -c %s "$memory/finished.csv")
  for place in t n o c; do for which in $programs; do : > "$place$which"; done; done
  : > cpu; : > cpu1
  for ((n = 0; n < runs; n++)); do
    # Each program first in turn: the first of a round meets the file system's work left over.
    order="$programs"
    for ((k = 0; k < n % 4; k++)); do order="$(echo $order | awk '{ for (i = 2; i <= NF; i++) printf "%s ", $i; print $1 }')"; done
    for which in $order; do
      # wfconv and the previous build succeed with 1, the floors with 0.
      local expected=1 run=("$wfconv" $option "$record")
      [ "$which" = p ] && run=("$previous" $option "$record")
      [ "$which" = f ] && expected=0 && run=("$floor" "$memory/finished.csv")
      [ "$which" = r ] && expected=0 && run=("$floor" --reserve "$memory/finished.csv")
      rm -f "$memory/out.csv" out.csv
      cp "$memory/finished.csv" "$memory/out.csv"
      time_into "t$which" ends_with "$expected" "${run[@]}" "$memory/out.csv"
      rm -f "$memory/out.csv"
      cp "$memory/finished.csv" "$memory/out.csv"
      time_into "c$which" ends_with "$expected" taskset -c 0,1 "${run[@]}" "$memory/out.csv"
      rm -f "$memory/out.csv"
      time_into "n$which" ends_with "$expected" "${run[@]}" out.csv
      # The same name again: overwritten.
      time_into "o$which" ends_with "$expected" "${run[@]}" out.csv
      rm -f out.csv
    done
    cpu_ms "$wfconv" $option "$record" "$memory/out.csv" >> cpu; echo >> cpu
    cpu_ms taskset -c 0 "$wfconv" $option "$record" "$memory/out.csv" >> cpu1; echo >> cpu1
    rm -f "$memory/out.csv"
  done
  rm -f "$memory/finished.csv"
  local mb
  mb="$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }')"
  {
    printf '%s\t%s' "$layout" "$mb"
    for place in t n o c; do
      for which in $programs; do printf '\t%s' "$(ms "$(median < "$place$which")")"; done
    done
    printf '\t%s\t%s\n' "$(median < cpu)" "$(median < cpu1)"
  } >> "$times"
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$layout" "$mb" \
    "$(paired tw tf)" "$(paired nw nf)" "$(paired ow of)" "$(paired cw cf)" \
    "$(paired tw tr)" "$(paired nw nr)" "$(paired ow or)" \
    "$(ratio "$(median < cpu)" "$(median < cpu1)")" >> ratios.md
  printf '"%s" %s %s %s %s\n' "$layout" "$(paired tw tf | cut -d' ' -f1)" \
    "$(paired nw nf | cut -d' ' -f1)" "$(paired ow of | cut -d' ' -f1)" \
    "$(paired cw cf | cut -d' ' -f1)" >> ratios.dat
  if [ -n "$previous" ]; then
    printf '| %s | %s | %s | %s | %s |\n' "$layout" "$(paired tw tp)" "$(paired nw np)" \
      "$(paired ow op)" "$(paired cw cp)" >> previous.md
  fi
}

: > ratios.md; : > ratios.dat; : > previous.md
for kind in single envelope; do
  for option in "" "-u"; do
    layout="$([ -n "$option" ] && echo raw || echo scaled) $kind"
    echo "timing $layout" >&2
    time_layout "${kind}_10m.dat" "$option" "$layout"
  done
done

# The table of ratios.
echo "the scratch folder $scratch is on $filesystem; tmpfs is /dev/shm; 10 million samples"
echo
echo "| layout | CSV MB | tmpfs, overwritten | $filesystem, new CSV | $filesystem, overwritten | two cores, tmpfs | tmpfs, to the reserving floor | $filesystem new, to the reserving floor | $filesystem overwritten, to the reserving floor | CPU / one core |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
cat ratios.md
echo
echo "Every ratio but the last is wfconv's wall time over a floor's, the median of $runs rounds'" \
  "ratios (their lowest and highest in brackets): the first four over the floor's, the next three" \
  "over the floor that reserves its room first; the last is wfconv's CPU time over its CPU time" \
  "held to one core."

# The picture of the ratios to the floor.
gnuplot <<EOF
set terminal pngcairo size 900,420 font "sans,11" noenhanced
set output "$out/benchmarks.png"
set title "wfconv against the floor (the CSV's bytes written, nothing formatted), 10 million samples"
set ylabel "wall time / floor's"
set yrange [0:*]
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set key outside right top vertical
set grid ytics
set xtics nomirror
plot "ratios.dat" using 2:xtic(1) title "tmpfs, overwritten", \
     "" using 3 title "$filesystem, new CSV", \
     "" using 4 title "$filesystem, overwritten", \
     "" using 5 title "two cores, tmpfs", \
     1 with lines dashtype 2 linecolor rgb "black" title "the floor"
EOF
rm -f ratios.dat ratios.md
echo "picture: $out/benchmarks.png; times: $times"

rss_small=$(peak_rss_kib "$wfconv" single_1k.dat "$memory/small.csv")
rss_large=$(peak_rss_kib "$wfconv" single_10m.dat "$memory/large.csv")
rss_small_e=$(peak_rss_kib "$wfconv" -u envelope_1k.dat "$memory/small.csv")
rss_large_e=$(peak_rss_kib "$wfconv" -u envelope_10m.dat "$memory/large.csv")
rm -f "$memory"/*.csv
echo
echo "Peak RSS: scaled single $rss_small KiB for 1,000 samples, $rss_large KiB for 10 million;" \
  "raw envelope $rss_small_e and $rss_large_e KiB."

[ -n "$previous" ] || exit 0

echo
echo "Against the previous build ($previous), wall time, medians of the rounds' ratios:"
echo
echo "| layout | tmpfs, overwritten | $filesystem, new CSV | $filesystem, overwritten | two cores, tmpfs |"
echo "|---|---:|---:|---:|---:|"
cat previous.md
rm -f previous.md

# A small record, process start included: no thread starts for it.
"$generator" 2500 single_2500.dat > /dev/null
: > this_times; : > other_times
for ((n = 0; n < 101; n++)); do
  time_into this_times convert "$wfconv" single_2500.dat "$memory/small.csv"
  time_into other_times convert "$previous" single_2500.dat "$memory/small.csv"
done
this=$(median < this_times); other=$(median < other_times)
echo
awk -v t="$this" -v o="$other" 'BEGIN { printf "2,500 samples, scaled single, tmpfs: %d us, the previous build %d us (%.3f)\n", t, o, t / o }'

# A batch: 60 records of 2 million samples (single and envelope in turn), converted by the
# README's xargs line with one conversion per core, into new CSVs on the scratch file system and
# on tmpfs: by this build, the previous one, and the floor (each record's CSV size written, read
# from a sparse file of that size beside the record).
mkdir -p batch
for ((k = 0; k < 60; k++)); do
  name="batch/r$k.dat"
  flag=""
  [ $((k % 2)) -eq 1 ] && flag="-e"
  [ -f "$name" ] || "$generator" $flag 2000000 "$name" > /dev/null
  if [ ! -f "batch/r$k.size" ]; then
    convert "$wfconv" "$name" "$memory/size.csv"
    truncate -s "$(stat -c %s "$memory/size.csv")" "batch/r$k.size"
    rm -f "$memory/size.csv"
  fi
done
# batch KIND PROGRAM FOLDER: the 60 conversions (KIND floor: the 60 floors) into a new FOLDER.
batch() {
  rm -rf "$3" && mkdir -p "$3"
  printf '%s\0' batch/*.dat | xargs -0 -P "$(nproc)" -I{} sh -c '
    name="$3/$(basename "${4%.dat}").csv"
    if [ "$1" = floor ]; then "$2" "${4%.dat}.size" "$name" || exit 255
    else "$2" "$4" "$name" > /dev/null; [ $? -eq 1 ] || { echo "failed: $4" >&2; exit 255; }; fi' \
    sh "$1" "$2" "$3" {}
}
batch_programs="w f"
[ -n "$previous" ] && batch_programs="w p f"
for place in disk tmpfs; do
  folder="$scratch/batch_out"
  [ "$place" = tmpfs ] && folder="$memory/batch_out"
  for which in $batch_programs; do : > "b$place$which"; : > "b${place}${which}c"; done
  for ((n = 0; n < runs; n++)); do
    order="$batch_programs"
    for ((k = 0; k < n % 3; k++)); do order="$(echo $order | awk '{ for (i = 2; i <= NF; i++) printf "%s ", $i; print $1 }')"; done
    for which in $order; do
      kind=wfconv program="$wfconv"
      [ "$which" = p ] && program="$previous"
      [ "$which" = f ] && kind=floor program="$floor"
      rm -rf "$folder"
      start=$(date +%s%N)
      usage="$( { /usr/bin/time -f '%U %S' bash -c "$(declare -f batch); batch $kind $program $folder" 2>&1 >/dev/null; } | tail -n 1)"
      end=$(date +%s%N)
      echo $(((end - start) / 1000)) >> "b$place$which"
      echo "$usage" | awk '{ printf "%d\n", ($1 + $2) * 1000000 }' >> "b${place}${which}c"
    done
  done
  rm -rf "$folder"
done
echo
echo "Batch of 60 records of 2 million samples, xargs -P $(nproc), new CSVs: medians of $runs" \
  "rounds in ms, and the median of the rounds' ratios (lowest-highest):"
echo
echo "| file system | wall | wall / previous | wall / 60 floors | CPU | CPU / previous | CPU / 60 floors |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for place in disk tmpfs; do
  label="$filesystem"
  [ "$place" = tmpfs ] && label=tmpfs
  printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$label" \
    "$(ms "$(median < "b${place}w")")" "$(paired "b${place}w" "b${place}p")" \
    "$(paired "b${place}w" "b${place}f")" "$(ms "$(median < "b${place}wc")")" \
    "$(paired "b${place}wc" "b${place}pc")" "$(paired "b${place}wc" "b${place}fc")"
done
echo
echo "The previous build's and the floors' medians: wall $(ms "$(median < bdiskp)") and" \
  "$(ms "$(median < bdiskf)") ms on $filesystem, $(ms "$(median < btmpfsp)") and" \
  "$(ms "$(median < btmpfsf)") ms on tmpfs; CPU $(ms "$(median < bdiskpc)") and" \
  "$(ms "$(median < bdiskfc)") ms on $filesystem, $(ms "$(median < btmpfspc)") and" \
  "$(ms "$(median < btmpfsfc)") ms on tmpfs."
