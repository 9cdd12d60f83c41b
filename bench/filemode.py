"""File transcription against whisper-cli on the same model and the same
number of threads, with its default beam search and greedy: wall and CPU
time, peak memory and word error rate on the test data's five read
recordings (librivox-5)."""

import os
from dataclasses import dataclass, field

import whispercli
from children import NotAvailable, Watched, event, is_event
from table import Row, fill_ratio_row, log, mib, seconds
from wer import LIBRIVOX, edit_distance, word_error_rate, words

FILE_TIMEOUT = 300.0
OURS = "zentrova-dictate"
DEFAULT, GREEDY = whispercli.VARIANTS


@dataclass
class Side:
    """One program's rounds: each figure sums (or, for memory, maxes) the
    five recordings of one round."""
    wall: list = field(default_factory=list)
    cpu: list = field(default_factory=list)
    rss: list = field(default_factory=list)
    texts: dict = field(default_factory=dict)  # utterance id -> hypothesis
    problem: str = None


def watched_run(tool, path, timeout=FILE_TIMEOUT, prefix=(), locale=None):
    """(children.Watched, children.Finished, final text) of `tool --file
    path [locale]`; `prefix` runs it under another command (taskset)."""
    child = Watched([*prefix, tool, "--file", path, *([locale] if locale is not None else [])])
    finished = child.wait(timeout)
    finals = [event(l) for l in child.stdout_lines() if is_event("final")(l)]
    if finished.status != 0 or not finals:
        out = " ".join(l.text for l in child.stdout_lines()[-2:])
        raise NotAvailable(f"{os.path.basename(path)}: exit {finished.status}, "
                           f"output: {out[:200] or 'none'}")
    return child, finished, finals[-1].get("text", "")


def tool_run(tool, path, timeout=FILE_TIMEOUT, prefix=(), locale=None):
    """(children.Finished, final text) of `tool --file path [locale]`."""
    return watched_run(tool, path, timeout, prefix, locale)[1:]


def recordings():
    if not os.path.isdir(LIBRIVOX):
        return []
    return sorted(os.path.join(LIBRIVOX, f) for f in os.listdir(LIBRIVOX) if f.endswith(".wav"))


def one_round(side, run, paths):
    wall = cpu = 0.0
    rss = 0
    try:
        for path in paths:
            finished, text = run(path)
            wall += finished.wall
            cpu += finished.cpu
            rss = max(rss, finished.max_rss_kib)
            side.texts.setdefault(os.path.basename(path)[:-len(".wav")], text)
    except NotAvailable as why:
        side.problem = str(why)
        return
    side.wall.append(wall)
    side.cpu.append(cpu)
    side.rss.append(rss)


def measure(tool, cli, model, runs, paths):
    """Every program once per round, the order turned each round so that a
    trend in the machine's load is shared."""
    sides = {name: Side() for name in (OURS, DEFAULT, GREEDY)}
    runners = {OURS: lambda path: tool_run(tool, path)}
    for name, extra in whispercli.VARIANTS.items():
        runners[name] = lambda path, extra=extra: whispercli.run(cli, model, path, extra)
    if not os.access(tool, os.X_OK):
        sides[OURS].problem = f"{tool} not built"
    for name in (DEFAULT, GREEDY):
        if not os.access(cli, os.X_OK):
            sides[name].problem = f"no {cli} (scripts/build-whisper.sh)"
    order = list(sides)
    for i in range(runs):
        for name in order[i % 3:] + order[:i % 3]:
            if not sides[name].problem:
                one_round(sides[name], runners[name], paths)
        log(f"file round {i + 1}/{runs}: " + ", ".join(
            f"{name} {seconds(side.wall[-1]) if side.wall else 'n/a'}"
            for name, side in sides.items()))
    return sides


def rate(side, refs):
    if not side.texts or side.problem:
        return None
    return word_error_rate([(refs[u], side.texts[u]) for u in sorted(side.texts)])


def percent(value, problem):
    return f"{value * 100:.1f} %" if value is not None else f"n/a ({problem})"


def wer_row(sides, refs):
    row = Row("WER, file mode, librivox-5", target="<= 12 %")
    ours, theirs, greedy = (rate(sides[n], refs) for n in (OURS, DEFAULT, GREEDY))
    row.ours = percent(ours, sides[OURS].problem)
    row.theirs = percent(theirs, sides[DEFAULT].problem)
    if ours is not None and theirs is not None:
        row.ratio = f"{(ours - theirs) * 100:+.1f} points"
    row.notes.append(f"{GREEDY}: {percent(greedy, sides[GREEDY].problem)}")
    for utterance in sorted(sides[OURS].texts):
        errors = lambda side: (edit_distance(refs[utterance], words(side.texts[utterance]))
                               if utterance in side.texts else "n/a")
        row.notes.append(f"{utterance}: {len(refs[utterance])} words, errors " + ", ".join(
            f"{name} {errors(side)}" for name, side in sides.items()))
    return row


def pair(side):
    return side.wall, side.problem


def rows(tool, cli, model, runs, refs):
    wall = Row("File mode wall, librivox-5", target="<= 1.0x")
    greedy = Row("File mode wall, librivox-5, vs greedy", target="-")
    cpu = Row("File mode CPU (informative)", target="-")
    rss = Row("Peak RSS, file mode (short file)", target="<= 1.2x")
    paths = recordings()
    if not paths or not refs:
        for row in (wall, greedy, cpu, rss):
            row.ours = f"n/a (no recordings in {LIBRIVOX}: pocketsphinx-testdata)"
        return [wall, greedy, cpu, rss]
    sides = measure(tool, cli, model, runs, paths)
    ours, theirs, plain = sides[OURS], sides[DEFAULT], sides[GREEDY]
    fill_ratio_row(wall, pair(ours), pair(theirs), seconds)
    wall.notes.insert(0, f"sum over the {len(paths)} recordings per round; {DEFAULT} with its "
                         f"defaults (beam 5, best of 5), -t {whispercli.threads()}: the tool's "
                         f"threads in all (one per window, up to min(cores, 4) windows; a file of one "
                         f"window on the cores left free)")
    fill_ratio_row(greedy, pair(ours), pair(plain), seconds, names=(OURS, GREEDY))
    greedy.theirs += " (greedy)"
    greedy.notes.insert(0, f"{GREEDY}: -bs 1 -bo 1, decoding as the tool does")
    fill_ratio_row(cpu, (ours.cpu, ours.problem), (theirs.cpu, theirs.problem), seconds)
    cpu.notes.insert(0, "user + system time: less sensitive than wall time to other load")
    if plain.cpu:
        cpu.notes.append(f"{GREEDY} CPU: " + ", ".join(seconds(v) for v in plain.cpu))
    fill_ratio_row(rss, (ours.rss, ours.problem), (theirs.rss, theirs.problem), mib)
    rss.notes.insert(0, "largest of the recordings per round (wait4's ru_maxrss, GNU time's %M)")
    return [wall, greedy, cpu, wer_row(sides, refs), rss]
