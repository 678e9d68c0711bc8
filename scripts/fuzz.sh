#!/usr/bin/env bash
# Builds the fuzz programs with clang (VQ_FUZZ=ON), makes their seeds with vqx synth
# and runs each one for SECONDS; exits non-zero if any of them finds a fault.
#   scripts/fuzz.sh [BUILD_DIR] [SECONDS]        (make fuzz SECONDS=N)
# Each program keeps its growing corpus in BUILD_DIR/fuzz-corpus/<harness>/ and
# writes what it finds to BUILD_DIR/fuzz-findings/<harness>/. A finding becomes a
# file under tests/data/fuzz-regressions/<harness>/, which fuzz_replay_test replays.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-fuzz}
seconds=${2:-60}
jobs=${JOBS:-$(nproc)}
harnesses=(file_header record_check reader rings playback scanner export bmp)

cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVQ_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target vqx "${harnesses[@]/#/fuzz_}"
bash scripts/make-fuzz-seeds.sh "$build/tools/vqx" "$build/fuzz-seeds"

# fontconfig's caches live as long as the process: not our leaks.
export LSAN_OPTIONS=suppressions=$PWD/tests/sanitizers/lsan.supp
failed=()
for h in "${harnesses[@]}"; do
  corpus=$build/fuzz-corpus/$h
  findings=$build/fuzz-findings/$h
  log=$build/fuzz-$h.log
  mkdir -p "$corpus" "$findings"
  dirs=("$corpus" "$build/fuzz-seeds/$h")
  [[ -d tests/fuzz/seeds/$h ]] && dirs+=("tests/fuzz/seeds/$h")
  [[ -d tests/data/fuzz-regressions/$h ]] && dirs+=("tests/data/fuzz-regressions/$h")
  # The playback harness runs worker threads for about 200 ms an input.
  timeout=5
  [[ $h == playback ]] && timeout=20
  rc=0
  "$build/tests/fuzz/fuzz_$h" -max_total_time="$seconds" -timeout="$timeout" \
    -artifact_prefix="$findings/" -print_final_stats=1 "${dirs[@]}" >"$log" 2>&1 || rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  echo "fuzz_$h: ${runs:-?} executions in ${seconds} s (${speed:-?}/s), exit $rc"
  if ((rc != 0)); then
    failed+=("$h")
    grep -E 'ERROR|fuzz check failed|SUMMARY|Test unit written' "$log" | head -20 || true
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: findings in ${failed[*]} (logs: $build/fuzz-<harness>.log)" >&2
  exit 1
fi
echo "fuzz: no findings"
