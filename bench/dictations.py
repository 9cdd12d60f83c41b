"""Minute-long dictations as people dictate them (the real-stack tests'
tests/realstack/dictation/dictations.txt: a letter, an update, meeting
notes), each spoken by flite's four voices with a pause of 0.5 to 1.25 s
after every sentence: the share of dictations in which a run of four words
or more comes back more often than it was said, in file mode and live
through the virtual microphone, and the word error rate of each beside
whisper-cli's on the same files and model. One pass per dictation: the file
text is the same on every run."""

import collections
import os
import subprocess

import whispercli
from children import NotAvailable, Watched, event, is_event
from filemode import tool_run
from live import FINAL_TIMEOUT, READY_TIMEOUT, rig_environment
from table import Row, log, print_rows
from wer import edit_distance, words

LIST = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                    "tests", "realstack", "dictation", "dictations.txt")
VOICES = ("slt", "kal16", "rms", "awb")
PAUSES = (0.5, 0.75, 1.0, 1.25)
LEAD_IN = 0.3  # live only: the recording's start is not cut while paplay starts


def dictations():
    """Each dictation as its sentences."""
    found, current = [], []
    with open(LIST, encoding="utf-8") as listing:
        for line in listing:
            line = line.rstrip("\n")
            if line.startswith("#"):
                continue
            if line:
                current.append(line)
            elif current:
                found.append(current)
                current = []
    return found + ([current] if current else [])


def speak(voice, sentences, folder, path):
    """The sentences by flite's `voice`, each with its pause, at `path`
    (16 kHz mono), as tests/support/dictations.cpp makes them."""
    pieces = []
    for i, sentence in enumerate(sentences):
        raw, piece = os.path.join(folder, "flite.wav"), os.path.join(folder, f"piece-{i}.wav")
        subprocess.run(["flite", "-voice", voice, "-t", sentence, "-o", raw], check=True)
        subprocess.run(["sox", "-R", raw, "-r", "16000", "-c", "1", "-b", "16", piece,
                        "pad", "0", str(PAUSES[i % len(PAUSES)])], check=True)
        pieces.append(piece)
    subprocess.run(["sox", "-R", *pieces, path], check=True)


def repeated(text, reference, n=4):
    """A run of `n` words that `text` holds more often than `reference`."""
    runs = lambda said: collections.Counter(tuple(said[i:i + n]) for i in range(len(said) - n + 1))
    ours, said = runs(words(text)), runs(words(reference))
    return next((" ".join(run) for run, count in ours.items() if count > 1 and said[run] < count), "")


def live_text(tool, env, path, reference):
    """The live final of the dictation at `path`, stopped once its last words
    are shown (a slow machine's drain is not what is measured here)."""
    child = Watched([tool, "en-US"], env=env, stdin=True)
    try:
        if not child.wait_line(is_event("ready"), READY_TIMEOUT):
            raise NotAvailable("no ready event")
        subprocess.run(["paplay", "--device=rig_speaker", path], env=env, check=True)
        ending = words(reference)[-4:]  # "the month" ends two sentences of one
        caught_up = lambda l: is_event("partial")(l) and words(event(l).get("text", ""))[-4:] == ending
        child.wait_line(caught_up, 60)
        stopped = child.write("stop\n")
        found = child.wait_line(lambda l: l.seconds >= stopped and is_event("final")(l), FINAL_TIMEOUT)
        return event(found[1]).get("text", "") if found else ""
    finally:
        child.close_stdin()
        child.wait()


class Tally:
    def __init__(self):
        self.errors = self.words = self.repeated = self.dictations = 0
        self.examples = []

    def add(self, name, reference, text):
        self.errors += edit_distance(words(reference), words(text))
        self.words += len(words(reference))
        self.dictations += 1
        run = repeated(text, reference)
        if run:
            self.repeated += 1
            self.examples.append(f"{name}: '{run}' twice")

    def wer(self):
        return f"{100 * self.errors / self.words:.1f} %" if self.words else "n/a"

    def share(self):
        return f"{self.repeated} of {self.dictations}"


def measure(tool, cli, model, env, folder):
    sides = {"file": Tally(), "whisper-cli": Tally(), "live": Tally()}
    for d, sentences in enumerate(dictations()):
        reference = " ".join(sentences)
        for voice in VOICES:
            name = f"dictation {d + 1}, {voice}"
            path = os.path.join(folder, f"dictation-{d}-{voice}.wav")
            speak(voice, sentences, folder, path)
            log(name)
            sides["file"].add(name, reference, tool_run(tool, path)[1])
            if os.access(cli, os.X_OK):
                sides["whisper-cli"].add(name, reference, whispercli.run(cli, model, path)[1])
            if env:
                padded = os.path.join(folder, "live.wav")
                subprocess.run(["sox", "-R", path, padded, "pad", str(LEAD_IN), "0"], check=True)
                sides["live"].add(name, reference, live_text(tool, env, padded, reference))
    return sides


def rows(tool, cli, model, rig_env, rig_problem, folder):
    share = Row("dictations with a run said twice: file / live", target="0")
    rate = Row("WER, dictations: file (whisper-cli) / live", target="file <= whisper-cli")
    final = Row("live final's words wrong against --file's, dictations", target="<= 1.1x")
    try:
        env = rig_environment(rig_env) if rig_env else None
        sides = measure(tool, cli, model, env, folder)
    except (NotAvailable, subprocess.CalledProcessError, OSError) as problem:
        share.ours = rate.ours = final.ours = f"n/a ({problem})"
        return [share, rate, final]
    live = sides["live"]
    share.ours = f"{sides['file'].share()} / " + (live.share() if env else f"n/a ({rig_problem})")
    share.met = "yes" if sides["file"].repeated == 0 and live.repeated == 0 else "NO"
    share.notes = sides["file"].examples + live.examples
    rate.ours = f"{sides['file'].wer()} ({sides['whisper-cli'].wer()}) / {live.wer() if env else 'n/a'}"
    cli_side = sides["whisper-cli"]
    if cli_side.words:
        rate.met = "yes" if sides["file"].errors <= cli_side.errors else "NO"
    if live.words:
        file_errors = sides["file"].errors
        final.ours = f"{live.errors} / {file_errors} of {live.words} words"
        final.met = "yes" if live.errors <= 1.1 * file_errors else "NO"
    else:
        final.ours = f"n/a ({rig_problem})"
    return [share, rate, final]


if __name__ == "__main__":
    import sys
    import tempfile
    tool, cli, model = sys.argv[1:4]
    rig = sys.argv[4] if len(sys.argv) > 4 else ""
    with tempfile.TemporaryDirectory(prefix="zentrova-bench-dictations-") as scratch:
        print_rows(rows(tool, cli, model, rig, "no rig given", scratch))
