#!/usr/bin/env bash
# Checks the example lines of README.md and the manual page against what the
# tool in BUILD_DIR prints, today, on the input each example names, and says
# which lines differ, with the lines the tool printed to take instead.
#
#   bash scripts/check-examples.sh [BUILD_DIR] [--print] [--tries N]
#
# BUILD_DIR defaults to build. --print shows the tool's lines for every
# example, not only for those that differ. A live example is dictated
# through a private virtual microphone (tests/rig/) in flite's voice, up to
# N times (default 3) until every line of it has been printed once: live
# text depends on where the audio's slices fall, so one run need not print
# all the lines of another. A level line's value cannot come back to the
# bit; it passes when it lies within the levels the runs printed.
#
# What is checked, and on what:
#   README.md, the first block under "What it is": a live dictation of the
#     synthesized note the paragraph after it quotes ("flite's NAME voice"
#     there picks the voice; slt otherwise).
#   doc/zentrova-dictate.1: each block after a comment line
#     '.\" check-examples: KIND ...', where KIND is
#       file PATH        the tool's --file PATH: its event lines, in order,
#                        and the status after "echo $?"
#       live VOICE TEXT  a live dictation of TEXT in flite's VOICE
#       not-audio NAME   --file NAME on a text file: the error message
#
# Exit status: 0 when every line is one the tool printed, 1 when some
# differ, 2 when the check could not run.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
print=no
tries=3
while (($#)); do
  case $1 in
    --print) print=yes ;;
    --tries) tries=${2:?--tries needs a number}; shift ;;
    -*) echo "usage: bash scripts/check-examples.sh [BUILD_DIR] [--print] [--tries N]" >&2; exit 2 ;;
    *) build_dir=$1 ;;
  esac
  shift
done
tool=$(realpath "$build_dir/zentrova-dictate" 2>/dev/null || true)
if [ -z "$tool" ] || [ ! -x "$tool" ]; then
  echo "check-examples: no tool at $build_dir/zentrova-dictate: build it first" >&2
  exit 2
fi
for needed in flite sox paplay pulseaudio; do
  command -v "$needed" >/dev/null || { echo "check-examples: $needed is missing (scripts/setup.sh installs it)" >&2; exit 2; }
done

scratch=$(mktemp -d)
cleanup() {
  tests/rig/stop-pulse.sh "$scratch/rig" >/dev/null 2>&1 || true
  rm -r -- "${scratch:?}"
}
trap cleanup EXIT
if ! tests/rig/start-pulse.sh "$scratch/rig" >/dev/null 2>&1; then
  echo "check-examples: the virtual microphone did not start (tests/rig/start-pulse.sh)" >&2
  exit 2
fi

python3 - "$tool" "$scratch" "$print" "$tries" <<'PY'
import json
import os
import re
import subprocess
import sys
import threading
import time

tool, scratch, print_all, tries = sys.argv[1], sys.argv[2], sys.argv[3] == "yes", int(sys.argv[4])
rig = os.path.join(scratch, "rig")
README = "README.md"
MANPAGE = "doc/zentrova-dictate.1"

# The roff escapes an example line may hold, as the page shows them.
ROFF = {"e": "\\", "(lq": "\u201c", "(rq": "\u201d", "(cq": "\u2019", "(aq": "'", "(dq": '"',
        "(em": "\u2014", "(en": "\u2013", "(->": "\u2192", "&": "", "-": "-"}
ROFF_ESCAPE = re.compile(r"\\(\(..|.)")


def unroff(line):
    def one(match):
        if match.group(1) not in ROFF:
            raise SystemExit(f"check-examples: a roff escape this script cannot read: {line}")
        return ROFF[match.group(1)]
    return ROFF_ESCAPE.sub(one, line)


class Example:
    def __init__(self, where, kind, given, lines, status=None):
        self.where = where    # file:line of the block
        self.kind = kind      # file, live, not-audio
        self.given = given    # what the input is: a path, (voice, text), a file name
        self.lines = lines    # [(file:line, text)]: the lines to check
        self.status = status  # the exit status the example shows, if any


def readme_examples():
    with open(README, encoding="utf-8") as source:
        lines = source.read().split("\n")
    heading = lines.index("## What it is")
    start = next(i for i in range(heading, len(lines)) if lines[i].startswith("```"))
    end = next(i for i in range(start + 1, len(lines)) if lines[i].startswith("```"))
    after = []
    for line in lines[end + 1:]:
        if not line.strip() and after:
            break
        after.append(line)
    prose = " ".join(" ".join(after).split())
    note = re.search(r'synthesized note, "([^"]+)"', prose)
    if not note:
        raise SystemExit(f"check-examples: {README}:{end + 2}: the paragraph after the "
                         "example names no synthesized note")
    voice = re.search(r"flite's (\w+) voice", prose)
    return [Example(f"{README}:{start + 1}", "live", (voice.group(1) if voice else "slt",
                                                       note.group(1)),
                    [(f"{README}:{i + 1}", lines[i]) for i in range(start + 1, end)
                     if lines[i].startswith("{")])]


def manpage_examples():
    with open(MANPAGE, encoding="utf-8") as source:
        lines = source.read().split("\n")
    found = []
    marker = re.compile(r'^\.\\" check-examples: (\S+) ?(.*)$')
    for i, line in enumerate(lines):
        match = marker.match(line)
        if not match:
            continue
        kind, rest = match.groups()
        block = []
        if lines[i + 1].startswith(".Bd"):
            j = i + 2
            while lines[j] != ".Ed":
                block.append((j, unroff(lines[j])))
                j += 1
        elif lines[i + 1].startswith(".Dl "):
            block.append((i + 1, unroff(lines[i + 1][4:])))
        else:
            raise SystemExit(f"check-examples: {MANPAGE}:{i + 1}: no block after the marker")
        where = f"{MANPAGE}:{i + 2}"
        checked = [(f"{MANPAGE}:{j + 1}", text) for j, text in block if text.startswith("{")]
        if kind == "file":
            status = None
            for k, (_, text) in enumerate(block[:-1]):
                if text.rstrip().endswith("echo $?"):
                    status = int(block[k + 1][1])
            found.append(Example(where, "file", rest, checked, status))
        elif kind == "live":
            voice, _, text = rest.partition(" ")
            found.append(Example(where, "live", (voice, text), checked))
        elif kind == "not-audio":
            found.append(Example(where, "not-audio", rest,
                                 [(f"{MANPAGE}:{j + 1}", text) for j, text in block]))
        else:
            raise SystemExit(f"check-examples: {MANPAGE}:{i + 1}: unknown kind {kind}")
    return found


def rig_env():
    env = dict(os.environ)
    with open(os.path.join(rig, "env"), encoding="utf-8") as listing:
        for line in listing:
            name, _, value = line.strip().partition("=")
            if name:
                env[name] = value
    return env


def run_file(path, cwd=None):
    ran = subprocess.run([tool, "--file", path], capture_output=True, text=True, cwd=cwd,
                         stdin=subprocess.DEVNULL, timeout=600)
    return ran.stdout.splitlines(), ran.returncode


def speech(voice, text):
    stem = os.path.join(scratch, f"{voice}-{abs(hash(text))}")
    if not os.path.exists(stem + ".wav"):
        subprocess.run(["flite", "-voice", voice, "-t", text, "-o", stem + "-flite.wav"],
                       check=True, capture_output=True)
        subprocess.run(["sox", "-R", stem + "-flite.wav", "-r", "16000", "-c", "1", "-b", "16",
                        stem + ".wav", "pad", "0.5", "1.0"], check=True, capture_output=True)
    return stem + ".wav"


def run_live(voice, text):
    """A dictation as a person makes one: speak once the tool is ready,
    stop a moment after the last word."""
    wav = speech(voice, text)
    env = rig_env()
    process = subprocess.Popen([tool, "en-US"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               text=True, env=env)
    lines, ready = [], threading.Event()

    def read():
        for line in process.stdout:
            lines.append(line.rstrip("\n"))
            if line.startswith('{"t":"ready"'):
                ready.set()
        ready.set()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    ready.wait(60)
    subprocess.run(["paplay", "--device=rig_speaker", wav], env=env, check=True, timeout=120)
    time.sleep(1.5)
    try:
        process.stdin.write("stop\n")
        process.stdin.flush()
    except BrokenPipeError:
        pass
    try:
        status = process.wait(60)
    except subprocess.TimeoutExpired:
        process.kill()
        status = process.wait()
    reader.join(5)
    return lines, status


def levels(lines):
    found = []
    for line in lines:
        try:
            event = json.loads(line)
        except ValueError:
            continue
        if event.get("t") == "level":
            found.append(event.get("v"))
    return found


def show(label, lines, status):
    values = levels(lines)
    summary = f"{label}, status {status}"
    if values:
        partials = sum(1 for line in lines if line.startswith('{"t":"partial"'))
        summary += (f"; {len(values)} level lines from {min(values)} to {max(values)}, "
                    f"{partials} partial lines")
    print(f"    the tool printed ({summary}):")
    for line in lines:
        if not line.startswith('{"t":"level"'):
            print("      " + line)


differing = 0
examples = readme_examples() + manpage_examples()
for example in examples:
    verdicts = []  # (where, line, ok, why)
    runs = []
    if example.kind == "file":
        printed, status = run_file(example.given)
        runs.append((printed, status))
        at = 0
        for where, line in example.lines:
            position = next((k for k in range(at, len(printed)) if printed[k] == line), None)
            ok = position is not None
            at = position + 1 if ok else at
            verdicts.append((where, line, ok, "" if ok else "not printed, or out of order"))
        if example.status is not None:
            verdicts.append((example.where, f"exit status {example.status}",
                             status == example.status, f"the tool exited {status}"))
        title = f"--file {example.given}"
    elif example.kind == "not-audio":
        with open(os.path.join(scratch, example.given), "w", encoding="utf-8") as notes:
            notes.write("Call the printer about the invoice.\n")
        printed, status = run_file(example.given, cwd=scratch)
        runs.append((printed, status))
        messages = []
        for line in printed:
            try:
                messages.append(json.loads(line).get("message"))
            except ValueError:
                pass
        for where, line in example.lines:
            ok = line in messages
            verdicts.append((where, line, ok, "" if ok else "not the tool's message"))
        title = f"--file {example.given} on a text file"
    else:
        voice, text = example.given
        seen = set()
        for _ in range(max(tries, 1)):
            printed, status = run_live(voice, text)
            runs.append((printed, status))
            seen.update(printed)
            values = [v for lines, _ in runs for v in levels(lines)]
            verdicts = []
            for where, line in example.lines:
                try:
                    event = json.loads(line)
                except ValueError:
                    verdicts.append((where, line, False, "not JSON"))
                    continue
                if event.get("t") == "level":
                    v = event.get("v")
                    ok = bool(values) and isinstance(v, (int, float)) and min(values) <= v <= max(values)
                    verdicts.append((where, line, ok, "" if ok else "outside the levels printed"))
                else:
                    ok = line in seen
                    verdicts.append((where, line, ok, "" if ok else "never printed"))
            if all(ok for _, _, ok, _ in verdicts):
                break
        title = f'a live dictation of "{text}" in flite\'s {voice} voice ({len(runs)} run' \
                + ("s" if len(runs) > 1 else "") + ")"
    bad = [v for v in verdicts if not v[2]]
    differing += len(bad)
    print(f"{example.where}: {title}: " + ("ok" if not bad else f"{len(bad)} line(s) differ"))
    for where, line, ok, why in verdicts:
        if not ok:
            print(f"  differs  {where}: {line}  ({why})")
    if bad or print_all:
        for number, (printed, status) in enumerate(runs, 1):
            show(f"run {number}" if len(runs) > 1 else "one run", printed, status)

print(f"check-examples: {len(examples)} examples, "
      + ("every line is one the tool printed" if not differing else f"{differing} line(s) differ"))
sys.exit(1 if differing else 0)
PY
