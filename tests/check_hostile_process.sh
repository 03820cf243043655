#!/bin/sh
# Runs wfconv as a hostile process would: with standard descriptors closed, a 64 KiB stack, a
# small address space and, through an LD_PRELOAD shim, the N-th allocation failing for every N.
# Every run must end with status 1 and the complete CSV, or with the memory message and nothing
# written: never a signal, never text on standard error, never another message, and never a
# message inside the CSV.
#   tests/check_hostile_process.sh WFCONV MAKE_WAVEFORM FAILING_ALLOCATION_SO
set -u
wfconv="$1"
make_waveform="$2"
shim="$3"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/wfconv-hostile-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
cd "$scratch"

"$make_waveform" 100 s100.dat > /dev/null && "$make_waveform" 1000000 s1m.dat > /dev/null &&
  "$make_waveform" -e 1000001 e1m.dat > /dev/null || { echo "no records"; exit 1; }
head -c 5512 s1m.dat > short.dat  # a sample block cut after 5000 samples
cores="$(nproc)"

# reference RECORD OPTION: the CSV and console of a run with nothing taken away.
reference() {
  "$wfconv" $2 "$1" "ref$2.csv" > "ref$2.out" 2>&1
}
for record in s100 s1m e1m short; do
  for option in "" -u; do
    mkdir -p "$record" && (cd "$record" && reference "../$record.dat" "$option")
  done
done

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

# check_outcome WHAT RECORD OPTION STATUS: a complete conversion, or a clean failure.
check_outcome() {
  what="$1"; record="$2"; option="$3"; status="$4"
  [ -s err.txt ] && fail "$what: standard error: $(head -c 200 err.txt)"
  if [ "$status" -eq 1 ]; then
    cmp -s out.csv "$record/ref$option.csv" || fail "$what: status 1 but the CSV differs"
    cmp -s out.txt "$record/ref$option.out" || fail "$what: status 1 but the console differs"
  elif [ "$status" -eq 0 ]; then
    last="$(tail -n 1 out.txt)"
    # Memory that cannot be had fails before any row: no write ever fails here.
    [ "$last" = "*** Error - unable to allocate memory?" ] || fail "$what: status 0 with '$last'"
    [ -s out.csv ] && fail "$what: the memory message after rows were written"
  else
    fail "$what: status $status"
  fi
}

# 3. Small address spaces, from the smallest the dynamic loader can start the program in, on one
#    core, three and all.
smallest=""
for mib in 2 3 4 5 6 7 8 9 10 12 16; do
  if prlimit --as=$((mib * 1048576)) "$wfconv" > /dev/null 2>&1; [ $? -le 1 ]; then
    smallest=$mib
    break
  fi
done
[ -n "$smallest" ] || fail "the program starts in no address space up to 16 MiB"
for set in 0 0-2 "0-$((cores - 1))"; do
  taskset -c "$set" true 2> /dev/null || continue
  for mib in $(seq "${smallest:-16}" 1 40) 48 64; do
    for record in s1m e1m; do
      for option in "" -u; do
        rm -f out.csv
        taskset -c "$set" prlimit --as=$((mib * 1048576)) "$wfconv" $option "$record.dat" out.csv \
          > out.txt 2> err.txt
        check_outcome "address space $mib MiB, cores $set, $record $option" "$record" "$option" $?
      done
    done
  done
done
echo "address spaces from $smallest MiB: checked"

# 4. The N-th allocation fails, for every N of a conversion, with the pool's threads at work where
#    there are cores for them.
if [ -n "$shim" ] && [ -f "$shim" ]; then
  for set in 0 0-2 "0-$((cores - 1))"; do
    taskset -c "$set" true 2> /dev/null || continue
    for record in s1m e1m; do
      for option in "" -u; do
        count="$(WFCONV_COUNT_FD=9 LD_PRELOAD="$shim" taskset -c "$set" "$wfconv" $option \
          "$record.dat" out.csv 9>&1 > /dev/null 2>&1 | tail -n 1)"
        [ "${count:-0}" -gt 0 ] || { fail "the shim counted no allocation"; continue; }
        n=1
        while [ "$n" -le $((count + 1)) ]; do
          rm -f out.csv
          WFCONV_FAIL_ALLOCATION=$n LD_PRELOAD="$shim" taskset -c "$set" "$wfconv" $option \
            "$record.dat" out.csv > out.txt 2> err.txt
          check_outcome "allocation $n of $count failing, cores $set, $record $option" \
            "$record" "$option" $?
          n=$((n + 1))
        done
      done
    done
  done
  echo "every allocation failing once: checked"
fi

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "a hostile process: every run complete or cleanly failed"
