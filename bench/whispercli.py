"""whisper.cpp's own command-line program (whisper-cli) on the tool's model:
the reference the file rows compare with, the word times the lag rows
measure against, and the model's load time.

The tool decodes each window on one thread and runs up to min(cores, 4)
windows side by side; whisper-cli puts all its threads on one window at a
time. Both get the same number of threads in total. With its defaults
whisper-cli searches with a beam of 5, as the tool does on a file's
windows; its greedy variant (-bs 1 -bo 1), the search of the tool's live
partials, is measured too."""

import json
import os
import re
import tempfile

from children import NotAvailable, Watched
from wer import words

# Name in the table -> whisper-cli's arguments beyond the common ones.
VARIANTS = {"whisper-cli": [], "whisper-cli greedy": ["-bs", "1", "-bo", "1"]}


def multilingual(model):
    """The multilingual model file beside the English `model`, in the same
    form: base-q8_0.bin beside tiny.en-q8_0.bin, base.bin beside tiny.en.bin."""
    return os.path.join(os.path.dirname(model), os.path.basename(model).replace("tiny.en", "base", 1))


def threads():
    """The threads the tool may use for a file: one per core it may run on,
    at most four, as it counts them."""
    return max(1, min(len(os.sched_getaffinity(0)), 4))


def argv(cli, model, path, extra=(), plain=True, language="en", count=None, prefix=()):
    """`plain`: the transcript alone on stdout (no timings, no timestamps;
    -nt only changes what is printed, not how it decodes). `count`: threads
    (default threads()); `prefix` runs it under another command (taskset)."""
    return [*prefix, cli, "-m", model, "-t", str(count or threads()), "-l", language,
            *(["-np", "-nt"] if plain else []), *extra, "-f", path]


def run(cli, model, path, extra=(), timeout=300.0, language="en", count=None, prefix=()):
    """(children.Finished, transcript) of one file."""
    child = Watched(argv(cli, model, path, extra, language=language, count=count, prefix=prefix))
    finished = child.wait(timeout)
    if finished.status != 0:
        raise NotAvailable(f"whisper-cli on {os.path.basename(path)}: exit {finished.status}: "
                           f"{child.stderr_tail()}")
    return finished, child.hypothesis()


def timings(cli, model, path, count=None, prefix=()):
    """(the model's load in seconds as whisper.cpp times it, the megabytes
    its log gives one decoding state: KV caches and compute buffers)."""
    child = Watched(argv(cli, model, path, VARIANTS["whisper-cli greedy"], plain=False, count=count,
                         prefix=prefix))
    child.wait(300.0)
    load, state = None, 0.0
    for line in child.lines:
        found = re.search(r"load time =\s*([0-9.]+) ms", line.text)
        if found:
            load = float(found.group(1)) / 1000
        found = re.search(r"whisper_init_state: (kv|compute buffer).*=\s*([0-9.]+) MB", line.text)
        if found:
            state += float(found.group(2))
    if load is None:
        raise NotAvailable(f"whisper-cli printed no load time: {child.stderr_tail()}")
    return load, state


def dtw_preset(model):
    """whisper.cpp's name for the model's alignment heads: "tiny.en" for
    tiny.en-q8_0.bin, "base" for base.bin."""
    return os.path.basename(model).removesuffix(".bin").split("-")[0]


def word_ends(cli, model, path, language="en"):
    """(word, end in seconds) for each spoken word of the file, in order:
    the time the model's alignment heads give the word's last token
    (whisper-cli -dtw, greedy). Whisper's own timestamp tokens (-ml 1) put
    a dictation's words up to a second off: German sentences began in the
    pause before their audio ("Ich" 0.7 s before the sentence's first
    sound), English sentences ended a second after theirs; the alignment
    heads put each sentence's last word within half a second of where its
    audio ends. A word as bench/wer.py counts more than one
    ("ill-disposed") gives each the word's end."""
    with tempfile.TemporaryDirectory(prefix="zentrova-align-") as folder:
        out = os.path.join(folder, "words")
        child = Watched(argv(cli, model, path, VARIANTS["whisper-cli greedy"] +
                             ["-dtw", dtw_preset(model), "-nfa", "-ojf", "-of", out], plain=False,
                             language=language))
        finished = child.wait(300.0)
        if finished.status != 0 or not os.path.isfile(out + ".json"):
            raise NotAvailable(f"whisper-cli -dtw -ojf failed with status {finished.status}")
        with open(out + ".json", encoding="utf-8") as result:
            segments = json.load(result).get("transcription", [])
    spelled = []  # [text, end] per word: a token that opens with a space opens one
    for segment in segments:
        for token in segment.get("tokens", []):
            text, at = token.get("text", ""), token.get("t_dtw", -1)
            if text.startswith("[_") or at < 0:
                continue
            if not spelled or text.startswith(" "):
                spelled.append(["", None])
            spelled[-1][0] += text
            # A mark after the word is no part of saying it.
            if any(c.isalnum() for c in text):
                spelled[-1][1] = at / 100
    found = [(word, end) for text, end in spelled if end is not None for word in words(text)]
    if not found:
        raise NotAvailable("whisper-cli -dtw aligned no word")
    return found
