"""The written form: numbers and dictated marks in synthesized dictation, and
dictated marks that read speech gains though nobody said them.

The dictation is tests/realstack/format/written-form.txt spoken by four
flite voices and by two MBROLA voices through espeak-ng (closer to a
person's), converted to 16 kHz by sox. Each line pairs the spoken text with
its written form; bracketed spans pair a number or mark as said with the
way the written-form tables write it. Figures, per set of voices:
- numbers written as the table says, of those the recognizer heard: a
  number counts as heard when its written form is in the transcript, when
  its words are (heard, not written), or when its digits are (written
  some other way); a number whose words the recognizer got wrong is left
  out.
- dictated marks written: the mark is in the transcript and its words are
  not, of all marks dictated (mark_written()). A "." dictated at the very
  end is left out: the transcript would end with one anyway. A "?" or "!"
  there counts when the transcript ends with it.
- command words left: the words of a dictated mark still in the transcript,
  of all marks dictated.
Read speech (librivox, cards and the ten-minute file of the long section)
must gain no mark. Each figure is one pass: transcripts do not vary from
run to run."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

import synthesis
from children import NotAvailable
from filemode import FILE_TIMEOUT, tool_run
from longfile import make_recording
from table import Row, log, print_rows, verdict
from vocabulary import CARDS, VOICES, read_speech
from wer import LIBRIVOX, transcripts, word_error_rate

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SENTENCES = os.path.join(REPO, "tests", "realstack", "format", "written-form.txt")
COMMANDS = {"comma": ",", "period": ".", "full stop": ".", "question mark": "?",
            "exclamation point": "!", "exclamation mark": "!", "colon": ":",
            "semicolon": ";", "new line": "\n", "new paragraph": "\n\n"}
# Marks that only a dictation writes: the automatic ones are "." and "?",
# and Whisper punctuates read speech with commas of its own, which the
# references (unpunctuated) cannot tell from dictated ones: the same commas
# came with the old prompt and without any dictation handling.
DICTATED_ONLY = (":", ";", "!", "\n")


def spans(line):
    """(spoken text, [(spoken span, written span)], whether the last span
    ends the line) of one "spoken~written" line."""
    spoken, written = line.split("~")
    said = re.findall(r"\[([^\]]*)\]", spoken)
    shown = [s.replace("\\n", "\n") for s in re.findall(r"\[([^\]]*)\]", written)]
    return re.sub(r"[\[\]]", "", spoken), list(zip(said, shown)), spoken.rstrip().endswith("]")


def dictations():
    """spans() of every line."""
    with open(SENTENCES, encoding="utf-8") as listing:
        return [spans(line.rstrip("\n")) for line in listing
                if line.strip() and not line.startswith("#")]


def mark_written(text, shown, ends_line):
    """Whether the dictated mark `shown` is in `text`, a transcript whose
    command words are gone; None when it cannot be told. Every transcript
    ends with a "." or "?" of its own, so one there counts only where the
    dictation ended with that mark: a "?" or "!" then is the command's
    (the words to end a statement with one are gone), a "." is not told
    from the one the sentence gets anyway."""
    if ends_line and shown == ".":
        return None
    if ends_line:
        return text.rstrip().endswith(shown)
    return shown in (text[:-1] if shown in ".?" else text)


def words(text):
    return re.findall(r"[a-z0-9']+", text.lower())


def has_words(text, phrase):
    """Whether `phrase`'s words come in a row in `text`."""
    found, wanted = words(text), words(phrase)
    return any(found[i:i + len(wanted)] == wanted for i in range(len(found) - len(wanted) + 1))


def digits(text):
    return re.sub(r"[^0-9]", "", text)


def score(text, pairs, ends_line, tally):
    left_text = text
    for index, (said, shown) in enumerate(pairs):
        if said in COMMANDS:
            if has_words(left_text, said):
                tally["marks"] += 1
                tally["left"] += 1
                left_text = left_text.replace(said.split()[-1], "", 1)
                continue
            written = mark_written(left_text, shown, ends_line and index == len(pairs) - 1)
            if written is None:
                continue
            tally["marks"] += 1
            if written:
                tally["written"] += 1
                left_text = left_text.replace(shown, " ", 1)
            continue
        if re.search(r"(?<![0-9A-Za-z])" + re.escape(shown) + r"(?![0-9A-Za-z])", text):
            tally["right"] += 1
            tally["heard"] += 1
        elif has_words(text, said) or digits(shown) in digits(text):
            tally["heard"] += 1
            tally["wrong"].append(f"\"{said}\" as: \"{text}\"")


def false_marks(text):
    return sum(text.count(mark) for mark in DICTATED_ONLY) + sum(
        1 for command in COMMANDS if has_words(text, command))


# The sets of voices, each (program, voice): flite's own voices, and MBROLA's
# American English diphone voices spoken by espeak-ng at a dictating pace.
VOICE_SETS = {
    "flite": [("flite", voice) for voice in VOICES],
    "MBROLA": [("espeak-ng", "mb-us1"), ("espeak-ng", "mb-us2")],
}


def speak(program, voice, text, folder, index):
    """A 16 kHz mono WAV of `text` in `voice`."""
    raw = os.path.join(folder, f"{voice}-{index}.raw.wav")
    path = os.path.join(folder, f"{voice}-{index}.wav")
    if program == "flite":
        subprocess.run(["flite", "-voice", voice, "-t", text, "-o", raw], check=True, capture_output=True)
        level = []
    else:
        level = synthesis.espeak(voice, text, raw, ["-s", "140"])
    subprocess.run(["sox", "-R", raw, "-r", "16000", "-c", "1", "-b", "16", path, *level, "pad", "0.3", "0.5"],
                   check=True, capture_output=True)
    return path


def available(voices):
    """Whether every program and voice of a set can speak."""
    for program, voice in voices:
        if not shutil.which(program):
            return False
        if program == "espeak-ng" and not synthesis.has_voice(voice):
            return False
    return True


def dictate(tool, voices):
    tally = {"right": 0, "heard": 0, "marks": 0, "written": 0, "left": 0, "wrong": [], "texts": []}
    with tempfile.TemporaryDirectory(prefix="zentrova-written-") as folder:
        for program, voice in voices:
            for i, (spoken, pairs, ends_line) in enumerate(dictations()):
                _, text = tool_run(tool, speak(program, voice, spoken, folder, i))
                tally["texts"].append(f"{voice}: {text!r}")
                score(text, pairs, ends_line, tally)
    return tally


def read_aloud(tool):
    """The read recordings that gained a mark, and librivox's word error
    rate."""
    false = []
    librivox = []
    refs = transcripts()
    with tempfile.TemporaryDirectory(prefix="zentrova-written-long-") as folder:
        long_path, repeats = make_recording(folder, 10)
        long_reference = " ".join(text for path, text in read_speech() if path.startswith(LIBRIVOX))
        for path, reference in read_speech() + [(long_path, " ".join([long_reference] * repeats))]:
            _, text = tool_run(tool, path, timeout=1800.0 if path == long_path else FILE_TIMEOUT)
            if false_marks(text) > false_marks(reference):
                false.append(f"{os.path.basename(path)}: \"{text[:300]}\"")
            utterance = os.path.basename(path)[:-len(".wav")]
            if path.startswith(LIBRIVOX) and utterance in refs:
                librivox.append((refs[utterance], text))
    return false, word_error_rate(librivox) if librivox else None


def share(part, whole):
    return part / whole if whole else 0.0


def set_rows(name, tally):
    numbers = Row(f"Numbers written as the tables say (of those heard), {name}", target=">= 90 %")
    marks = Row(f"Dictated marks written, {name}", target=">= 85 %")
    left = Row(f"Command words left as words, {name}", target="<= 10 %")
    number_share = share(tally["right"], tally["heard"])
    numbers.ours = f"{number_share * 100:.1f} %"
    numbers.met = verdict(number_share >= 0.9)
    numbers.notes.append(f"{tally['right']} of {tally['heard']} heard")
    numbers.notes += tally["wrong"]
    mark_share = share(tally["written"], tally["marks"])
    marks.ours = f"{mark_share * 100:.1f} %"
    marks.met = verdict(mark_share >= 0.85)
    marks.notes.append(f"{tally['written']} of {tally['marks']} dictated")
    marks.notes += tally["texts"] if os.environ.get("BENCH_TEXTS") else []
    left_share = share(tally["left"], tally["marks"])
    left.ours = f"{left_share * 100:.1f} %"
    left.met = verdict(left_share <= 0.1)
    left.notes.append(f"{tally['left']} of {tally['marks']} dictated")
    return [numbers, marks, left]


def rows(tool):
    every = []
    missing = [name for name in ("sox",) if not shutil.which(name)]
    for name, voices in VOICE_SETS.items():
        log(f"written form: {name} dictation")
        if missing or not available(voices):
            problem = f"n/a ({', '.join(missing) or name + ' voices'} missing: scripts/setup.sh)"
            every += [Row(f"Written form, {name}", ours=problem)]
            continue
        try:
            every += set_rows(name, dictate(tool, voices))
        except (NotAvailable, subprocess.CalledProcessError) as why:
            every += [Row(f"Written form, {name}", ours=f"n/a ({why})")]
    false_row = Row("False dictated marks, read speech", target="0")
    log("written form: read speech")
    if not os.path.isdir(CARDS) or not os.path.isdir(LIBRIVOX):
        false_row.ours = f"n/a ({CARDS} missing: scripts/setup.sh)"
        return every + [false_row]
    try:
        false, wer = read_aloud(tool)
    except (NotAvailable, subprocess.CalledProcessError) as why:
        false_row.ours = f"n/a ({why})"
        return every + [false_row]
    false_row.ours = str(len(false))
    false_row.met = verdict(not false)
    false_row.notes += false or ["librivox, cards and the ten-minute file: none"]
    if wer is not None:
        false_row.notes.append(f"librivox word error rate: {wer * 100:.1f} %")
    return every + [false_row]


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    print_rows(rows(sys.argv[1]))
