"""Word error rate on the synthesized sentences the real-stack tests use,
each spoken by several flite voices (bench/vocabulary.py's) and transcribed
with --file: sentences as a person writes them, dictation with numbers and
marks (scored against its written form, which is what the tool should
print), and sentences with the contextual vocabulary's words. One pass:
transcripts do not vary from run to run."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

from children import NotAvailable
from filemode import tool_run
from table import Row, log, print_rows
from vocabulary import VOICES, synthesize
from wer import word_error_rate, words

TESTS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                     "tests", "realstack")
SETS = {"written sentences": "format/sentences.txt",
        "numbers and marks": "format/written-form.txt",
        "vocabulary": "vocabulary/sentences.txt"}


def entries(name):
    """(what flite says, the text the tool should print) for every line."""
    found = []
    with open(os.path.join(TESTS, SETS[name]), encoding="utf-8") as listing:
        for line in listing:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            spoken, _, written = line.partition("~")
            plain = lambda text: re.sub(r"[\[\]]", "", text)
            found.append((plain(spoken), plain(written or spoken)))
    return found


def measure(tool, name, folder):
    """The set's word error rate over all voices, and each voice's."""
    pairs = entries(name)
    written = dict(pairs)
    by_voice = {voice: [] for voice in VOICES}
    for path, sentence in synthesize(folder, [spoken for spoken, _ in pairs]):
        _, text = tool_run(tool, path)
        voice = os.path.basename(path).split("-")[0]
        by_voice[voice].append((words(written[sentence]), text))
    every = [pair for found in by_voice.values() for pair in found]
    return word_error_rate(every), {v: word_error_rate(p) for v, p in by_voice.items() if p}


def rows(tool):
    found = [Row(f"WER, flite: {name}", target="-") for name in SETS]
    missing = [name for name in ("flite", "sox") if not shutil.which(name)]
    if missing:
        for row in found:
            row.ours = f"n/a ({', '.join(missing)} missing: scripts/setup.sh)"
        return found
    for row, name in zip(found, SETS):
        log(f"flite sentences: {name}")
        try:
            with tempfile.TemporaryDirectory(prefix="zentrova-sentences-") as folder:
                rate, voices = measure(tool, name, folder)
        except (NotAvailable, subprocess.CalledProcessError, OSError) as why:
            row.ours = f"n/a ({why})"
            continue
        row.ours = f"{rate * 100:.1f} %"
        row.notes.append(f"{len(entries(name))} sentences from tests/realstack/{SETS[name]}; "
                         "per voice: " + ", ".join(f"{v} {r * 100:.1f} %" for v, r in voices.items()))
    return found


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    print_rows(rows(sys.argv[1]))
