"""The choice of model: for each model file, librivox-5's word error rate,
--file wall time and peak memory, the model's load time, and the replayed
live text's first partial and word lag.

The tool's model root is fixed when it is built, so the bench builds it once
more reading BUILD/bench/model-root (bench/CMakeLists.txt), and each model
is laid out there in turn: a link named as the English model the tool looks
for, and the voice activity model beside it. partials_replay takes the same
root. The word times the lags are measured against are the build's own
model's (whisper-cli -dtw), the same for every model."""

import os

import latency
import replay
import whispercli
from children import NotAvailable
from filemode import recordings, tool_run
from table import log, median, mib, ms, seconds
from wer import word_error_rate

COLUMNS = ("model", "file", "WER librivox-5", "--file wall", "load", "peak RSS",
           "first partial", "word lag med / p90", "rewriting")


def lay_out(root, model, voice, english):
    """Makes `root` hold `model` under the English model's name (`english`,
    the build's) and the voice activity model."""
    os.makedirs(root, exist_ok=True)
    for name, target in ((english, model), ("silero-vad.bin", voice)):
        link = os.path.join(root, name)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(os.path.abspath(target), link)


def file_figures(tool, runs, refs):
    """(WER, median wall of the five recordings, peak RSS in KiB)."""
    walls, peak, texts = [], 0, {}
    for _ in range(runs):
        wall = 0.0
        for path in recordings():
            finished, text = tool_run(tool, path)
            wall += finished.wall
            peak = max(peak, finished.max_rss_kib)
            texts.setdefault(os.path.basename(path)[:-len(".wav")], text)
        walls.append(wall)
    rate = word_error_rate([(refs[u], texts[u]) for u in sorted(texts)])
    return rate, median(walls), peak


def replay_figures(replay_bench, root, path, aligned):
    first, words, rewriting = replay.measured(replay_bench, root, path, aligned)
    return first.ours, words.ours, rewriting.ours


def one_model(name, paths, runs, refs, passage, aligned):
    """The table's cells for one model."""
    model = os.path.join(paths["models"], name + ".bin")
    if not os.path.isfile(model):
        return [name, "missing"] + [""] * (len(COLUMNS) - 2)
    lay_out(paths["root"], model, os.path.join(paths["models"], "silero-vad.bin"),
            os.path.basename(paths["default"]))
    cells = [name, mib(os.path.getsize(model) / 1024)]
    try:
        rate, wall, peak = file_figures(paths["tool"], runs, refs)
        load, _ = whispercli.timings(paths["cli"], model, recordings()[0])
        cells += [f"{rate * 100:.1f} %", seconds(wall), ms(load), mib(peak)]
        cells += replay_figures(paths["replay"], paths["root"], passage, aligned)
    except NotAvailable as why:
        cells.append(f"n/a ({why})")
    return cells + [""] * (len(COLUMNS) - len(cells))


def table(names, paths, runs, refs, folder):
    """Rows of cells, one per model; `paths` names tool, replay, cli,
    models (the folder of model files), root (the bench tool's model root)
    and default (the build's model, for the word times)."""
    if not os.access(paths["tool"], os.X_OK):
        return [["all", f"n/a (no {paths['tool']}: cmake --build BUILD --target "
                        "zentrova-dictate-bench-root)"]]
    passage, _ = latency.make_passage(folder)
    aligned = whispercli.word_ends(paths["cli"], paths["default"], passage)
    found = []
    for name in names:
        log(f"model {name}")
        found.append(one_model(name, paths, runs, refs, passage, aligned))
    return found


def print_models(cells, runs):
    lines = [COLUMNS] + [tuple(c) + ("",) * (len(COLUMNS) - len(c)) for c in cells]
    widths = [max(len(line[i]) for line in lines) for i in range(len(COLUMNS))]
    print()
    print(f"Models: --file on librivox-5 on Whisper (the root holds no Parakeet model; {runs} round(s), "
          "wall summed over the five), "
          "load as whisper-cli times it, live text replayed at the decoder's pace")
    for i, line in enumerate(lines):
        print(" | ".join(c.ljust(w) for c, w in zip(line, widths)).rstrip())
        if i == 0:
            print("-+-".join("-" * w for w in widths))
