#!/usr/bin/env bash
# Runs one fuzz target for a bounded time on a scratch copy of its seed
# corpus (libFuzzer adds new inputs to its first corpus directory), with its
# crash artifacts in the build tree. Any crash, leak, sanitizer report or
# slow input fails the run.
#   run-target.sh BINARY SEED_CORPUS WORK_DIR MAX_LEN
# QZ_FUZZ_SECONDS sets the time per target (20 by default).
set -euo pipefail
binary=$1 seeds=$2 work=$3 max_len=$4
seconds=${QZ_FUZZ_SECONDS:-20}
rm -rf "$work/corpus"
mkdir -p "$work/corpus" "$work/artifacts"
cp -r "$seeds"/. "$work/corpus/"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$binary" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len="$max_len" -timeout=5 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus"
