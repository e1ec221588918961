#!/usr/bin/env bash
# Runs one harness for a bounded time: run_fuzzer.sh HARNESS SEEDS WORKDIR SECONDS MAXLEN
# The corpus grows in WORKDIR/corpus, the whole output goes to WORKDIR/log, and a failing input
# (crash, leak, sanitizer report, timeout, out of memory) is kept in WORKDIR/artifacts. Prints a
# summary line, or on failure the end of the log and how to run the input again.
set -uo pipefail
harness=$1 seeds=$2 work=$3 seconds=$4 maxlen=$5
name=$(basename "$harness")
mkdir -p "$work/corpus" "$work/artifacts"
cd "$work" || exit 1
rm -f artifacts/*

export ASAN_OPTIONS=detect_leaks=1:${ASAN_OPTIONS:-}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}
"$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$maxlen" \
  -error_exitcode=77 -timeout_exitcode=77 -close_fd_mask=3 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$work/corpus" "$seeds" >log 2>&1
code=$?

done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' log | tail -n 1)
speed=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+).*/\1/p' log | tail -n 1)
if [ "$code" -eq 0 ] && [ -n "$done_line" ]; then
  echo "$name: ${done_line#\#} (${speed:-?} exec/s, ${seconds} s)"
  exit 0
fi
tail -n 60 log
echo "$name: FAILED (exit $code); the whole output is in $work/log"
for input in artifacts/*; do
  [ -e "$input" ] || continue
  echo "failing input: $work/$input"
  echo "run it again:  (cd $work && $harness $work/$input)"
done
exit 1
