#!/usr/bin/env bash
# Prints the benchmark table: zentrova-dictate against whisper-cli (whisper.cpp's
# own program, same model, same number of threads) on file transcription and
# its word error rate, a ten-minute recording on every core and on one,
# minute-long dictations (a run said twice, file and live; WER beside
# whisper-cli's), peak memory, word error rate on synthesized sentences (flite's English voices,
# and espeak-ng in German, French, Spanish and Italian), stop latency, the
# live text's lag behind the voice and how often it rewrites a shown word
# (live, and replayed at the decoder's pace: bench/replay.py), CPU while
# listening to silence, words heard in noise, recall of the contextual
# vocabulary, numbers and dictated marks written, the level meter against
# its floor, the time of the newcomer's first command on a fresh build
# folder, and the figures the PocketSphinx recognizer had (bench/before.py).
# Rows whose figure comes from the tool's file mode name its engine
# ("[file: Parakeet]": Parakeet decodes files in its languages when its model
# is installed, Whisper serves live mode). Then Parakeet before and after
# (bench/parakeet.py): the tool on Parakeet, the tool as it was on Whisper,
# transformers' Parakeet and whisper-cli, on the same two cores. Then the
# model comparison (Whisper's models).
#
#   bench/run.sh [BUILD_DIR]      (default ./build, as scripts/setup.sh makes it)
#
# Environment: BENCH_RUNS (runs per figure, default 5), BENCH_SECTIONS (a
# comma list of level, file, long, dictation, live, latency, idle, noise, sentences,
# languages, vocabulary, written, newcomer, parakeet, models; default all), BENCH_LONG_MINUTES
# (length of the long recording, default 10; 60 for an hour),
# BENCH_LONG_RUNS (its runs per figure, default 1), BENCH_MODELS (the models
# compared, names of BUILD_DIR/models/NAME.bin; default the float16 and
# quantized forms of tiny.en and base, which scripts/fetch-models.sh --all
# makes when one is missing) and BENCH_MODEL_RUNS (rounds per model, default 1).
# The parakeet section: BENCH_TRANSFORMERS_PYTHON (a Python with torch and
# transformers, for bench/transformers_parakeet.py; without it transformers'
# figures are n/a; set-up never installs them) and BENCH_PARAKEET_CORES (the
# two cores every program runs on, "2,3"; default the two idlest of those no
# other process is pinned to, at its start). Its long file uses
# BENCH_LONG_MINUTES and BENCH_LONG_RUNS;
# transformers holds the whole file in one attention, about 11 GB for ten
# minutes.
#
# Run it on a quiet machine: most figures are wall time or memory of whole
# processes. It takes about half an hour on two cores, a few minutes of it
# the newcomer's fresh build (BENCH_SECTIONS without newcomer to leave it
# out), and the parakeet section about as long again: its two cores must be
# ones that no other work is pinned to, since ggml's and torch's threads
# wait for each other at every step. It starts a private PulseAudio virtual microphone of its own
# (tests/rig/) and stops it at the end; a section that cannot run reports
# "n/a" with the reason, and the exit status is 0 whatever the figures say.
# Never run by CI.
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build}
build=$(cd "$build" 2>/dev/null && pwd || echo "$build")
runs=${BENCH_RUNS:-5}
sections=${BENCH_SECTIONS:-level,file,long,dictation,live,latency,idle,noise,sentences,languages,vocabulary,written,newcomer,parakeet,models}
long_minutes=${BENCH_LONG_MINUTES:-10}
long_runs=${BENCH_LONG_RUNS:-1}
models=${BENCH_MODELS:-tiny.en tiny.en-q8_0 tiny.en-q5_1 base base-q8_0 base-q5_1}
model_runs=${BENCH_MODEL_RUNS:-1}
has_section() { [[ ",$sections," == *",$1,"* ]]; }

cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null; }
tool=$build/zentrova-dictate
model_root=$(cached ZENTROVA_MODEL_ROOT)
model_root=${model_root:-$build/models}
english_model=$(cached ZENTROVA_ENGLISH_MODEL)
parakeet_model=$(cached ZENTROVA_PARAKEET_MODEL)
whisper_prefix=$(cached ZENTROVA_WHISPER_PREFIX)
whisper_prefix=${whisper_prefix:-$build/whisper}
cli=$whisper_prefix/bin/whisper-cli

# Benchmark programs that an older build folder may lack: build just them.
build_target() {
  [ -x "$2" ] || [ ! -f "$build/CMakeCache.txt" ] ||
    cmake --build "$build" --target "$1" >/dev/null 2>&1
}
level_bench=$build/bench/level_bench
build_target level_bench "$level_bench"
level_problem=""
[ -x "$level_bench" ] || level_problem="no $level_bench (Google Benchmark: libbenchmark-dev)"
build_target partials_replay "$build/bench/partials_replay"

bench_root_tool=$build/bench/zentrova-dictate-bench-root
if has_section models || has_section parakeet; then
  # Always rebuilt: it must be the tool as it is now.
  cmake --build "$build" --target zentrova-dictate-bench-root >/dev/null 2>&1
fi
if has_section models; then
  for name in $models; do
    if [ ! -f "$build/models/$name.bin" ]; then
      echo "  ... making the quantized models: scripts/fetch-models.sh --all" >&2
      bash "$repo/scripts/fetch-models.sh" "$build/models" "$whisper_prefix" --all >&2
      break
    fi
  done
fi

rig_env=""
rig_problem=""
rig_dir=""
copies=$(mktemp -d /tmp/zentrova-bench-tools.XXXXXX) || exit 1
clean_up() {
  case "$copies" in /tmp/zentrova-bench-tools.*) rm -f "$copies"/* && rmdir "$copies" ;; esac
  [ -n "$rig_dir" ] || return 0
  "$repo/tests/rig/stop-pulse.sh" "$rig_dir" >/dev/null 2>&1
  rm -rf "$rig_dir"
}
trap clean_up EXIT
trap 'exit 130' INT TERM

# Others may rebuild the build folder while this runs: measure copies of the
# programs as they were at the start. Their model roots are absolute paths.
copy() {
  if [ -x "$1" ]; then cp "$1" "$copies/" && echo "$copies/$(basename "$1")"; else echo "$1"; fi
}
tool=$(copy "$tool")
replay_bench=$(copy "$build/bench/partials_replay")
bench_root_tool=$(copy "$bench_root_tool")

if has_section dictation || has_section live || has_section latency || has_section idle || has_section noise; then
  if [ ! -x "$repo/tests/rig/start-pulse.sh" ]; then
    rig_problem="no tests/rig/start-pulse.sh"
  elif ! command -v pulseaudio >/dev/null; then
    rig_problem="pulseaudio is not installed"
  else
    rig_dir=$(mktemp -d /tmp/zentrova-bench-rig.XXXXXX)
    echo "  ... starting the virtual microphone in $rig_dir" >&2
    if "$repo/tests/rig/start-pulse.sh" "$rig_dir" >"$rig_dir/start.log" 2>&1; then
      rig_env=$rig_dir/env
    else
      rig_problem="the virtual microphone did not start: $(tail -n 1 "$rig_dir/start.log")"
    fi
  fi
fi

python3 -B "$repo/bench/measure.py" --tool "$tool" --runs "$runs" --sections "$sections" \
  --cli "$cli" --model "$model_root/${english_model:-tiny.en.bin}" --model-root "$model_root" \
  --long-minutes "$long_minutes" --long-runs "$long_runs" \
  --level-bench "$level_bench" --level-problem "$level_problem" \
  --replay-bench "$replay_bench" \
  --rig-env "$rig_env" --rig-problem "$rig_problem" \
  --models "$models" --model-runs "$model_runs" --models-dir "$build/models" \
  --bench-root-tool "$bench_root_tool" --bench-root "$build/bench/model-root" \
  --parakeet-model "${parakeet_model:-parakeet-tdt-0.6b-v3-q4_k-encoder.gguf}" \
  --transformers-python "${BENCH_TRANSFORMERS_PYTHON:-}" --parakeet-cores "${BENCH_PARAKEET_CORES:-}" \
  --hub "$build/models/.hub"
status=$?
[ $status -eq 0 ] || echo "bench/run.sh: the driver failed with status $status" >&2
exit 0
