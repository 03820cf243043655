#!/bin/sh
# Runs wfconv as a hostile process would: with standard descriptors closed, a 64 KiB stack, a
# small address space and the N-th allocation failing for every N. Every run must end as it ends
# with nothing taken away (the complete CSV with status 1, or the same refusal) or with the memory
# message and nothing written: never a signal, never text on standard error, never another
# message, and never a message inside the CSV.
#   tests/check_hostile_process.sh WFCONV MAKE_WAVEFORM FAILING_ALLOCATION [EMULATOR ...]
# FAILING_ALLOCATION is a shared object (.so) preloaded into WFCONV, or, where nothing can be
# preloaded (Windows), a build of wfconv with a failing allocator linked in, run in WFCONV's
# place; both fail allocation N when WFCONV_FAIL_ALLOCATION=N and, with N = 0, write their count
# into the file WFCONV_COUNT_FILE names. With an emulator (QEMU's user mode, Wine) only the
# allocations are failed: the descriptors, the stack and the address space would be the
# emulator's, not the program's.
set -u
# No run reads anything: the standard input ctest gives may be a developer's terminal, shared by
# the tests beside this one, which Wine would make the program's console.
exec < /dev/null
wfconv="$1"
make_waveform="$2"
failing="$3"
shift 3
emulator="$*"
[ -f "$failing" ] || { echo "FAILED: no failing allocator at '$failing'"; exit 1; }
scratch="$(mktemp -d "${TMPDIR:-/tmp}/wfconv-hostile-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
cd "$scratch"

# shellcheck disable=SC2086
$emulator "$make_waveform" 100 s100.dat > /dev/null &&
  $emulator "$make_waveform" 1000000 s1m.dat > /dev/null &&
  $emulator "$make_waveform" -e 1000001 e1m.dat > /dev/null || { echo "no records"; exit 1; }
head -c 5512 s1m.dat > short.dat  # a sample block cut after 5000 samples
# Names long enough that quoting one in a message would take memory where a string is built.
long="$(printf 'long-name-%.0s' 1 2 3 4 5 6 7 8 9 10 11 12)"
cp s1m.dat "$long-in.dat"
cp s100.dat "$long-record.dat"
# The cores this process may run on (ranges expanded), and the sets the runs are pinned to: one,
# three and all of them, for the pool takes a thread a core. A set that cannot be had fails the
# check rather than leaving a sweep out.
allowed="$(taskset -pc $$ | sed 's/.*: *//' | tr ',' '\n' |
  awk -F- '{ last = NF > 1 ? $2 : $1; for (c = $1; c <= last; c++) print c }')"
[ -n "$allowed" ] || { echo "FAILED: no cores to run on"; exit 1; }
sets="$(for count in 1 3 100000; do printf '%s\n' "$allowed" | head -n $count | paste -sd, -; done |
  uniq)"

# run_wfconv ARGUMENT...: wfconv, under the emulator where there is one.
run_wfconv() {
  # shellcheck disable=SC2086
  $emulator "$wfconv" "$@"
}

# reference RECORD OPTION: the CSV and console of a run with nothing taken away.
reference() {
  run_wfconv $2 "$1" "ref$2.csv" > "ref$2.out" 2>&1
}
for record in s100 s1m e1m short; do
  for option in "" -u; do
    mkdir -p "$record" && (cd "$record" && reference "../$record.dat" "$option")
  done
done
# The long names' runs: a conversion from a long-named record, and a long-named record refused
# as the output.
mkdir -p long-in refused
run_wfconv "$long-in.dat" long-in/out.csv > long-in/ref.out 2>&1
cp long-in/out.csv long-in/ref.csv
run_wfconv s100.dat "$long-record.dat" > refused/ref.out 2>&1
grep -q 'Invalid file name for output file' refused/ref.out || fail "the long-named record was not refused"
cmp -s s100.dat "$long-record.dat" || fail "the long-named record changed"

# check_outcome WHAT RECORD OPTION STATUS: a complete conversion, or a clean failure.
check_outcome() {
  what="$1"; record="$2"; option="$3"; status="$4"
  [ -s err.txt ] && fail "$what: standard error: $(head -c 200 err.txt)"
  if [ "$status" -eq 1 ]; then
    cmp -s out.csv "$record/ref$option.csv" ||
      fail "$what: status 1 but the CSV differs: $(cmp out.csv "$record/ref$option.csv" 2>&1 |
        head -c 200), $(wc -c < out.csv) bytes, not $(wc -c < "$record/ref$option.csv")"
    cmp -s out.txt "$record/ref$option.out" ||
      fail "$what: status 1 but the console differs: $(diff "$record/ref$option.out" out.txt |
        tr -d '\r' | head -c 400)"
  elif [ "$status" -eq 0 ]; then
    last="$(tail -n 1 out.txt | tr -d '\r')"  # a Windows console's line ends CR LF
    # Memory that cannot be had fails before any row: no write ever fails here.
    [ "$last" = "*** Error - unable to allocate memory?" ] || fail "$what: status 0 with '$last'"
    [ -s out.csv ] && fail "$what: the memory message after rows were written"
  else
    fail "$what: status $status"
  fi
}

# check_refusal WHAT STATUS: the long-named record refused as the output, as with nothing taken
# away, or the memory message; the record whole either way.
check_refusal() {
  what="$1"; status="$2"
  [ -s err.txt ] && fail "$what: standard error: $(head -c 200 err.txt)"
  cmp -s s100.dat "$long-record.dat" || fail "$what: the record as the output changed"
  [ "$status" -eq 0 ] || fail "$what: status $status"
  cmp -s out.txt refused/ref.out && return
  [ "$(tail -n 1 out.txt | tr -d '\r')" = "*** Error - unable to allocate memory?" ] ||
    fail "$what: '$(tail -n 1 out.txt)'"
}

# run_long_names WHAT [COMMAND ...]: the two long-named runs under COMMAND, each checked.
run_long_names() {
  runs="$1"; shift
  rm -f out.csv
  "$@" "$long-in.dat" out.csv > out.txt 2> err.txt
  check_outcome "$runs, a long input name" long-in "" $?
  "$@" s100.dat "$long-record.dat" > out.txt 2> err.txt
  check_refusal "$runs, a long refused output name" $?
}

if [ -z "$emulator" ]; then
# 1. Closed standard descriptors: the input and the CSV never take 0, 1 or 2, so the CSV holds
#    the rows alone and the status is unchanged.
for record in s100 s1m short; do
  for option in "" -u; do
    expected=1
    [ "$record" = short ] && expected=0
    for closing in "<&-" ">&-" "2>&-" "<&- >&-" "<&- >&- 2>&-"; do
      rm -f out.csv
      eval "\"\$wfconv\" $option \"$record.dat\" out.csv $closing"
      status=$?
      [ "$status" -eq "$expected" ] || fail "$record $option $closing: status $status"
      cmp -s out.csv "$record/ref$option.csv" || fail "$record $option $closing: the CSV differs"
    done
  done
done

# 2. A stack of 64 KiB: every buffer lives off it.
for record in s1m e1m; do
  for option in "" -u; do
    rm -f out.csv
    (ulimit -s 64 && exec "$wfconv" $option "$record.dat" out.csv > out.txt 2> err.txt)
    status=$?
    [ "$status" -eq 1 ] || fail "64 KiB stack, $record $option: status $status $(cat err.txt)"
    cmp -s out.csv "$record/ref$option.csv" || fail "64 KiB stack, $record $option: the CSV differs"
  done
done

# 3. Small address spaces, from the smallest the dynamic loader can start the program in: every
#    64 KiB up to 8 MiB (just above the floor the C++ runtime once had no room left even for its
#    own emergency memory), then every MiB up to 40, 48 and 64, on one core, three and all.
# The floor is found with the longest argument list the sweep gives: the arguments and the
# environment lie on the initial stack, which counts in the address space, so that a page more of
# them at the loader's floor leaves it no room for its thread-local data ("cannot allocate TLS
# data structures"). A floor found without arguments failed a later run so, whenever the two fell
# on either side of a page boundary, as the lengths of the paths of a build made them.
floor=""
kib=1024
while [ "$kib" -le 16384 ]; do
  if prlimit --as=$((kib * 1024)) "$wfconv" -u "$long-in.dat" "$long-record.dat" > /dev/null 2>&1
     [ $? -le 1 ]; then
    floor=$kib
    break
  fi
  kib=$((kib + 64))
done
[ -n "$floor" ] || fail "the program starts in no address space up to 16 MiB"
sizes="$(seq "${floor:-8192}" 64 8192) $(seq 9216 1024 40960) 49152 65536"
for set in $sets; do
  taskset -c "$set" true || { fail "cores $set cannot be had"; continue; }
  for kib in $sizes; do
    for record in s1m e1m; do
      for option in "" -u; do
        rm -f out.csv
        taskset -c "$set" prlimit --as=$((kib * 1024)) "$wfconv" $option "$record.dat" out.csv \
          > out.txt 2> err.txt
        check_outcome "address space $kib KiB, cores $set, $record $option" "$record" "$option" $?
      done
    done
    run_long_names "address space $kib KiB, cores $set" taskset -c "$set" \
      prlimit --as=$((kib * 1024)) "$wfconv"
  done
done
echo "address spaces from $floor KiB: checked"
fi

# 4. The N-th allocation fails, for every N of a run, with the pool's threads at work where there
#    are cores for them; the long names' runs too.
# with_failing SET N ARGUMENT...: wfconv on the cores SET with allocation N failing (0: none, the
# count written into count.txt). A preloaded allocator is loaded into wfconv alone, not into
# taskset, env or the emulator.
with_failing() {
  on="$1"; n="$2"; shift 2
  case "$failing" in
    *.so)
      if [ -n "$emulator" ]; then
        # shellcheck disable=SC2086
        taskset -c "$on" env WFCONV_FAIL_ALLOCATION="$n" WFCONV_COUNT_FILE=count.txt \
          $emulator -E LD_PRELOAD="$failing" "$wfconv" "$@"
      else
        taskset -c "$on" env WFCONV_FAIL_ALLOCATION="$n" WFCONV_COUNT_FILE=count.txt \
          LD_PRELOAD="$failing" "$wfconv" "$@"
      fi ;;
    *)
      # shellcheck disable=SC2086
      taskset -c "$on" env WFCONV_FAIL_ALLOCATION="$n" WFCONV_COUNT_FILE=count.txt \
        $emulator "$failing" "$@" ;;
  esac
}
# allocations SET ARGUMENT...: how many allocations that run makes.
allocations() {
  on="$1"; shift
  rm -f count.txt
  with_failing "$on" 0 "$@" > counting.txt 2>&1
  tr -d '\r' < count.txt 2> /dev/null
}
# counted WHAT COUNT: fails the check when the counting run gave no count, with what it said.
counted() {
  [ "${2:-0}" -gt 0 ] && return
  fail "no allocation counted, $1: $(tr -d '\r' < counting.txt | head -c 300)"
  return 1
}
swept=0
for set in $sets; do
  taskset -c "$set" true || { fail "cores $set cannot be had"; continue; }
  for record in s1m e1m; do
    for option in "" -u; do
      count="$(allocations "$set" $option "$record.dat" out.csv)"
      counted "$record $option" "$count" || continue
      n=1
      while [ "$n" -le $((count + 1)) ]; do
        rm -f out.csv
        with_failing "$set" "$n" $option "$record.dat" out.csv > out.txt 2> err.txt
        check_outcome "allocation $n of $count failing, cores $set, $record $option" \
          "$record" "$option" $?
        n=$((n + 1))
        swept=$((swept + 1))
      done
    done
  done
  count="$(allocations "$set" "$long-in.dat" out.csv)"
  counted "a long input name" "$count"
  n=1
  while [ "$n" -le $((${count:-0} + 1)) ]; do
    run_long_names "allocation $n of $count failing, cores $set" with_failing "$set" "$n"
    n=$((n + 1))
    swept=$((swept + 2))
  done
done
[ "$swept" -gt 0 ] || fail "no run with an allocation failing"
echo "every allocation failing once: $swept runs on the cores $(echo $sets) checked"

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "a hostile process: every run complete or cleanly failed"
