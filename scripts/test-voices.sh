#!/usr/bin/env bash
# The voices the tests speak with, never the tool's own:
#
#   bash scripts/test-voices.sh [BUILD_DIR] [--models-from DIR]
#
# The MBROLA voices the written-form and language tests speak with: diphone
# voices that espeak-ng drives (`espeak-ng -v mb-us1`), closer to a
# person's than its own formant voices. Debian ships the voices in its
# non-free component and the mbrola program in contrib; this enables both
# for the tests alone, in a sources file of its own: the tool's own set-up
# (setup.sh --tool) never changes a user's apt sources.
#
# Piper's neural voices for the English dictation, vocabulary and file
# tests, closer to a person still: piper-tts in a venv of its own,
# BUILD_DIR/test-voices/piper-venv (pinned here with everything it imports,
# so that a voice speaks the same samples next year), and three of its
# publisher's voices from the model hub through scripts/fetch-hub.sh (pinned
# in scripts/models.lock), linked as BUILD_DIR/test-voices/piper/VOICE.onnx
# for tests/support/piper.cpp. scripts/piper-speak.py speaks with them.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
fail() {
  echo "test-voices: $*" >&2
  exit 1
}

build_dir=build
models_from=()
while (($#)); do
  case "$1" in
    --models-from) (($# >= 2)) && [ -n "$2" ] || fail "--models-from needs a folder"; models_from=(--models-from "$2"); shift 2 ;;
    --models-from=?*) models_from=(--models-from "${1#*=}"); shift ;;
    -*) fail "usage: $0 [BUILD_DIR] [--models-from DIR]" ;;
    *) build_dir="$1"; shift ;;
  esac
done

packages=(mbrola mbrola-us1 mbrola-us2 mbrola-de6 mbrola-fr4 mbrola-es2 mbrola-es3 mbrola-it3 python3-venv)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || fail "installing ${missing[*]} needs root: run this as root, or install sudo"
    sudo_cmd="sudo"
  fi
  sources=/etc/apt/sources.list.d/zentrova-tests-non-free.sources
  if [ ! -e "$sources" ]; then
    $sudo_cmd tee "$sources" >/dev/null <<'SOURCES'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: contrib non-free
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  fi
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- Piper
# Every package the venv holds, by version: onnxruntime's kernels and numpy
# decide the samples as much as piper-tts does.
piper_pins=(piper-tts==1.8.0 onnxruntime==1.32.0 numpy==2.4.6 flatbuffers==26.12.11
            packaging==26.4 protobuf==7.37.1 pathvalidate==3.3.1)
piper_voices=(en_US-ljspeech-medium en_US-john-medium en_GB-cori-high)

mkdir -p "$build_dir/test-voices/piper"
voices_dir="$(realpath -- "$build_dir/test-voices")"
venv="$voices_dir/piper-venv"
# Debian's python3, whose venv module python3-venv brings: another python3
# first on the PATH (pyenv's, a user's) may lack it or be another version.
python=/usr/bin/python3
[ -x "$python" ] || fail "$python is missing (apt-get install python3)"
stamp="$venv/pins"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "${piper_pins[*]}" ] ||
   ! "$venv/bin/python" -c 'import piper, onnxruntime' 2>/dev/null; then
  rm -f -- "$stamp"
  "$python" -m venv --clear "$venv" || fail "$python -m venv failed (apt-get install python3-venv)"
  "$venv/bin/pip" install -q --no-input "${piper_pins[@]}" ||
    fail "pip could not install ${piper_pins[*]} into $venv"
  "$venv/bin/python" -c 'import piper, onnxruntime' || fail "piper-tts does not import in $venv"
  echo "${piper_pins[*]}" >"$stamp"
fi

for voice in "${piper_voices[@]}"; do
  # fetch-hub.sh's own line says what is wrong.
  folder="$(bash "$here/fetch-hub.sh" "piper-$voice" "$build_dir/models/.hub" "${models_from[@]}")" || exit 1
  while read -r file; do
    ln -sfn -- "$(realpath -- "$folder/$file")" "$voices_dir/piper/${file##*/}"
  done < <(awk -v key="piper-$voice" '$1 == key { print $4 }' "$here/models.lock")
  for file in "$voice.onnx" "$voice.onnx.json"; do
    [ -f "$voices_dir/piper/$file" ] || fail "scripts/models.lock pins no $file for piper-$voice"
  done
done
