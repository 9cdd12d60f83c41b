"""How closely live text follows the voice, through the virtual microphone,
on six recordings: the 25 s read passage (the test data's five recordings
joined), a minute-long English dictation (the first of bench/dictations.py's,
by flite's slt, a pause after every sentence), and a German, French,
Spanish and Italian dictation (bench/language_dictations.txt, by the
languages' MBROLA voices).
Each is played the moment the ready event arrives, and each spoken word's
end, taken from the model's alignment heads for the same file (whisper-cli
-dtw on the model the tool uses for its language: whispercli.word_ends), is
matched to the first partial event that holds it.

Rows per recording: the first partial's lag behind the first word's end;
every recognised word's lag (median and 90th percentile over all words of
all runs); the share of partials that rewrite a word the partial before
showed (the words compared as bench/wer.py writes them, so a capital that
comes with a later word does not count); and the live final's word error
rate beside --file's on the same recording. For the passage also whether
the live final begins with the same word as --file, which shows that no
speech is lost while the tool starts."""

import os
import subprocess
import time
from dataclasses import dataclass

import dictations
import synthesis
import whispercli
from children import EXIT_TIMEOUT, NotAvailable, Watched, event, is_event
from filemode import tool_run as file_run
from live import FINAL_TIMEOUT, READY_TIMEOUT, rig_environment
from table import Row, log, median, ms, verdict
from wer import LIBRIVOX, edit_distance, transcripts, words, words_any_language

RECORDINGS = ["sense_and_sensibility_01_austen_64kb-0870", "sense_and_sensibility_01_austen_64kb-0880",
              "sense_and_sensibility_01_austen_64kb-0890", "sense_and_sensibility_01_austen_64kb-0920",
              "sense_and_sensibility_01_austen_64kb-0930"]
LANGUAGE_DICTATIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "language_dictations.txt")
MBROLA = {"de": ("mb-de6", "de-DE"), "fr": ("mb-fr4", "fr-FR"), "es": ("mb-es2", "es-ES"), "it": ("mb-it3", "it-IT")}
TAIL = 1.0  # seconds between the end of the recording and stop
# First partial, word lag median and 90th percentile: English, then the
# multilingual model's languages.
TARGETS = {"en": (0.5, 0.5, 1.0), "other": (1.0, 1.0, 2.0)}
REWRITE_TARGET = 0.05
FINAL_FACTOR = 1.1  # the live final's WER against --file's


@dataclass
class Recording:
    name: str
    path: str
    seconds: float
    locale: str
    reference: str  # what was said

    @property
    def language(self):
        return self.locale[:2]

    def words(self, text):
        return words(text) if self.language == "en" else words_any_language(text)


def length(path):
    return float(subprocess.run(["soxi", "-D", path], capture_output=True, text=True).stdout)


def make_passage(folder):
    path = os.path.join(folder, "passage.wav")
    made = subprocess.run(["sox"] + [f"{LIBRIVOX}/{name}.wav" for name in RECORDINGS] + [path],
                          capture_output=True, text=True)
    if made.returncode != 0:
        raise NotAvailable("sox could not join the passage: " + made.stderr.strip())
    return path, length(path)


def passage(folder):
    path, seconds = make_passage(folder)
    said = transcripts()
    reference = " ".join(" ".join(said.get(name, [])) for name in RECORDINGS)
    return Recording("passage", path, seconds, "en-US", reference)


def minute_dictation(folder):
    sentences = dictations.dictations()[0]
    path = os.path.join(folder, "dictation.wav")
    dictations.speak("slt", sentences, folder, path)
    return Recording("dictation", path, length(path), "en-US", " ".join(sentences))


def language_dictations():
    """{language: sentences} from bench/language_dictations.txt."""
    found, current = {}, None
    with open(LANGUAGE_DICTATIONS, encoding="utf-8") as listing:
        for line in listing:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line in MBROLA:
                current = found.setdefault(line, [])
            elif current is not None:
                current.append(line)
    return found


def spoken_dictation(language, sentences, folder, voice=None):
    """The sentences by the language's MBROLA voice (or `voice`), a pause
    after each, as bench/dictations.py speaks English."""
    voice, locale = voice or MBROLA[language][0], MBROLA[language][1]
    if not synthesis.has_voice(voice):
        raise NotAvailable(f"no MBROLA voice {voice} (scripts/test-voices.sh)")
    pieces = []
    for i, sentence in enumerate(sentences):
        raw, piece = os.path.join(folder, f"{voice}-raw.wav"), os.path.join(folder, f"{voice}-{i}.wav")
        synthesis.espeak(voice, sentence, raw, ["-s", "150"])
        subprocess.run(["sox", "-R", raw, "-r", "16000", "-c", "1", "-b", "16", piece, "norm", synthesis.LEVEL,
                        "pad", "0", str(dictations.PAUSES[i % len(dictations.PAUSES)])], check=True,
                       capture_output=True)
        pieces.append(piece)
    path = os.path.join(folder, f"{voice}-dictation.wav")
    subprocess.run(["sox", "-R", *pieces, path], check=True, capture_output=True)
    return Recording(f"{language} dictation", path, length(path), locale, " ".join(sentences))


def recordings(folder):
    """Every recording that can be made here, and the problems of those that
    cannot."""
    made, problems = [], []
    makers = [lambda: passage(folder), lambda: minute_dictation(folder)]
    makers += [lambda l=l, s=s: spoken_dictation(l, s, folder) for l, s in language_dictations().items()]
    for make in makers:
        try:
            made.append(make())
        except (NotAvailable, subprocess.CalledProcessError, OSError, IndexError) as problem:
            problems.append(str(problem))
    return made, problems


def model_for(model, recording):
    """The model file the tool decodes the recording's language with: the
    English one given, or the multilingual one beside it."""
    if recording.language == "en":
        return model
    return whispercli.multilingual(model)


def word_ends(cli, model, recording):
    """(word, end in seconds) of each spoken word: Whisper's own word times
    for the file (whispercli.word_ends), as the recording counts words."""
    found = whispercli.word_ends(cli, model_for(model, recording), recording.path, recording.language)
    return [(piece, end) for word, end in found for piece in recording.words(word)]


def matched(reference, hypothesis):
    """Indices of `reference` that a longest common subsequence with
    `hypothesis` pairs with an equal word."""
    n, m = len(reference), len(hypothesis)
    table = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(n - 1, -1, -1):
        for j in range(m - 1, -1, -1):
            table[i][j] = (table[i + 1][j + 1] + 1 if reference[i] == hypothesis[j]
                           else max(table[i + 1][j], table[i][j + 1]))
    found, i, j = set(), 0, 0
    while i < n and j < m:
        if reference[i] == hypothesis[j]:
            found.add(i)
            i, j = i + 1, j + 1
        elif table[i + 1][j] >= table[i][j + 1]:
            i += 1
        else:
            j += 1
    return found


def lags(aligned, partials, split=words):
    """Per aligned word, seconds from its end to the first partial (time
    since playback began, text) that holds it; None for a word no partial
    ever held."""
    reference = [w for w, _ in aligned]
    first_seen = {}
    for stamp, text in partials:
        for index in matched(reference, split(text)):
            first_seen.setdefault(index, stamp)
    return [first_seen[i] - end if i in first_seen else None
            for i, (_, end) in enumerate(aligned)]


def tool_run(tool, env, recording):
    """One dictation of the recording, played at ready: the partials stamped
    from the start of playback, the final text, and the share of a core the
    tool took from launch to exit."""
    child = Watched([tool, recording.locale], env=env, stdin=True)
    try:
        found = child.wait_line(is_event("ready"), READY_TIMEOUT)
        if not found:
            raise NotAvailable("no ready event; last output: " +
                               " ".join(l.text for l in child.stdout_lines()[-2:]))
        played = child.now()
        player = subprocess.Popen(["paplay", "--device=rig_speaker", recording.path], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if player.wait(recording.seconds + 10) != 0:
            raise NotAvailable("paplay failed: " + player.stderr.read().decode(errors="replace"))
        time.sleep(TAIL)
        stopped = child.write("stop\n")
        final = child.wait_line(lambda l: l.seconds >= stopped and is_event("final")(l),
                                FINAL_TIMEOUT)
        partials = [(l.seconds - played, event(l).get("text", ""))
                    for l in child.stdout_lines() if is_event("partial")(l)]
        text = event(final[1]).get("text", "") if final else None
    finally:
        child.close_stdin()
        finished = child.wait(EXIT_TIMEOUT)
    return partials, text, finished.cpu / finished.wall if finished.wall > 0 else 0.0


def rewrites(partials, split=words):
    """How many partials change or drop a word that the one before showed."""
    shown = [split(text) for _, text in partials]
    return sum(1 for before, after in zip(shown, shown[1:]) if after[:len(before)] != before)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def word_error_rate(recording, text):
    said = recording.words(recording.reference)
    return edit_distance(said, recording.words(text or "")) / len(said) if said else 0.0


@dataclass
class Runs:
    """Every run's figures on one recording."""
    first: list
    lags: list  # per run: each aligned word's lag, None where no partial held it
    counts: list  # per run: (rewriting partials, partials)
    finals: list  # per run: the final text
    cpu: list  # per run: the share of a core, launch to exit

    @classmethod
    def empty(cls):
        return cls([], [], [], [], [])

    def add(self, recording, aligned, partials, final, cpu=None):
        if cpu is not None:
            self.cpu.append(cpu)
        if partials:
            self.first.append(partials[0][0] - aligned[0][1])
        self.lags.append(lags(aligned, partials, recording.words))
        self.counts.append((rewrites(partials, recording.words), len(partials)))
        self.finals.append(final)


def fill(recording, runs, how, from_file=None):
    """The rows of one recording's runs, `how` ("live" or "replayed") in
    their labels; the final's WER beside --file's when `from_file` is given."""
    first_target, *word_target = TARGETS["en" if recording.language == "en" else "other"]
    name = recording.name
    first_row = Row(f"First partial lag, {how}, {name}", target=f"<= {ms(first_target)} after 1st word")
    word_row = Row(f"Word lag, {how}, {name} (median / p90)",
                   target=f"<= {ms(word_target[0])} / {ms(word_target[1])}")
    rewrite_row = Row(f"Partials rewriting a shown word, {how}, {name}",
                      target=f"<= {REWRITE_TARGET * 100:.0f} %")
    if runs.first:
        first_row.ours = ms(median(runs.first))
        first_row.met = verdict(median(runs.first) <= first_target)
        first_row.notes.append("runs: " + ", ".join(ms(v) for v in runs.first))
    every = [v for run in runs.lags for v in run]
    held = [v for v in every if v is not None]
    if held:
        middle, high = median(held), percentile(held, 0.9)
        word_row.ours = f"{ms(middle)} / {ms(high)}"
        word_row.met = verdict(middle <= word_target[0] and high <= word_target[1])
        medians = [median([v for v in run if v is not None]) for run in runs.lags]
        word_row.notes.append(f"{len(held)} of {len(every)} aligned words held by a partial over "
                              f"{len(runs.lags)} runs; per-run medians: " +
                              ", ".join(ms(v) for v in medians if v is not None))
    changed = sum(c for c, _ in runs.counts)
    between = sum(n - 1 for _, n in runs.counts if n > 1)
    if runs.counts:
        share = changed / between if between else 0.0
        rewrite_row.ours = f"{share * 100:.1f} %"
        rewrite_row.met = verdict(share <= REWRITE_TARGET)
        rewrite_row.notes.append("runs (rewriting / partials): " +
                                 ", ".join(f"{c} / {n}" for c, n in runs.counts))
    found = [first_row, word_row, rewrite_row]
    if runs.cpu:
        cpu_row = Row(f"CPU while dictating, {how}, {name} (launch to exit)")
        cpu_row.ours = f"{median(runs.cpu) * 100:.0f} % of a core"
        cpu_row.notes.append("runs: " + ", ".join(f"{c * 100:.0f} %" for c in runs.cpu))
        found.append(cpu_row)
    if from_file is not None and runs.finals:
        rates = [word_error_rate(recording, text) for text in runs.finals]
        ours, theirs = median(rates), word_error_rate(recording, from_file)
        final_row = Row(f"Final WER, {how}, {name}: live / --file",
                        target=f"live <= {FINAL_FACTOR} x --file")
        final_row.ours = f"{ours * 100:.1f} % / {theirs * 100:.1f} %"
        # A word more than --file on a short recording is within reach of
        # any change; the factor holds beyond it.
        allowed = max(theirs * FINAL_FACTOR, theirs + 1 / len(recording.words(recording.reference)))
        final_row.met = verdict(ours <= allowed + 1e-9)
        final_row.notes.append("runs: " + ", ".join(f"{r * 100:.1f} %" for r in rates))
        found.append(final_row)
    return found


def file_text(tool, recording):
    return file_run(tool, recording.path, locale=recording.locale)[1]


def rows(tool, cli, model, runs, rig_env, rig_problem, folder):
    made, problems = recordings(folder)
    found = [Row("Latency recordings", f"n/a ({problem})") for problem in problems]
    if not rig_env:
        return found + [Row("Live latency", f"n/a ({rig_problem or 'no virtual microphone'})")]
    env = rig_environment(rig_env)
    for recording in made:
        try:
            aligned = word_ends(cli, model, recording)
            from_file = file_text(tool, recording)
            measured = Runs.empty()
            for i in range(runs):
                partials, final, cpu = tool_run(tool, env, recording)
                measured.add(recording, aligned, partials, final, cpu)
                held = [v for v in measured.lags[-1] if v is not None]
                log(f"latency, {recording.name}, run {i + 1}/{runs}: first partial "
                    f"{ms(measured.first[-1]) if partials else 'none'} after the first word, word lag "
                    f"median {ms(median(held)) if held else 'n/a'}, {measured.counts[-1][0]} of "
                    f"{len(partials)} partials rewrite a shown word")
            found += fill(recording, measured, "live", from_file)
            if recording.name == "passage":
                starts = [(recording.words(f or "") or [None])[0] for f in measured.finals]
                start_row = Row("Live final starts as --file, passage", target="same first word")
                said = recording.words(from_file or "")
                start_row.ours = ", ".join(s or "(none)" for s in starts) or "n/a"
                start_row.theirs = f"--file: {said[0] if said else None}"
                start_row.met = verdict(bool(starts) and all(s == (said[0] if said else None) for s in starts))
                found.append(start_row)
        except NotAvailable as why:
            found.append(Row(f"Live latency, {recording.name}", f"n/a ({why})"))
    return found
