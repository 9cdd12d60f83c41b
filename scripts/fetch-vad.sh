#!/usr/bin/env bash
# Fetches the Silero voice-activity detector from its PyPI wheel, pinned by
# version and hash, and converts it to the ggml file whisper.cpp's VAD loads:
# OUTDIR/silero-vad.bin.
#
#   bash scripts/fetch-vad.sh OUTDIR [--models-from DIR]
#
# Why the wheel: silero-vad on PyPI is Silero's own package and carries the
# network's weights in a plain safetensors file beside its code, so a
# registry pin covers the model too (the publisher's repository on the model
# hub is not served to set-up). pip only downloads; nothing is installed into
# any Python, and the conversion needs numpy alone (Debian's python3-numpy).
#
# --models-from DIR takes the wheel from DIR (silero_vad-VERSION-py3-none-any.whl
# as pip names it, at DIR's top) and makes no network call; so does any run
# that finds the pinned wheel kept in OUTDIR/.wheels.
#
# A model once made is kept: the stamp beside it records the pin and the
# converter it was made with and the sha256 of the file as made, and a run
# that finds all three unchanged does nothing; a model changed or damaged
# since is made again. The pinned wheel stays in OUTDIR/.wheels for that.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
usage() {
  echo "usage: $0 OUTDIR [--models-from DIR]" >&2
  exit 2
}
out="" from=""
while (($#)); do
  case "$1" in
    --models-from) (($# >= 2)) || usage; from="$2"; shift 2 ;;
    --models-from=*) from="${1#*=}"; shift ;;
    -*) usage ;;
    *) [ -z "$out" ] || usage; out="$1"; shift ;;
  esac
done
[ -n "$out" ] || usage
converter="$here/convert-silero-vad.py"

version="6.2.3"
sha256="7b7f5436cfcb02fae583a05b512ea96467fd449fe54cb49a5e4f06c51a1e43b8"
pin="silero-vad==$version --hash=sha256:$sha256"
model="$out/silero-vad.bin"
stamp="$out/.silero-vad-from"
# The converter's hash and that of the module the converters share: a
# change to either makes the model again.
recipe="$pin converter=$(sha256sum < "$converter" | cut -d' ' -f1) converter_common=$(sha256sum < "$here/converter_common.py" | cut -d' ' -f1)"
if [ -s "$model" ] && [ -f "$stamp" ] &&
  [ "$(cat "$stamp")" = "$recipe sha256=$(sha256sum < "$model" | cut -d' ' -f1)" ]; then
  exit 0
fi

for tool in unzip sha256sum; do
  command -v "$tool" >/dev/null || { echo "fetch-vad: $tool is needed" >&2; exit 1; }
done
if ! /usr/bin/python3 -c 'import numpy' 2>/dev/null; then
  echo "fetch-vad: /usr/bin/python3 lacks numpy (apt-get install python3-numpy)" >&2
  exit 1
fi

work="$out/silero-vad.work"
wheels="$out/.wheels"
wheel_name="silero_vad-$version-py3-none-any.whl"
wheel="$wheels/$wheel_name"
mkdir -p "$work" "$wheels"
wheel_hash() { sha256sum "$1" | cut -d' ' -f1; }
if [ -f "$wheel" ] && [ "$(wheel_hash "$wheel")" = "$sha256" ]; then
  : # kept from an earlier run, and still the pinned file
elif [ -n "$from" ]; then
  [ -f "$from/$wheel_name" ] || {
    echo "fetch-vad: $from holds no $wheel_name (the pinned silero-vad wheel)" >&2
    exit 1
  }
  got="$(wheel_hash "$from/$wheel_name")"
  if [ "$got" != "$sha256" ]; then
    echo "fetch-vad: $from/$wheel_name: sha256 $got is not the pinned $sha256" >&2
    exit 1
  fi
  cp -- "$from/$wheel_name" "$wheel"
else
  cat >"$work/requirements.txt" <<EOF
$pin
EOF
  # --require-hashes makes pip refuse any file but the pinned one (a wheel
  # already in the folder is checked, and fetched again if it differs), and
  # --only-binary keeps it from building an sdist, which would run its code.
  python3 -m pip download --quiet --disable-pip-version-check --no-deps \
    --only-binary=:all: --require-hashes -r "$work/requirements.txt" -d "$wheels"
fi

# pip has checked the hash already; checked again here so that the pin holds
# whatever pip's version or configuration does with a file it finds cached.
if [ "$(wheel_hash "$wheel")" != "$sha256" ]; then
  echo "fetch-vad: $wheel does not match the pinned sha256" >&2
  rm -f "$wheel"
  exit 1
fi

weights="silero_vad/data/silero_vad_16k.safetensors"
unzip -q -o -j "$wheel" "$weights" -d "$work"
/usr/bin/python3 "$converter" "$work/$(basename "$weights")" "$model" --silero-version "$version"
echo "$recipe sha256=$(sha256sum < "$model" | cut -d' ' -f1)" >"$stamp"

# Each file by name: OUTDIR is the caller's, and nothing else in it is ours.
rm -f "$work/requirements.txt" "$work/$(basename "$weights")"
rmdir "$work" 2>/dev/null || true
