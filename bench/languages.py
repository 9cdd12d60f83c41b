"""Word error rate per language: the sentences the language test speaks
(tests/realstack/language/sentences.tsv), synthesized by espeak-ng at the
same dictating pace, transcribed with --file under each language's locale,
scored with the words of any Latin-script language. One pass: transcripts
do not vary from run to run."""

import os
import shutil
import subprocess
import sys
import tempfile
from collections import defaultdict

from children import NotAvailable
from filemode import tool_run
from table import Row, log, print_rows, verdict
from wer import edit_distance, words_any_language

SENTENCES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                         "tests", "realstack", "language", "sentences.tsv")
# The locale a host in each country passes, as the line names them.
LOCALES = {"de": "de-DE", "fr": "fr-FR", "es": "es-ES", "it": "it-IT"}
TARGET = 0.30


def sentences():
    """{language: [sentence, ...]} in the file's order."""
    found = defaultdict(list)
    with open(SENTENCES, encoding="utf-8") as listing:
        for line in listing:
            language, _, text = line.rstrip("\n").partition("\t")
            if language and text and not language.startswith("#"):
                found[language].append(text)
    return found


def speak(language, text, folder, index):
    """A 16 kHz mono WAV of `text`, as the language test makes it
    (tests/support/recordings.cpp: speakInLanguage)."""
    raw = os.path.join(folder, f"{language}-{index}-raw.wav")
    path = os.path.join(folder, f"{language}-{index}.wav")
    subprocess.run(["espeak-ng", "-v", language, "-s", "110", "-g", "8", "-w", raw, text],
                   check=True, capture_output=True)
    subprocess.run(["sox", "-R", raw, "-r", "16000", "-c", "1", "-b", "16", path, "pad", "0.3", "0.5"],
                   check=True, capture_output=True)
    return path


def rows(tool):
    by_language = sentences()
    found = {language: Row(f"WER, espeak-ng, {locale}", target=f"<= {TARGET * 100:.0f} %")
             for language, locale in LOCALES.items()}
    missing = [name for name in ("espeak-ng", "sox") if not shutil.which(name)]
    for language, row in found.items():
        if missing:
            row.ours = f"n/a ({', '.join(missing)} missing: scripts/setup.sh)"
            continue
        log(f"languages: {LOCALES[language]}")
        try:
            with tempfile.TemporaryDirectory(prefix="zentrova-languages-") as folder:
                errors = total = 0
                worst = (0.0, "", "")
                for i, text in enumerate(by_language[language]):
                    _, heard = tool_run(tool, speak(language, text, folder, i), locale=LOCALES[language])
                    said = words_any_language(text)
                    wrong = edit_distance(said, words_any_language(heard))
                    errors, total = errors + wrong, total + len(said)
                    worst = max(worst, (wrong / len(said), text, heard))
        except (NotAvailable, subprocess.CalledProcessError, OSError) as why:
            row.ours = f"n/a ({why})"
            continue
        rate = errors / total if total else 0.0
        row.ours = f"{rate * 100:.1f} %"
        row.met = verdict(rate <= TARGET)
        row.notes.append(f"{len(by_language[language])} sentences, {total} words; worst: "
                         f"{worst[1]!r} heard as {worst[2]!r}")
    return list(found.values())


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    print_rows(rows(sys.argv[1]))
