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


def argv(cli, model, path, extra=(), plain=True, language="en"):
    """`plain`: the transcript alone on stdout (no timings, no timestamps;
    -nt only changes what is printed, not how it decodes)."""
    return [cli, "-m", model, "-t", str(threads()), "-l", language,
            *(["-np", "-nt"] if plain else []), *extra, "-f", path]


def run(cli, model, path, extra=(), timeout=300.0, language="en"):
    """(children.Finished, transcript) of one file."""
    child = Watched(argv(cli, model, path, extra, language=language))
    finished = child.wait(timeout)
    if finished.status != 0:
        raise NotAvailable(f"whisper-cli on {os.path.basename(path)}: exit {finished.status}: "
                           f"{child.stderr_tail()}")
    return finished, child.hypothesis()


def timings(cli, model, path):
    """(the model's load in seconds as whisper.cpp times it, the megabytes
    its log gives one decoding state: KV caches and compute buffers)."""
    child = Watched(argv(cli, model, path, VARIANTS["whisper-cli greedy"], plain=False))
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


def word_ends(cli, model, path, language="en"):
    """(word, end in seconds) for each spoken word of the file, in order,
    from whisper-cli's word-level segments (-ml 1 -sow): Whisper's own token
    timestamps, greedy. A segment that holds more than one word as bench/wer.py
    counts them ("ill-disposed") gives each the segment's end."""
    with tempfile.TemporaryDirectory(prefix="zentrova-align-") as folder:
        out = os.path.join(folder, "words")
        child = Watched(argv(cli, model, path, VARIANTS["whisper-cli greedy"] +
                             ["-ml", "1", "-sow", "-oj", "-of", out], plain=False,
                             language=language))
        finished = child.wait(300.0)
        if finished.status != 0 or not os.path.isfile(out + ".json"):
            raise NotAvailable(f"whisper-cli -ml 1 -oj failed with status {finished.status}")
        with open(out + ".json", encoding="utf-8") as result:
            segments = json.load(result).get("transcription", [])
    found = [(word, segment["offsets"]["to"] / 1000)
             for segment in segments for word in words(segment.get("text", ""))]
    if not found:
        raise NotAvailable("whisper-cli -ml 1 aligned no word")
    return found
