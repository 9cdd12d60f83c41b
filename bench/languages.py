"""German, French, Spanish and Italian: word error rate beside whisper-cli
on the same model and audio, and dictated marks written.

The sentences are the language test's five a language (tests/realstack/
language/sentences.tsv) and fifteen of the bench's own
(language_sentences.tsv), spoken at a dictating pace by espeak-ng's own
voice of each language and by an MBROLA voice through espeak-ng (closer to
a person's), transcribed with --file under each language's locale and by
whisper-cli (its defaults, the multilingual model, the language fixed),
scored with the words of any Latin-script language. The dictated marks are marks.tsv of the
same folder, spoken by the MBROLA voices and scored as bench/written_form.py
scores them. Each language's dictation (bench/language_dictations.txt: a
short letter, a pause after every sentence) is measured beside whisper-cli
as well, in one file, by both voices, and each language's words over all
of its audio beside whisper-cli's. One pass: transcripts do not vary from
run to run."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
from collections import defaultdict

import latency
import synthesis
import whispercli
from children import NotAvailable
from filemode import tool_run
from table import Row, log, print_rows, verdict
from wer import edit_distance, words_any_language
from written_form import mark_written, spans

FOLDER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                      "tests", "realstack", "language")
SENTENCES = os.path.join(FOLDER, "sentences.tsv")
# Fifteen more a language, the bench's own: five are too few to tell the
# two programs apart.
MORE_SENTENCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "language_sentences.tsv")
MARKS = os.path.join(FOLDER, "marks.tsv")
# The locale a host in each country passes, as the line names them.
LOCALES = {"de": "de-DE", "fr": "fr-FR", "es": "es-ES", "it": "it-IT"}
MBROLA = {"de": "mb-de6", "fr": "mb-fr4", "es": "mb-es3", "it": "mb-it3"}
# The dictated marks: Spanish by es2, whose commands the model hears (es3's
# "signo de interrogación" came back as "si uno de Interochacón"); es3 stays
# for the sentences, where whisper-cli is measured on the same audio.
MARKS_VOICES = dict(MBROLA, es="mb-es2")
TARGET = 0.30
# Ours against whisper-cli's on the same audio: at most 5 % more, plus a word.
CLI_FACTOR = 1.05
MARKS_TARGET = 0.80
# The multilingual model decodes a sentence over a whole 30 s window: on
# two cores busy with other work that takes minutes.
TIMEOUT = 1200.0


def table(path):
    """{language: [text, ...]} in the file's order."""
    found = defaultdict(list)
    with open(path, encoding="utf-8") as listing:
        for line in listing:
            language, _, text = line.rstrip("\n").partition("\t")
            if language and text and not language.startswith("#"):
                found[language].append(text)
    return found


def speak(voice, text, folder, index):
    """A 16 kHz mono WAV of `text`, as the language test makes it
    (tests/support/recordings.cpp: speakInLanguage)."""
    raw = os.path.join(folder, f"{voice}-{index}-raw.wav")
    path = os.path.join(folder, f"{voice}-{index}.wav")
    level = synthesis.espeak(voice, text, raw, ["-s", "110", "-g", "8"])
    subprocess.run(["sox", "-R", raw, "-r", "16000", "-c", "1", "-b", "16", path, *level, "pad", "0.3", "0.5"],
                   check=True, capture_output=True)
    return path


def word_errors(tool, cli, model, language, voice, texts, folder, first=0):
    """(our errors, whisper-cli's errors or None, words said, worst of ours);
    the recordings are numbered from `first`."""
    ours = theirs = total = 0
    worst = (0.0, "", "")
    for i, text in enumerate(texts, first):
        path = speak(voice, text, folder, i)
        _, heard = tool_run(tool, path, timeout=TIMEOUT, locale=LOCALES[language])
        said = words_any_language(text)
        wrong = edit_distance(said, words_any_language(heard))
        ours, total = ours + wrong, total + len(said)
        worst = max(worst, (wrong / len(said), text, heard))
        if cli is not None:
            _, reference = whispercli.run(cli, model, path, timeout=TIMEOUT, language=language)
            theirs += edit_distance(said, words_any_language(reference))
    return ours, (theirs if cli is not None else None), total, worst


def wer_row(tool, cli, model, language, voice, texts, more):
    """The test's sentences and the bench's own together; the test's alone
    in the notes, as this row gave them before there were more."""
    row = Row(f"WER, {'MBROLA' if voice.startswith('mb-') else 'espeak-ng'}, {LOCALES[language]}",
              target=f"<= {TARGET * 100:.0f} %, <= {CLI_FACTOR}x whisper-cli + 1 word")
    with tempfile.TemporaryDirectory(prefix="zentrova-languages-") as folder:
        tested = word_errors(tool, cli, model, language, voice, texts, folder)
        added = word_errors(tool, cli, model, language, voice, more, folder, len(texts))
    ours, total = tested[0] + added[0], tested[2] + added[2]
    theirs = None if cli is None else tested[1] + added[1]
    worst = max(tested[3], added[3])
    rate = ours / total if total else 0.0
    row.ours = f"{rate * 100:.1f} %"
    ok = rate <= TARGET
    if theirs is not None:
        row.theirs = f"{theirs / total * 100:.1f} %" if total else "n/a"
        ok = ok and ours <= CLI_FACTOR * theirs + 1
    row.met = verdict(ok)
    row.counts = (ours, theirs, total)
    row.notes.append(f"{voice}: {len(texts) + len(more)} sentences, {total} words, {ours} wrong"
                     + (f" (whisper-cli {theirs})" if theirs is not None else "")
                     + f"; the test's {len(texts)}: {tested[0]} wrong of {tested[2]}"
                     + (f" (whisper-cli {tested[1]})" if theirs is not None else "")
                     + f"; worst: {worst[1]!r} heard as {worst[2]!r}")
    return row


def dictation_row(tool, cli, model, language, voice, sentences):
    """The language's dictation (bench/language_dictations.txt) in one file,
    as a person dictates a letter: windows cut at the pauses, not one
    sentence a file."""
    row = Row(f"WER, dictation, {'MBROLA' if synthesis.is_mbrola(voice) else 'espeak-ng'}, {LOCALES[language]}",
              target=f"<= {CLI_FACTOR}x whisper-cli + 1 word")
    said = words_any_language(" ".join(sentences))
    with tempfile.TemporaryDirectory(prefix="zentrova-language-dictation-") as folder:
        path = latency.spoken_dictation(language, sentences, folder, voice).path
        _, heard = tool_run(tool, path, timeout=TIMEOUT, locale=LOCALES[language])
        ours = edit_distance(said, words_any_language(heard))
        theirs = None
        if cli is not None:
            _, reference = whispercli.run(cli, model, path, timeout=TIMEOUT, language=language)
            theirs = edit_distance(said, words_any_language(reference))
    row.ours = f"{ours / len(said) * 100:.1f} %"
    if theirs is not None:
        row.theirs = f"{theirs / len(said) * 100:.1f} %"
        row.met = verdict(ours <= CLI_FACTOR * theirs + 1)
    row.counts = (ours, theirs, len(said))
    row.notes.append(f"{voice}: {len(sentences)} sentences, {len(said)} words, {ours} wrong"
                     + (f" (whisper-cli {theirs})" if theirs is not None else "") + f"; heard {heard!r}")
    return row


def language_row(language, measured):
    """The language's words over all its audio, sentences and dictations in
    both voices: a row of one voice turns on a word or two that the voice
    runs together, the language's line on all of them."""
    row = Row(f"WER, all of {LOCALES[language]}", target=f"<= {CLI_FACTOR}x whisper-cli + 1 word")
    ours = sum(r.counts[0] for r in measured)
    total = sum(r.counts[2] for r in measured)
    row.ours = f"{ours / total * 100:.1f} %" if total else "n/a"
    if all(r.counts[1] is not None for r in measured):
        theirs = sum(r.counts[1] for r in measured)
        row.theirs = f"{theirs / total * 100:.1f} %" if total else "n/a"
        row.met = verdict(ours <= CLI_FACTOR * theirs + 1)
        row.notes.append(f"{len(measured)} rows, {total} words, {ours} wrong (whisper-cli {theirs})")
    return row


def marks_row(tool, language, voice, lines):
    row = Row(f"Dictated marks written, MBROLA, {LOCALES[language]}", target=f">= {MARKS_TARGET * 100:.0f} %")
    marks = written = left = 0
    with tempfile.TemporaryDirectory(prefix="zentrova-marks-") as folder:
        for i, line in enumerate(lines):
            spoken, pairs, ends_line = spans(line)
            _, text = tool_run(tool, speak(voice, spoken, folder, i), timeout=TIMEOUT, locale=LOCALES[language])
            row.notes.append(repr(text))
            for index, (said, shown) in enumerate(pairs):
                if said.lower() in text.lower():
                    marks += 1
                    left += 1
                    continue
                found = mark_written(text, shown, ends_line and index == len(pairs) - 1)
                if found is None:
                    continue
                marks += 1
                if found:
                    written += 1
                    text = text.replace(shown, " ", 1)
    share = written / marks if marks else 0.0
    row.ours = f"{share * 100:.1f} %"
    row.met = verdict(share >= MARKS_TARGET)
    row.notes.insert(0, f"{voice}: {written} of {marks} written, {left} left as words")
    return row


def rows(tool, cli=None, model=None):
    sentences, more, marks = table(SENTENCES), table(MORE_SENTENCES), table(MARKS)
    dictated = latency.language_dictations()
    base = whispercli.multilingual(model) if model else None
    if cli is None or base is None or not os.path.isfile(base) or not os.access(cli, os.X_OK):
        cli = None
    found = []
    missing = [name for name in ("espeak-ng", "sox") if not shutil.which(name)]
    for language, locale in LOCALES.items():
        if missing:
            found.append(Row(f"WER, {locale}", ours=f"n/a ({', '.join(missing)} missing: scripts/setup.sh)"))
            continue
        voices = [voice for voice in (language, MBROLA[language]) if synthesis.has_voice(voice)]
        log(f"languages: {locale}, {', '.join(voices)}")
        try:
            measured = [wer_row(tool, cli, base, language, voice, sentences[language], more[language])
                        for voice in voices]
            spoken = [voice for voice in (language, latency.MBROLA[language][0]) if synthesis.has_voice(voice)]
            measured += [dictation_row(tool, cli, base, language, voice, dictated[language]) for voice in spoken]
            found += measured + [language_row(language, measured)]
            if synthesis.has_voice(MARKS_VOICES[language]):
                found.append(marks_row(tool, language, MARKS_VOICES[language], marks[language]))
        except (NotAvailable, subprocess.CalledProcessError, OSError) as why:
            found.append(Row(f"WER, {locale}", ours=f"n/a ({why})"))
    return found


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    print_rows(rows(*sys.argv[1:4]))
