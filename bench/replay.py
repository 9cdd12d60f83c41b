"""Live text replayed: bench/latency.py's recordings through the live
recognition loop (partials_replay), each partial stamped with the audio time
at which it was produced. The loop runs at the decoder's own pace: the audio
that arrives while it decodes is handed over in one go, as the capture does,
so the lags carry the decoder's real compute time but none of the sound
server's or the pipe's. The rows are latency.py's, measured the same way
against the model's alignment heads' word times (whisper-cli -dtw on the same model).

    python3 bench/replay.py [BUILD_DIR [MODEL_ROOT]]
"""

import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source folder clean when run on its own

import latency  # noqa: E402
from children import NotAvailable  # noqa: E402
from table import Row  # noqa: E402

LABELS = ("First partial lag, replayed", "Word lag, replayed (median / p90)",
          "Partials rewriting a shown word, replayed")


def replay(tool, model_root, path, threads=None, locale="en-US"):
    """The partials as (audio seconds, text) and the final text. `threads`:
    the decoder's, or None for as many as the tool would take."""
    command = [tool, model_root, path, str(threads or 0), locale]
    ran = subprocess.run(command, capture_output=True, text=True, timeout=1200)
    if ran.returncode != 0:
        raise NotAvailable(f"partials_replay failed: {ran.stderr.strip()}")
    partials, final = [], ""
    for line in ran.stdout.splitlines():
        stamp, _, text = line.partition("\t")
        if stamp == "final":
            final = text
        else:
            partials.append((float(stamp), text))
    return partials, final


def measured(tool, model_root, path, aligned, recording=None):
    """latency.py's first three rows from one replay of `path`, whose words
    end as `aligned` says; labelled with the recording's name when given."""
    if not os.access(tool, os.X_OK):
        raise NotAvailable(f"no {tool}")
    recording = recording or latency.Recording("passage", path, 0.0, "en-US", "")
    partials, final = replay(tool, model_root, path, locale=recording.locale)
    runs = latency.Runs.empty()
    runs.add(recording, aligned, partials, final)
    found = latency.fill(recording, runs, "replayed")
    if partials:
        found[0].notes.append(f"first partial: {partials[0][1]!r}")
    found[2].notes.append(f"final: {len(recording.words(final))} words, {len(aligned)} aligned")
    return found


def rows(tool, model_root, cli, model, folder):
    made, problems = latency.recordings(folder)
    found = [Row("Replayed recordings", f"n/a ({problem})") for problem in problems]
    for recording in made:
        try:
            found += measured(tool, model_root, recording.path, latency.word_ends(cli, model, recording),
                              recording)
        except NotAvailable as why:
            found += [Row(f"{label}, {recording.name}", f"n/a ({why})") for label in LABELS]
    return found


if __name__ == "__main__":
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    root = sys.argv[2] if len(sys.argv) > 2 else os.path.join(build, "models")
    with tempfile.TemporaryDirectory() as scratch:
        for row in rows(os.path.join(build, "bench", "partials_replay"), root,
                        os.path.join(build, "whisper", "bin", "whisper-cli"),
                        os.path.join(root, "tiny.en-q8_0.bin"), scratch):
            print(f"{row.label}: {row.ours} (target {row.target}) {'; '.join(row.notes)}")
