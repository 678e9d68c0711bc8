#!/usr/bin/env bash
# make test-sanitize: every test but the slow real-time runs under AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan), then the threaded engine and recorder tests under ThreadSanitizer
# (build-tsan2). Any report fails the run: UBSan and TSan halt at their first one.
# Suppressions (tests/sanitizers/) cover third-party libraries only.
#   scripts/test-sanitize.sh [CMAKE_FLAGS...]
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
supp=$PWD/tests/sanitizers
# The tests that run threads of the player engine (with and without sound, on the
# frame threads of large pictures, and under random pauses, seeks and closes), the recorder and the sound output; the
# fuzz replay runs the playback harness, which starts the decode threads; the clock
# of vqx play --fast waits on the engine from the reader thread.
tsan_tests=(player_test playback_test large_pictures_test audio_test presentation_test bad_recordings_test
  stream_rings_test pacing_test frame_encoder_test capture_thread_test windowless_test audio_out_test
  fuzz_replay_test engine_stress_test backlog_clock_test day_playback_test)
start=$SECONDS

cmake -S . -B build-asan -DVQ_SANITIZE=address,undefined "$@" >/dev/null
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1
export LSAN_OPTIONS=suppressions=$supp/lsan.supp
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# The slow real-time runs (minutes of recording) are the plain build's: their code paths
# run here through the unit tests, on injected clocks.
(cd build-asan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" -LE slow)
asan_done=$SECONDS

cmake -S . -B build-tsan2 -DVQ_SANITIZE=thread "$@" >/dev/null
cmake --build build-tsan2 -j "$jobs" --target "${tsan_tests[@]}"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp
labels=$(IFS='|'; echo "^(${tsan_tests[*]})\$")
(cd build-tsan2 && QT_QPA_PLATFORM=offscreen ctest -L "$labels" --output-on-failure -j "$jobs")

echo "test-sanitize: passed; address+undefined $((asan_done - start)) s," \
  "thread $((SECONDS - asan_done)) s"
