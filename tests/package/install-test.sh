#!/usr/bin/env bash
# The Debian packages as a user meets them: builds them (scripts/package.sh)
# from what setup.sh made in BUILD_DIR (default build), the tool's and the
# models' it depends on, looks at their fields and files, installs them with
# apt-get, and transcribes the test data's read speech with the installed
# /usr/bin/zentrova-dictate, away from the build tree. Needs root (CI runs it
# from .ci/run); a package that was not installed before is purged after.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build_dir=${1:-build}
librivox=/usr/share/pocketsphinx/test/data/librivox

fail() {
  echo "install-test: $*" >&2
  exit 1
}

debs=$(bash scripts/package.sh "$build_dir") || fail "the packages do not build"
{ read -r deb; read -r models_deb || true; } <<<"$debs"
[ -f "$deb" ] && [ -f "$models_deb" ] || fail "scripts/package.sh named no two packages: $debs"
version=$(dpkg-deb -f "$deb" Version)

# Fields: the link needs come from dpkg-shlibdeps, the file needs are named.
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libportaudio2 libsndfile1 libsoxr0 libc6 libgcc-s1 \
              wamerican-small wamerican wamerican-large libasound2-plugins; do
  grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
# The models' package of this very version: another one's model may not
# match what this tool reads.
grep -Fq "zentrova-dictate-models (= $version)" <<<"$depends" ||
  fail "Depends lacks zentrova-dictate-models (= $version): $depends"
for package in "$deb" "$models_deb"; do
  [ "$(dpkg-deb -f "$package" Section)" = sound ] || fail "$package: section is not sound"
  for field in Version Maintainer Description; do
    [ -n "$(dpkg-deb -f "$package" "$field")" ] || fail "$package: no $field field"
  done
done
[ "$(dpkg-deb -f "$models_deb" Version)" = "$version" ] || fail "the models' package is not version $version"
[ "$(dpkg-deb -f "$models_deb" Architecture)" = all ] || fail "the models' package is not Architecture: all"

# Files: the tool, its manual page, the copyright file and changelog, the
# event schema, the reference host and the models the tool reads, nothing
# else.
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort | tr '\n' ' ')
expected="./usr/bin/zentrova-dictate ./usr/share/doc/zentrova-dictate/changelog.gz ./usr/share/doc/zentrova-dictate/copyright ./usr/share/doc/zentrova-dictate/events.schema.json ./usr/share/doc/zentrova-dictate/examples/host.py ./usr/share/man/man1/zentrova-dictate.1.gz ./usr/share/zentrova-dictate/models/base-q8_0.bin ./usr/share/zentrova-dictate/models/silero-vad.bin ./usr/share/zentrova-dictate/models/tiny.en-q8_0.bin "
[ "$files" = "$expected" ] || fail "package files: $files"
models_files=$(dpkg-deb -c "$models_deb" | awk '$1 !~ /^d/ {print $6}' | sort | tr '\n' ' ')
expected="./usr/share/doc/zentrova-dictate-models/changelog.gz ./usr/share/doc/zentrova-dictate-models/copyright ./usr/share/zentrova-dictate/models/parakeet-tdt-0.6b-v3-q4_k-encoder.gguf "
[ "$models_files" = "$expected" ] || fail "the models' package files: $models_files"

# Whose models they are, under which licence, and from which commit of the
# publisher's repository (scripts/models.lock).
copyright_of() { # PACKAGE FILE-NAME -> its copyright file
  dpkg-deb --fsys-tarfile "$1" | tar -xO "./usr/share/doc/$2/copyright"
}
hub_url() { # KEY -> its repository at the pinned commit
  awk -v key="$1" '$1 == key { print "https://huggingface.co/" $2 "/tree/" $3; exit }' scripts/models.lock
}
tool_copyright=$(copyright_of "$deb" zentrova-dictate)
models_copyright=$(copyright_of "$models_deb" zentrova-dictate-models)
for wanted in "Copyright: 2022 OpenAI" "$(hub_url tiny.en)" "$(hub_url base)"; do
  grep -Fq -- "$wanted" <<<"$tool_copyright" || fail "the tool's copyright file lacks '$wanted'"
done
for wanted in "License: CC-BY-4.0" "NVIDIA" "parakeet-tdt-0.6b-v3" "$(hub_url parakeet-tdt-0.6b-v3)" \
              "Attribution 4.0 International"; do
  grep -Fq -- "$wanted" <<<"$models_copyright" || fail "the models' copyright file lacks '$wanted'"
done

to_purge=()
for package in zentrova-dictate zentrova-dictate-models; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || to_purge+=("$package")
done
if ((${#to_purge[@]})); then
  trap 'DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${to_purge[@]}" >/dev/null' EXIT
fi
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" "$models_deb" >/dev/null
[ -x /usr/bin/zentrova-dictate ] || fail "/usr/bin/zentrova-dictate is not installed"
parakeet=/usr/share/zentrova-dictate/models/parakeet-tdt-0.6b-v3-q4_k-encoder.gguf
cmp -s "$parakeet" "$build_dir/models/parakeet-tdt-0.6b-v3-q4_k-encoder.gguf" ||
  fail "the installed $parakeet is not the one set-up made"
mandoc -T lint -W warning /usr/share/man/man1/zentrova-dictate.1.gz || fail "the installed manual page does not lint clean"

# ---- Lintian, and what a host developer copies from ----
# Lintian --pedantic as a package's reviewer runs it: an error or a warning
# fails, info and pedantic hints are shown. No tag is named or overridden
# here, so files the package gains are judged by the same rule.
lintian_out=$(lintian --pedantic --fail-on error,warning "$deb" "$models_deb" 2>&1) ||
  fail "lintian reports an error or a warning:"$'\n'"$lintian_out"
# Lintian's own word about running as root, as CI does, is no finding.
lintian_out=$(sed '/^running with root privileges is not recommended!$/d' <<<"$lintian_out")
[ -z "$lintian_out" ] || sed 's/^/  lintian: /' <<<"$lintian_out"
doc=/usr/share/doc/zentrova-dictate
/usr/bin/python3 -c 'import json, sys, jsonschema
jsonschema.Draft202012Validator.check_schema(json.load(open(sys.argv[1], encoding="utf-8")))' \
  "$doc/events.schema.json" || fail "the installed event schema is no JSON Schema"
# The installed host, from / with a bare environment, runs the installed
# tool found on PATH: its standard output is the tool's final text.
samples=("$librivox"/*.wav)
sample=${samples[0]}
host_text=$(cd / && env -i PATH=/usr/bin:/bin python3 "$doc/examples/host.py" --file "$sample" </dev/null 2>/dev/null) ||
  fail "the installed host failed on $sample"
tool_text=$(cd / && env -i PATH=/usr/bin:/bin zentrova-dictate --file "$sample" | tail -1 |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["text"])')
[ "$host_text" = "$tool_text" ] || fail "the installed host printed '$host_text', the tool '$tool_text'"
# ---- end of the lintian and host block ----

# Each recording through the installed tool, from / with a bare environment:
# nothing of the build tree may be needed. The same recording through the
# build tree's tool is the reference: the same code and model, so the same
# text, stripped or not.
outputs=$(mktemp -d)
for wav in "$librivox"/*.wav; do
  name=$(basename "$wav" .wav)
  status=0
  (cd / && env -i PATH=/usr/bin:/bin /usr/bin/zentrova-dictate --file "$wav") \
    >"$outputs/$name.installed" 2>"$outputs/$name.stderr" || status=$?
  [ "$status" -eq 0 ] || fail "$name: exit status $status: $(tail -1 "$outputs/$name.installed")"
  [ ! -s "$outputs/$name.stderr" ] || fail "$name: wrote to standard error"
  "$build_dir/zentrova-dictate" --file "$wav" >"$outputs/$name.built" || fail "$name: the build tree's tool failed"
  cmp -s <(tail -1 "$outputs/$name.installed") <(tail -1 "$outputs/$name.built") ||
    fail "$name: installed '$(tail -1 "$outputs/$name.installed")' but built '$(tail -1 "$outputs/$name.built")'"
done

python3 - "$root/bench" "$outputs" <<'PY'
import json, os, sys
sys.path.insert(0, sys.argv[1])
from wer import transcripts, word_error_rate
refs = transcripts()
pairs = []
for name, ref in sorted(refs.items()):
    with open(os.path.join(sys.argv[2], name + ".installed"), encoding="utf-8") as out:
        last = json.loads(out.read().splitlines()[-1])
    assert last["t"] == "final", f"{name}: last event {last}"
    pairs.append((ref, last["text"]))
    print(f"  {name}: {last['text']}")
rate = word_error_rate(pairs)
print(f"installed zentrova-dictate: word error rate {rate:.3f} over {len(pairs)} librivox recordings")
# The file-mode tests' bound for the same recordings.
sys.exit(0 if rate <= 0.15 else 1)
PY
rm -f "$outputs"/*
rmdir "$outputs"
echo "install-test: the package installs and its tool transcribes"
