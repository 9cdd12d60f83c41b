"""Parakeet, before and after: the tool's file mode on Parakeet beside the
tool as it was on Whisper, transformers' own Parakeet (the same model,
bench/transformers_parakeet.py) and whisper-cli (the tool's Whisper models:
the English one for English, the multilingual one for the others).

"Before" is this tool with a model root that lacks the Parakeet file: the
bench-root build (bench/CMakeLists.txt) reading BUILD/bench/model-root,
laid out here as links to every model of BUILD/models but that one, so
that its files are decoded by Whisper as they were before Parakeet came.

Every program runs on the same two cores (taskset), the tool seeing only
those, whisper-cli with -t 2 and torch with two threads. Each file is its
own process in the timed rows, as a host runs the tool: librivox-5 is the
sum of five processes a round, the minute-long dictation one, the long
recording one. The tool's decoding is its wall time less that of a
one-word file (start-up, the model's load, one tiny window);
transformers' is what its script times with the model loaded and warmed
up. Word error rates are one pass over each set: librivox-5 and the long
recording from the first timed round, the twelve English dictations
(bench/dictations.py), the German, French, Spanish and Italian sentences
(bench/languages.py's, by espeak-ng and MBROLA), the vocabulary's
sentences and read speech (bench/vocabulary.py's). transformers decodes
with model.generate's greedy search and no words; the tool with its beam
of four biased by its vocabulary."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

import dictations
import languages
import latency
import longfile
import synthesis
import vocabulary
import whispercli
from children import NotAvailable, Watched
from filemode import recordings, watched_run
from table import log, median, mib, ms, seconds, times, verdict
from wer import LIBRIVOX, edit_distance, transcripts, words, words_any_language

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "transformers_parakeet.py")
LOCK = os.path.join(os.path.dirname(HERE), "scripts", "models.lock")
HUB_REPOSITORY = "nvidia/parakeet-tdt-0.6b-v3"
THREADS = 2

NOW, BEFORE, TRANSFORMERS, CLI = "now", "before", "transformers", "whisper-cli"
SIDES = (NOW, BEFORE, TRANSFORMERS, CLI)
HEADINGS = {BEFORE: "before: tool on Whisper", NOW: "zentrova-dictate (Parakeet)",
            TRANSFORMERS: "transformers' Parakeet", CLI: "whisper-cli"}
COLUMNS = ("measure", HEADINGS[BEFORE], HEADINGS[NOW], HEADINGS[TRANSFORMERS], HEADINGS[CLI], "ratio",
           "target", "met")

# The ratios' limits.
DECODING_LIMIT = 0.8    # the tool's decoding / transformers', the model loaded
PROCESS_LIMIT = 0.5     # the tool's whole process / transformers' one-file process
BEFORE_LIMIT = 1.0      # the tool on Parakeet / the tool on Whisper, librivox-5
LONG_RSS_KIB = 1024 * 1024
# Word error rates against transformers' on the same audio: at most 5 % more
# and a word, as bench/languages.py holds the tool against whisper-cli.
WER_FACTOR = 1.05

ONE_WORD = "Hello."
FILE_TIMEOUT = 600.0


@dataclass
class Programs:
    tool: str          # the tool, its root holding the Parakeet model
    before: str        # the bench-root tool, its root laid out without it
    cli: str
    english: str       # whisper-cli's models: the tool's English one
    multilingual: str  # and its multilingual one
    python: str        # a Python with torch and transformers
    hub: str           # the publisher's files of the model
    cores: list
    problems: dict = field(default_factory=dict)  # side -> why it cannot run

    def pin(self):
        return ("taskset", "-c", ",".join(str(c) for c in self.cores))


@dataclass
class Run:
    wall: float
    cpu: float
    rss: int           # KiB
    text: str
    decoding: float = None
    loaded: dict = None  # transformers' load record


@dataclass
class Side:
    problem: str = None
    wall: list = field(default_factory=list)
    cpu: list = field(default_factory=list)
    rss: list = field(default_factory=list)
    decoding: list = field(default_factory=list)
    texts: dict = field(default_factory=dict)  # path -> the first round's text
    loaded: list = field(default_factory=list)


@dataclass
class Line:
    label: str
    cells: dict = field(default_factory=dict)
    ratio: str = ""
    target: str = "-"
    met: str = ""
    notes: list = field(default_factory=list)


# --- set-up ------------------------------------------------------------------

def core_times():
    """{core: (all ticks, idle ticks)} from /proc/stat."""
    found = {}
    with open("/proc/stat", encoding="ascii") as stat:
        for line in stat:
            name, *values = line.split()
            if name.startswith("cpu") and name != "cpu":
                ticks = [int(v) for v in values]
                found[int(name[3:])] = (sum(ticks), ticks[3] + ticks[4])
    return found


def cores_of(listing):
    """The cores of a list as /proc's Cpus_allowed_list writes it ("0-3,8")."""
    found = set()
    for part in listing.split(","):
        low, _, high = part.partition("-")
        found.update(range(int(low), int(high or low) + 1))
    return found


def pinned_elsewhere(allowed):
    """{core: how many other processes are held to a few cores among which
    it is}: another benchmark pinned there would share them with ours."""
    counts = dict.fromkeys(allowed, 0)
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/status", encoding="ascii") as status:
                fields = dict(line.split(":", 1) for line in status if ":" in line)
        except OSError:
            continue
        if int(pid) == os.getpid() or "kthreadd" in fields.get("Name", "") or fields.get("PPid", "").strip() == "2":
            continue  # the kernel's own threads are pinned to every core
        cores = cores_of(fields.get("Cpus_allowed_list", "").strip() or "0")
        if len(cores) < len(allowed):
            for core in cores & set(allowed):
                counts[core] += 1
    return counts


def quiet_cores(count=THREADS, sample=3.0):
    """The `count` cores this process may use that the fewest other
    processes are pinned to, the idlest over `sample` seconds among those."""
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) <= count:
        return allowed
    try:
        pins = pinned_elsewhere(allowed)
        first = core_times()
        time.sleep(sample)
        second = core_times()
    except (OSError, ValueError):
        return allowed[-count:]
    busy = {}
    for core in allowed:
        total = second[core][0] - first[core][0]
        idle = second[core][1] - first[core][1]
        busy[core] = 1.0 - idle / total if total else 1.0
    return sorted(sorted(allowed, key=lambda core: (pins[core], round(busy[core], 1)))[:count])


def hub_folder(hub):
    """The folder of the publisher's files at the pinned revision."""
    with open(LOCK, encoding="utf-8") as lock:
        for line in lock:
            fields = line.split()
            if len(fields) >= 4 and fields[1] == HUB_REPOSITORY and fields[3] == "model.safetensors":
                return os.path.join(hub, HUB_REPOSITORY, fields[2])
    raise NotAvailable(f"no {HUB_REPOSITORY} line in {LOCK}")


def transformers_problem(python, folder):
    if not python or not os.access(python, os.X_OK):
        return "transformers not installed (BENCH_TRANSFORMERS_PYTHON)"
    probe = subprocess.run([python, "-c", "import torch, transformers; transformers.ParakeetForTDT"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        return f"transformers not installed in {python}"
    if not os.path.isfile(os.path.join(folder, "model.safetensors")):
        return f"no publisher's files in {folder} (scripts/setup.sh)"
    return None


def lay_out_before(root, models, parakeet_model):
    """Makes `root` hold links to every model file of `models` but the
    Parakeet one; links of an earlier layout go first."""
    os.makedirs(root, exist_ok=True)
    for name in os.listdir(root):
        if os.path.islink(os.path.join(root, name)):
            os.remove(os.path.join(root, name))
    for name in sorted(os.listdir(models)):
        path = os.path.join(models, name)
        if name.startswith(".") or name == parakeet_model or not os.path.isfile(path):
            continue
        os.symlink(os.path.abspath(path), os.path.join(root, name))


def programs_for(paths):
    """Programs from `paths`: tool, before, cli, model (the English Whisper
    model), model_root, parakeet_model, root (the bench-root tool's root),
    python, hub, cores."""
    english = paths["model"]
    found = Programs(tool=paths["tool"], before=paths["before"], cli=paths["cli"], english=english,
                     multilingual=whispercli.multilingual(english), python=paths["python"], hub="",
                     cores=[int(c) for c in paths["cores"].split(",") if c.strip()] or quiet_cores())
    parakeet_model = os.path.join(paths["model_root"], paths["parakeet_model"])
    if not os.access(found.tool, os.X_OK):
        found.problems[NOW] = f"{found.tool} not built"
    elif not os.path.isfile(parakeet_model):
        found.problems[NOW] = f"no {parakeet_model} (scripts/fetch-models.sh)"
    if not os.access(found.before, os.X_OK):
        found.problems[BEFORE] = (f"no {found.before} (cmake --build BUILD --target "
                                  "zentrova-dictate-bench-root)")
    else:
        lay_out_before(paths["root"], paths["model_root"], paths["parakeet_model"])
    if not os.access(found.cli, os.X_OK):
        found.problems[CLI] = f"no {found.cli} (scripts/build-whisper.sh)"
    try:
        found.hub = hub_folder(paths["hub"])
        problem = transformers_problem(found.python, found.hub)
    except (NotAvailable, OSError) as why:
        problem = str(why)
    if problem:
        found.problems[TRANSFORMERS] = problem
    if not shutil.which("taskset"):
        for side in SIDES:
            found.problems.setdefault(side, "no taskset (util-linux)")
    return found


# --- one program on files ------------------------------------------------------

def tool_once(tool, programs, path, locale=None, timeout=FILE_TIMEOUT):
    _, finished, text = watched_run(tool, path, timeout, programs.pin(), locale)
    return Run(finished.wall, finished.cpu, finished.max_rss_kib, text)


def cli_once(programs, path, language="en", timeout=FILE_TIMEOUT):
    model = programs.english if language == "en" else programs.multilingual
    finished, text = whispercli.run(programs.cli, model, path, timeout=timeout, language=language,
                                    count=THREADS, prefix=programs.pin())
    return Run(finished.wall, finished.cpu, finished.max_rss_kib, text)


def transformers_files(programs, paths, timeout):
    """(children.Finished, the load record, a record per file) of one
    process over `paths`."""
    child = Watched([*programs.pin(), programs.python, "-B", SCRIPT, "--model", programs.hub,
                     "--threads", str(THREADS), *paths])
    finished = child.wait(timeout)
    if finished.status != 0:
        raise NotAvailable(f"transformers_parakeet.py: exit {finished.status}: {child.stderr_tail(1)[:200]}")
    records = []
    for line in child.stdout_lines():
        try:
            records.append(json.loads(line.text))
        except ValueError:
            continue
    files = [r for r in records if r.get("t") == "file"]
    loaded = next((r for r in records if r.get("t") == "loaded"), {})
    if len(files) != len(paths):
        raise NotAvailable(f"transformers_parakeet.py gave {len(files)} texts for {len(paths)} files")
    return finished, loaded, files


def transformers_once(programs, path, timeout=FILE_TIMEOUT):
    finished, loaded, (record,) = transformers_files(programs, [path], timeout)
    return Run(finished.wall, finished.cpu, finished.max_rss_kib, record["text"], record["decoding"], loaded)


def once(programs, side, path, timeout=FILE_TIMEOUT):
    if side == NOW:
        return tool_once(programs.tool, programs, path, timeout=timeout)
    if side == BEFORE:
        return tool_once(programs.before, programs, path, timeout=timeout)
    if side == TRANSFORMERS:
        return transformers_once(programs, path, timeout)
    return cli_once(programs, path, timeout=timeout)


def texts(programs, side, paths, language="en", timeout=FILE_TIMEOUT):
    """{path: text} of one pass; transformers in one process."""
    if side == TRANSFORMERS:
        _, _, records = transformers_files(programs, paths, timeout * len(paths))
        return {path: record["text"] for path, record in zip(paths, records)}
    locale = languages.LOCALES.get(language)
    if side == CLI:
        return {path: cli_once(programs, path, language, timeout).text for path in paths}
    tool = programs.tool if side == NOW else programs.before
    return {path: tool_once(tool, programs, path, locale, timeout).text for path in paths}


# --- timed rounds ----------------------------------------------------------------

def timed(programs, name, paths, rounds, timeout=FILE_TIMEOUT):
    """{side: Side} over `rounds` rounds of every file its own process, the
    programs' order turned each round so that a trend in the machine's load
    falls on all of them."""
    sides = {side: Side(problem=programs.problems.get(side)) for side in SIDES}
    for i in range(rounds):
        for side in SIDES[i % len(SIDES):] + SIDES[:i % len(SIDES)]:
            found = sides[side]
            if found.problem:
                continue
            try:
                runs = [once(programs, side, path, timeout) for path in paths]
            except NotAvailable as why:
                found.problem = str(why)
                continue
            found.wall.append(sum(r.wall for r in runs))
            found.cpu.append(sum(r.cpu for r in runs))
            found.rss.append(max(r.rss for r in runs))
            if all(r.decoding is not None for r in runs):
                found.decoding.append(sum(r.decoding for r in runs))
            found.loaded += [r.loaded for r in runs if r.loaded]
            for path, run in zip(paths, runs):
                found.texts.setdefault(path, run.text)
        log(f"parakeet: {name} round {i + 1}/{rounds}: " + ", ".join(
            f"{side} {seconds(s.wall[-1]) if s.wall else 'n/a'}" for side, s in sides.items()))
    return sides


# --- rows --------------------------------------------------------------------

def cell(side, values, unit):
    return unit(median(values)) if values else f"n/a ({side.problem or 'not measured'})"


def spread(values, unit):
    return ", ".join(unit(v) for v in values)


def figure_line(label, sides, pick, unit, over=None, limit=None, target="-"):
    """A row of every side's median of `pick(side)`; the ratio `over` =
    (ours, theirs) of their medians, met when at most `limit`."""
    line = Line(label, target=target)
    for name, side in sides.items():
        values = pick(side)
        line.cells[name] = cell(side, values, unit)
        if values:
            line.notes.append(f"{HEADINGS[name]} runs: {spread(values, unit)}")
    if over:
        ours, theirs = (pick(sides[n]) for n in over)
        if ours and theirs:
            ratio = median(ours) / median(theirs)
            line.ratio = times(ratio, limit) if limit else f"{ratio:.2f}x"
            if limit:
                line.met = verdict(ratio <= limit)
    return line


def decoding_lines(label, sides, startup, count):
    """The tool's decoding (its wall less `count` one-word files') against
    transformers' with the model loaded, and the two whole processes."""
    baseline = median(startup[NOW]) if startup[NOW] else None
    now = sides[NOW]
    decoding = {NOW: Side(problem=now.problem or (None if baseline is not None else "no start-up figure")),
                TRANSFORMERS: Side(problem=sides[TRANSFORMERS].problem)}
    if baseline is not None:
        decoding[NOW].wall = [wall - count * baseline for wall in now.wall]
    decoding[TRANSFORMERS].wall = sides[TRANSFORMERS].decoding
    decode = figure_line(f"Decoding, {label}, the model loaded", decoding, lambda s: s.wall, seconds,
                         over=(NOW, TRANSFORMERS), limit=DECODING_LIMIT, target=f"<= {DECODING_LIMIT}x transformers")
    decode.notes.insert(0, f"the tool's wall less {count} one-word file(s) ({seconds(baseline or 0)} each: start-up, "
                           "the model's load, one tiny window); transformers' features, encoder and search "
                           "after its load and a first decoding of a second")
    whole = figure_line(f"Whole process, {label}", sides, lambda s: s.wall, seconds, over=(NOW, TRANSFORMERS),
                        limit=PROCESS_LIMIT, target=f"<= {PROCESS_LIMIT}x transformers")
    whole.notes.insert(0, f"{count} process(es) a round, launch to exit; transformers one process a file "
                          "(imports, load, decoding)")
    return [decode, whole]


def wer_line(label, results, references, split, notes=()):
    """`results`: {side: ({path: text}, problem)}; `references`: {path:
    text said}. Errors over all the set's words."""
    line = Line(label, target=f"<= {WER_FACTOR}x transformers + 1 word")
    total = sum(len(split(r)) for r in references.values())
    errors = {}
    for side, (found, problem) in results.items():
        if found and all(path in found for path in references):
            errors[side] = sum(edit_distance(split(said), split(found[path])) for path, said in references.items())
            line.cells[side] = f"{errors[side] / total * 100:.1f} %"
        else:
            line.cells[side] = f"n/a ({problem or 'not measured'})"
    line.notes.append(f"{len(references)} files, {total} words; wrong: " +
                      ", ".join(f"{HEADINGS[s]} {e}" for s, e in errors.items()))
    line.notes += list(notes)
    if NOW in errors and TRANSFORMERS in errors:
        line.ratio = f"{(errors[NOW] - errors[TRANSFORMERS]) / total * 100:+.1f} points"
        line.met = verdict(errors[NOW] <= WER_FACTOR * errors[TRANSFORMERS] + 1)
        line.notes += worse(results, references, split)
    return line


def worse(results, references, split, most=8):
    """The files where the tool has more words wrong than transformers on
    the same audio, both texts."""
    ours, theirs = results[NOW][0], results[TRANSFORMERS][0]
    found = []
    for path, said in references.items():
        wrong = [edit_distance(split(said), split(found_[path])) for found_ in (ours, theirs)]
        if wrong[0] > wrong[1]:
            found.append(f"{os.path.basename(path)}: tool {wrong[0]} wrong, {ours[path]!r}; "
                         f"transformers {wrong[1]}, {theirs[path]!r}")
    return found[:most] + ([f"and {len(found) - most} more"] if len(found) > most else [])


def from_timed(sides):
    return {name: (side.texts, side.problem) for name, side in sides.items()}


def one_pass(programs, paths, language="en", timeout=FILE_TIMEOUT):
    found = {}
    for side in SIDES:
        if programs.problems.get(side):
            found[side] = ({}, programs.problems[side])
            continue
        try:
            found[side] = (texts(programs, side, paths, language, timeout), None)
        except NotAvailable as why:
            found[side] = ({}, str(why))
    return found


def speak_one_word(folder):
    raw, path = os.path.join(folder, "word-raw.wav"), os.path.join(folder, "word.wav")
    subprocess.run(["flite", "-voice", "slt", "-t", ONE_WORD, "-o", raw], check=True, capture_output=True)
    subprocess.run(["sox", "-R", raw, "-r", "16000", "-c", "1", "-b", "16", path], check=True, capture_output=True)
    return path


def start_up(programs, folder, rounds):
    """({side: walls of a one-word file}, transformers' load records,
    whisper-cli's load times)."""
    path = speak_one_word(folder)
    walls = {NOW: [], BEFORE: []}
    loads, cli_loads = [], []
    problems = dict(programs.problems)
    for _ in range(rounds):
        for side in (NOW, BEFORE, TRANSFORMERS):
            if problems.get(side):
                continue
            try:
                run = once(programs, side, path)
            except NotAvailable as why:
                problems[side] = str(why)
                continue
            if side == TRANSFORMERS:
                loads.append(dict(run.loaded, process=run.wall))
            else:
                walls[side].append(run.wall)
        if not problems.get(CLI):
            try:
                cli_loads.append(whispercli.timings(programs.cli, programs.english, path, THREADS,
                                                    programs.pin())[0])
            except NotAvailable as why:
                problems[CLI] = str(why)
    return walls, loads, cli_loads, problems


def load_line(walls, loads, cli_loads, problems):
    line = Line("Model load: start-up and load to a first text")
    for side in (NOW, BEFORE):
        line.cells[side] = (seconds(median(walls[side])) if walls[side] else f"n/a ({problems.get(side)})")
        if walls[side]:
            line.notes.append(f"{HEADINGS[side]}: wall of a one-word file, launch to exit; runs: "
                              f"{spread(walls[side], seconds)}")
    if loads:
        loaded = [r["import"] + r["load"] for r in loads]
        line.cells[TRANSFORMERS] = seconds(median(loaded))
        line.notes.append(f"{HEADINGS[TRANSFORMERS]}: imports + from_pretrained + a first decoding of a second "
                          "(in the process); runs: " + spread(loaded, seconds) + "; of which imports " +
                          spread([r["import"] for r in loads], seconds) + "; the one-word process, launch "
                          "to exit: " + spread([r["process"] for r in loads], seconds))
    else:
        line.cells[TRANSFORMERS] = f"n/a ({problems.get(TRANSFORMERS)})"
    if cli_loads:
        line.cells[CLI] = ms(median(cli_loads))
        line.notes.append(f"{HEADINGS[CLI]}: whisper.cpp's load time of the English model; runs: "
                          f"{spread(cli_loads, ms)}")
    else:
        line.cells[CLI] = f"n/a ({problems.get(CLI)})"
    return line


def vocabulary_figures(found, made, read):
    """(recall, spoken words, false words) of one side's texts."""
    words_ = vocabulary.vocabulary()
    said = hit = 0
    for path, sentence in made:
        expected = vocabulary.spoken(sentence, words_)
        said += len(expected)
        hit += vocabulary.recall(vocabulary.tokens(found[path]), expected)
    false = []
    for path, reference in read:
        false += vocabulary.false_words(found[path], reference, words_)
    return hit, said, false


def vocabulary_lines(programs, folder):
    with open(vocabulary.SENTENCES, encoding="utf-8") as listing:
        sentences = [line.strip() for line in listing if line.strip()]
    made = vocabulary.synthesize(folder, sentences)
    read = vocabulary.read_speech()
    results = one_pass(programs, [p for p, _ in made] + [p for p, _ in read])
    recall = Line("Vocabulary recall, synthesized dictation", target=">= 90 %")
    false = Line("False vocabulary words, read speech", target="<= 2")
    for side, (found, problem) in results.items():
        if not found:
            recall.cells[side] = false.cells[side] = f"n/a ({problem})"
            continue
        hit, said, wrong = vocabulary_figures(found, made, read)
        recall.cells[side] = f"{hit / said * 100:.1f} %" if said else "n/a"
        false.cells[side] = str(len(wrong))
        recall.notes.append(f"{HEADINGS[side]}: {hit} of {said}")
        false.notes.append(f"{HEADINGS[side]}: " + (", ".join(wrong) or "none"))
        if side == NOW:
            recall.met = verdict(said and hit / said >= 0.9)
            false.met = verdict(len(wrong) <= 2)
    note = ("transformers decodes without the words (greedy); whisper-cli without the tool's prompt: "
            "what the model hears unaided")
    recall.notes.insert(0, f"voices {', '.join(vocabulary.VOICES)}; {note}")
    false.notes.insert(0, "the librivox and cards recordings")
    return [recall, false]


def english_dictations(folder):
    """(path, reference) of the twelve dictations."""
    found = []
    for d, sentences in enumerate(dictations.dictations()):
        for voice in dictations.VOICES:
            path = os.path.join(folder, f"dictation-{d}-{voice}.wav")
            dictations.speak(voice, sentences, folder, path)
            found.append((path, " ".join(sentences)))
    return found


def language_lines(programs, folder):
    sentences, more = languages.table(languages.SENTENCES), languages.table(languages.MORE_SENTENCES)
    lines = []
    for language, locale in languages.LOCALES.items():
        voices = [v for v in (language, languages.MBROLA[language]) if synthesis.has_voice(v)]
        log(f"parakeet: {locale} sentences, {', '.join(voices)}")
        references, by_voice = {}, {}
        for voice in voices:
            for i, text in enumerate(sentences[language] + more[language]):
                path = languages.speak(voice, text, folder, i)
                references[path] = text
                by_voice.setdefault(voice, []).append(path)
        results = one_pass(programs, list(references), language, languages.TIMEOUT)
        notes = []
        for voice, paths in by_voice.items():
            said = sum(len(words_any_language(references[p])) for p in paths)
            wrong = {side: sum(edit_distance(words_any_language(references[p]), words_any_language(found[p]))
                               for p in paths) for side, (found, _) in results.items() if found}
            notes.append(f"{voice}: {len(paths)} sentences, {said} words, wrong: " +
                         ", ".join(f"{HEADINGS[s]} {e}" for s, e in wrong.items()))
        lines.append(wer_line(f"WER, {locale} sentences, espeak-ng and MBROLA", results, references,
                              words_any_language, notes))
    return lines


def utterance(path):
    return os.path.basename(path)[:-len(".wav")]


def timed_lines(label, sides, startup, count, references, split):
    found = [figure_line(f"--file wall, {label}", sides, lambda s: s.wall, seconds, over=(NOW, BEFORE),
                         limit=BEFORE_LIMIT if label == "librivox-5" else None,
                         target=f"<= {BEFORE_LIMIT}x before" if label == "librivox-5" else "-"),
             figure_line(f"--file CPU, {label}", sides, lambda s: s.cpu, seconds, over=(NOW, BEFORE))]
    found[0].notes.insert(0, f"taskset on two cores; {count} process(es) a round, summed")
    found += decoding_lines(label, sides, startup, count)
    found.append(wer_line(f"WER, {label}", from_timed(sides), references, split))
    return found


def table(paths, runs, long_runs, long_minutes):
    """The section's lines; `paths` as programs_for takes them."""
    programs = programs_for(paths)
    log(f"parakeet: on cores {','.join(map(str, programs.cores))}; " + (
        "; ".join(f"{HEADINGS[s]}: {p}" for s, p in programs.problems.items()) or "every program found"))
    missing = [name for name in ("flite", "sox", "espeak-ng") if not shutil.which(name)]
    if missing or not recordings():
        return programs, [Line("Parakeet", cells={NOW: f"n/a (needs {', '.join(missing) or LIBRIVOX})"})]
    lines = []
    with tempfile.TemporaryDirectory(prefix="zentrova-bench-parakeet-") as folder:
        walls, loads, cli_loads, problems = start_up(programs, folder, runs)
        lines.append(load_line(walls, loads, cli_loads, problems))
        startup = walls

        librivox = recordings()
        said = transcripts()
        refs = {path: " ".join(said[utterance(path)]) for path in librivox}
        lines += timed_lines("librivox-5", timed(programs, "librivox-5", librivox, runs), startup, len(librivox),
                             refs, words)
        dictation = latency.minute_dictation(folder)
        lines += timed_lines(f"minute-long dictation ({dictation.seconds:.0f} s)",
                             timed(programs, "dictation", [dictation.path], runs), startup, 1,
                             {dictation.path: dictation.reference}, words)
        long_path, repeats = longfile.make_recording(folder, long_minutes)
        long_sides = timed(programs, "long file", [long_path], long_runs, timeout=long_minutes * 60 * 3 + 600)
        lines += timed_lines(f"long file ({long_minutes:g} min)", long_sides, startup, 1,
                             {long_path: " ".join(" ".join(said[utterance(p)]) for p in librivox * repeats)}, words)
        lines.append(figure_line(f"Peak RSS, long file ({long_minutes:g} min)", long_sides, lambda s: s.rss, mib,
                                 target=f"<= {mib(LONG_RSS_KIB)}"))
        rss_now = long_sides[NOW].rss
        if rss_now:
            lines[-1].met = verdict(median(rss_now) <= LONG_RSS_KIB)

        log("parakeet: the twelve English dictations")
        spoken = english_dictations(folder)
        lines.append(wer_line("WER, 12 English dictations", one_pass(programs, [p for p, _ in spoken]),
                              dict(spoken), words))
        lines += language_lines(programs, folder)
        log("parakeet: vocabulary")
        lines += vocabulary_lines(programs, folder)
    return programs, lines


def print_table(programs, lines, runs, long_runs, loads):
    cells = [COLUMNS] + [(l.label, *(l.cells.get(s, "") for s in (BEFORE, NOW, TRANSFORMERS, CLI)), l.ratio,
                          l.target, l.met) for l in lines]
    widths = [max(len(c[i]) for c in cells) for i in range(len(COLUMNS))]
    print()
    print(f"Parakeet, before and after: median of {runs} runs ({long_runs} for the long file), every program "
          f"on cores {','.join(map(str, programs.cores))} with {THREADS} threads, load average "
          + ", ".join(f"{load:.2f}" for load in loads) + " (before and after the section)")
    print(f"before: the tool on Whisper ({os.path.basename(programs.english)}, "
          f"{os.path.basename(programs.multilingual)} for the other languages); whisper-cli on the same models "
          "with its defaults; transformers' Parakeet from the publisher's float32 files, greedy")
    for i, line in enumerate(cells):
        print(" | ".join(c.ljust(w) for c, w in zip(line, widths)).rstrip())
        if i == 0:
            print("-+-".join("-" * w for w in widths))
    print()
    for line in lines:
        for note in line.notes:
            print(f"{line.label}: {note}")


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    given = {"tool": f"{build}/zentrova-dictate", "before": f"{build}/bench/zentrova-dictate-bench-root",
             "cli": f"{build}/whisper/bin/whisper-cli", "model": f"{build}/models/tiny.en-q8_0.bin",
             "model_root": f"{build}/models", "parakeet_model": "parakeet-tdt-0.6b-v3-q4_k-encoder.gguf",
             "root": f"{build}/bench/model-root", "python": os.environ.get("BENCH_TRANSFORMERS_PYTHON", ""),
             "hub": f"{build}/models/.hub", "cores": os.environ.get("BENCH_PARAKEET_CORES", "")}
    runs = int(os.environ.get("BENCH_RUNS", "5"))
    long_runs = int(os.environ.get("BENCH_LONG_RUNS", "1"))
    minutes = float(os.environ.get("BENCH_LONG_MINUTES", "10"))
    start = os.getloadavg()[0]
    found, measured = table(given, runs, long_runs, minutes)
    print_table(found, measured, runs, long_runs, [start, os.getloadavg()[0]])
