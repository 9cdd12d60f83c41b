"""A long recording (the test data's five recordings joined over and over)
with --file on every core and on one (taskset -c 0, so one worker): wall
time, word error rate, how much output the host must read for the final
text, and peak memory, which must not grow by a model per worker: the
workers share one model and each keeps only its decoding state."""

import os
import shutil
import subprocess
from dataclasses import dataclass, field

import whispercli
from children import NotAvailable, is_event
from filemode import recordings, watched_run
from table import Row, log, median, mib, seconds, verdict
from wer import LIBRIVOX, edit_distance, words

ONE_CORE = ("taskset", "-c", "0")


@dataclass
class Side:
    wall: list = field(default_factory=list)
    rss: list = field(default_factory=list)
    text: str = None            # the first run's transcript
    output_ratio: list = field(default_factory=list)  # stdout bytes / final line bytes
    first_partial: list = field(default_factory=list)  # seconds from launch
    problem: str = None


def make_recording(folder, minutes):
    """Joins the five recordings until `minutes` are reached; returns the
    path and how many times they were joined."""
    clips = sorted(os.path.join(LIBRIVOX, f) for f in os.listdir(LIBRIVOX) if f.endswith(".wav"))
    one_pass = sum(float(subprocess.run(["soxi", "-D", c], capture_output=True, text=True,
                                        check=True).stdout) for c in clips)
    repeats = max(1, round(minutes * 60 / one_pass))
    path = os.path.join(folder, f"long-{minutes:g}min.wav")
    subprocess.run(["sox"] + clips * repeats + [path], check=True, capture_output=True)
    return path, repeats


def one_run(tool, path, side, timeout, prefix):
    try:
        child, finished, text = watched_run(tool, path, timeout, prefix)
    except NotAvailable as why:
        side.problem = str(why)
        return
    out = child.stdout_lines()
    total = sum(len(l.text.encode()) + 1 for l in out)
    side.output_ratio.append(total / (len(out[-1].text.encode()) + 1))
    partials = [l for l in out if is_event("partial")(l)]
    if partials:
        side.first_partial.append(partials[0].seconds)
    side.wall.append(finished.wall)
    side.rss.append(finished.max_rss_kib)
    if side.text is None:
        side.text = text


def measure(tool, runs, path, timeout):
    every, one = Side(), Side()
    if not os.access(tool, os.X_OK):
        every.problem = one.problem = f"{tool} not built"
    if not shutil.which("taskset"):
        one.problem = "no taskset (util-linux)"
    for i in range(runs):
        for side, prefix in ((every, ()), (one, ONE_CORE))[::1 if i % 2 == 0 else -1]:
            if not side.problem:
                one_run(tool, path, side, timeout, prefix)
        last = lambda side: seconds(side.wall[-1]) if side.wall else f"n/a ({side.problem})"
        log(f"long file round {i + 1}/{runs}: every core {last(every)}, one core {last(one)}")
    return every, one


def value(side, unit, values):
    return unit(median(values)) if values else f"n/a ({side.problem})"


def wer_row(label, side, reference):
    row = Row(f"WER, {label}", target="<= 10 %")
    if side.text is None:
        row.ours = f"n/a ({side.problem})"
        return row
    row.ours = f"{edit_distance(reference, words(side.text)) / len(reference) * 100:.1f} %"
    row.notes.append(f"{len(reference)} reference words; transcript of the first run on every core")
    return row


def output_row(label, side):
    row = Row(f"Stdout per final byte, {label}", target="<= 10")
    if not side.output_ratio:
        row.ours = f"n/a ({side.problem})"
        return row
    ratio = median(side.output_ratio)
    row.ours = f"{ratio:.2f}"
    row.met = verdict(ratio <= 10)
    if side.first_partial:
        row.notes.append("first partial after " + ", ".join(seconds(s) for s in side.first_partial)
                         + " (target: within 5 s)")
    return row


def growth_row(every, one, cli, model):
    """What each worker beyond the first adds to the peak: its own decoding
    state and voice detector. A copy of the model would add the model's size
    on top."""
    workers = whispercli.threads()
    row = Row("Peak RSS per extra worker", target="-")
    try:
        _, state = whispercli.timings(cli, model, recordings()[0])
        row.theirs = (f"model {mib(os.path.getsize(model) / 1024)}, "
                      f"one state {state:.0f} MB (whisper.cpp's log)")
    except (NotAvailable, OSError, IndexError) as why:
        row.theirs = f"n/a ({why})"
    if workers < 2:
        row.ours = "n/a (one core: one worker either way)"
    elif every.rss and one.rss:
        row.ours = mib((median(every.rss) - median(one.rss)) / (workers - 1))
        row.notes.append(f"({mib(median(every.rss))} on {workers} workers - "
                         f"{mib(median(one.rss))} on 1) / {workers - 1}; the state's compute "
                         "buffers are reserved in full but only partly touched")
    else:
        row.ours = f"n/a ({every.problem or one.problem})"
    return row


def rows(tool, cli, model, runs, refs, minutes, folder):
    label = f"long file ({minutes:g} min)"
    workers = whispercli.threads()
    wall = Row(f"Long file wall, {minutes:g} min, {workers} workers", target="-")
    wall_one = Row(f"Long file wall, {minutes:g} min, 1 worker", target="-")
    rss = Row(f"Peak RSS, {label}, {workers} workers", target="-")
    rss_one = Row(f"Peak RSS, {label}, 1 worker", target="-")
    every_row = [wall, wall_one, rss, rss_one]
    if not os.path.isdir(LIBRIVOX) or not refs or not shutil.which("sox"):
        for row in every_row:
            row.ours = f"n/a (needs {LIBRIVOX} (pocketsphinx-testdata) and sox)"
        return every_row
    path, repeats = make_recording(folder, minutes)
    every, one = measure(tool, runs, path, timeout=minutes * 60 * 3 + 60)
    wall.ours, wall_one.ours = value(every, seconds, every.wall), value(one, seconds, one.wall)
    wall.notes.append(f"the five recordings joined {repeats} times; runs: " +
                      ", ".join(seconds(v) for v in every.wall))
    wall_one.notes.append("taskset -c 0; runs: " + ", ".join(seconds(v) for v in one.wall))
    rss.ours, rss_one.ours = value(every, mib, every.rss), value(one, mib, one.rss)
    reference = [w for _ in range(repeats) for u in sorted(refs) for w in refs[u]]
    return every_row + [wer_row(label, every, reference), growth_row(every, one, cli, model),
                        output_row(label, every)]
