#!/usr/bin/env bash
# Runs the in-process and harness tests under AddressSanitizer with
# UndefinedBehaviorSanitizer, and the threaded paths (dispatch, level tap,
# stdin reader, decoder hand-off, exit from any thread, the capture engine)
# under ThreadSanitizer. Every report fails the run: the tool points its
# standard error at the null device, so reports go to log files instead.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
jobs="$(nproc)"

# The test programs that ctest-args select, by the main build's test list
# (setup.sh built every test there); none when it has no tests. A
# sanitized build of every target takes twice as long: the real-stack,
# reliability and contract tests, which no suite here runs, are most of it.
suite_targets() {  # ctest-args...
  ctest --test-dir build -N -V "$@" 2>/dev/null |
    awk '/Test command: / { for (i = 1; i < NF; ++i) if ($i == "command:") print $(i + 1) }' |
    { grep -F "$root/build/" || true; } | xargs -r -n1 basename | sort -u
}

run_suite() {  # build-dir sanitizers ctest-args...
  local dir="$1" sanitizers="$2"
  shift 2
  # whisper.cpp and the models as the main build has them (setup.sh). At
  # -O1 with line tables only: a report still names every frame's file and
  # line, and GCC compiles an instrumented file in half the time it takes
  # at -O2 with full debug information. The tests' time goes into
  # whisper.cpp, which is not instrumented, so they run about as fast.
  cmake -S . -B "$dir" -DZENTROVA_SANITIZE="$sanitizers" -DZENTROVA_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DZENTROVA_WHISPER_PREFIX="$root/build/whisper" \
    -DZENTROVA_MODEL_ROOT="$root/build/models" >/dev/null
  local targets
  mapfile -t targets < <(suite_targets "$@")
  if [ "${#targets[@]}" -gt 0 ]; then
    cmake --build "$dir" -j"$jobs" --target "${targets[@]}" >/dev/null
  else
    cmake --build "$dir" -j"$jobs" >/dev/null
  fi
  local logs="$root/$dir/sanitizer-logs"
  rm -rf "$logs" && mkdir -p "$logs"
  local common="halt_on_error=1:log_path=$logs/report"
  ASAN_OPTIONS="$common:detect_leaks=0" UBSAN_OPTIONS="$common:print_stacktrace=1" \
  TSAN_OPTIONS="$common:second_deadlock_stack=1:suppressions=$root/tests/sanitizers/tsan.supp" \
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" "$@"
  if compgen -G "$logs/report*" >/dev/null; then
    echo "sanitizer reports in $logs:"; cat "$logs"/report*; return 1
  fi
  echo "$dir: no sanitizer report"
}

# Left out: the capture test that measures real-time pace, and the tests
# that take a path again on minutes of audio (a file on every number of
# workers, a long file's progress, read speech through the file task, a
# segment cut at a breath) where shorter tests take the same path: some
# nine minutes of test time in the two sanitized runs, and no code of
# their own.
leave_out='RealTimePace|TheTextIsTheSameWhateverTheWorkersAndTheirTiming|ProgressOnALongFile|ReadSpeechGivesPartialsThenOneFinal|EndsItsSegmentAtABreath'

# Leaks are not checked: the process ends through _exit on purpose, with
# the backends' threads still holding what they hold.
run_suite build-asan address,undefined -L 'unit|scenario'
run_suite build-asan address,undefined -R '^(whisper|parakeet|sound|transcript)\.' -E "$leave_out"
run_suite build-tsan thread -L 'unit|scenario'
# The Parakeet tests on the real model are left out here: their threads
# meet only inside ggml, which is not instrumented, so ThreadSanitizer
# sees its workers' writes unordered, and reading the model at its pace
# takes minutes. The file loop's threads are the Whisper suites' too, and
# Parakeet's live loop is one thread beside ggml's, with the service's live
# task in the Whisper suite.
run_suite build-tsan thread -R '^((whisper|parakeet|sound|transcript)\.|live\.(rig|engine)\.)' -E "$leave_out|ParakeetReference|ParakeetLive"
