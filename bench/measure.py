#!/usr/bin/env python3
"""Measures zentrova-dictate against whisper-cli (whisper.cpp's own program,
same model, same number of threads) and prints one comparison table, with
the PocketSphinx figures it replaces beside it, then the model comparison.
bench/run.sh starts the virtual microphone and calls this.

Every figure is the median of several runs, and each comparison is measured
in the same invocation with the programs interleaved run by run, so that
drift in the machine's load falls on all of them. Each section reports
"n/a" with its reason instead of failing: one missing piece must not hide
the others. Standard library only.
"""

import sys

sys.dont_write_bytecode = True  # keep the source folder clean

import argparse  # noqa: E402
import os  # noqa: E402
import tempfile  # noqa: E402

import dictations  # noqa: E402
import filemode  # noqa: E402
import idle  # noqa: E402
import languages  # noqa: E402
import latency  # noqa: E402
import levelmeter  # noqa: E402
import live  # noqa: E402
import longfile  # noqa: E402
import models  # noqa: E402
import newcomer  # noqa: E402
import noise  # noqa: E402
import parakeet  # noqa: E402
import replay  # noqa: E402
import sentences  # noqa: E402
import vocabulary  # noqa: E402
import written_form  # noqa: E402
from table import log, print_table  # noqa: E402
from wer import LIBRIVOX, transcripts  # noqa: E402

SECTIONS = ("level,file,long,dictation,live,latency,idle,noise,sentences,languages,vocabulary,"
            "written,newcomer,parakeet,models")


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add = parser.add_argument
    add("--tool", required=True, help="the zentrova-dictate executable")
    add("--cli", default="", help="whisper-cli")
    add("--model", default="", help="the model file the tool reads")
    add("--model-root", default="", help="the model root the tool was built with")
    add("--level-bench", default="", help="the level_bench executable")
    add("--level-problem", default="", help="why there is no level_bench")
    add("--replay-bench", default="", help="the partials_replay executable")
    add("--rig-env", default="", help="the virtual microphone's env file")
    add("--rig-problem", default="", help="why there is no virtual microphone")
    add("--runs", type=int, default=5, help="runs per figure")
    add("--tail", type=float, default=0.5,
        help="seconds between the end of the live recording and stop")
    add("--sections", default=SECTIONS)
    add("--long-minutes", type=float, default=10, help="length of the long recording, minutes")
    add("--long-runs", type=int, default=1, help="runs per figure for the long recording")
    add("--models", default="", help="model names (files NAME.bin) for the model section")
    add("--model-runs", type=int, default=1, help="rounds of librivox-5 per model")
    add("--models-dir", default="", help="where the model files are")
    add("--bench-root-tool", default="", help="the tool built to read --bench-root")
    add("--bench-root", default="", help="the model root --bench-root-tool reads")
    add("--parakeet-model", default="", help="the Parakeet model's file name under --model-root")
    add("--transformers-python", default="", help="a Python with torch and transformers")
    add("--parakeet-cores", default="",
        help="the two cores of the parakeet section (default: the idlest unpinned)")
    add("--hub", default="", help="where set-up keeps the publisher's files (BUILD/models/.hub)")
    return parser.parse_args()


def file_engine(args):
    """The engine of the tool's file mode in English and the four other
    languages measured: Parakeet when its model is installed."""
    installed = args.parakeet_model and os.path.isfile(os.path.join(args.model_root, args.parakeet_model))
    return "Parakeet" if installed else "Whisper"


def tagged(rows, engine):
    for row in rows:
        row.engine = engine
    return rows


def file_rows(args, sections, refs):
    rows = []
    if "file" in sections:
        rows += filemode.rows(args.tool, args.cli, args.model, args.runs, refs)
    if "long" in sections:
        with tempfile.TemporaryDirectory(prefix="zentrova-bench-long-") as folder:
            rows += longfile.rows(args.tool, args.cli, args.model, args.long_runs, refs,
                                  args.long_minutes, folder)
    if "sentences" in sections:
        rows += sentences.rows(args.tool)
    if "languages" in sections:
        rows += languages.rows(args.tool, args.cli, args.model)
    return tagged(rows, f"file: {file_engine(args)}")


def live_rows(args, sections, refs):
    rows = []
    rig = (args.rig_env, args.rig_problem)
    both = f"file: {file_engine(args)}, live: Whisper"
    with tempfile.TemporaryDirectory(prefix="zentrova-bench-") as folder:
        if "dictation" in sections:
            rows += tagged(dictations.rows(args.tool, args.cli, args.model, *rig, folder), both)
        if "live" in sections:
            rows += live.rows(args.tool, args.runs, args.tail, *rig, refs, folder)
        if "latency" in sections:
            found = latency.rows(args.tool, args.cli, args.model, args.runs, *rig, folder)
            tagged([row for row in found if "--file" in row.label], both)
            rows += found
            rows += replay.rows(args.replay_bench, args.model_root, args.cli, args.model, folder)
        if "idle" in sections:
            rows += idle.rows(args.tool, args.runs, *rig, folder)
        if "noise" in sections:
            rows += noise.rows(args.tool, args.runs, *rig, folder)
    return rows


def model_table(args, refs):
    paths = {"tool": args.bench_root_tool, "replay": args.replay_bench, "cli": args.cli,
             "models": args.models_dir, "root": args.bench_root, "default": args.model}
    with tempfile.TemporaryDirectory(prefix="zentrova-bench-models-") as folder:
        return models.table(args.models.split(), paths, args.model_runs, refs, folder)


def parakeet_table(args):
    paths = {"tool": args.tool, "before": args.bench_root_tool, "cli": args.cli, "model": args.model,
             "model_root": args.model_root, "parakeet_model": args.parakeet_model, "root": args.bench_root,
             "python": args.transformers_python, "hub": args.hub, "cores": args.parakeet_cores}
    return parakeet.table(paths, args.runs, args.long_runs, args.long_minutes)


def main():
    args = arguments()
    loads = [os.getloadavg()[0]]
    sections = args.sections.split(",")
    have_transcripts = os.path.isfile(os.path.join(LIBRIVOX, "transcription"))
    refs = transcripts() if have_transcripts else {}
    if not os.access(args.tool, os.X_OK):
        args.rig_env, args.rig_problem = "", f"{args.tool} not built"

    rows = []
    if "level" in sections:
        log("level meter benchmark")
        rows += levelmeter.rows(args.level_bench, args.level_problem, args.runs)
    rows += file_rows(args, sections, refs)
    loads.append(os.getloadavg()[0])
    rows += live_rows(args, sections, refs)
    if "vocabulary" in sections:
        rows += tagged(vocabulary.rows(args.tool), f"file: {file_engine(args)}")
    if "written" in sections:
        rows += tagged(written_form.rows(args.tool), f"file: {file_engine(args)}")
    loads.append(os.getloadavg()[0])
    if "newcomer" in sections:
        rows += newcomer.rows()
    parakeet_loads = [os.getloadavg()[0]]
    lines = parakeet_table(args) if "parakeet" in sections else None
    parakeet_loads.append(os.getloadavg()[0])
    table = model_table(args, refs) if "models" in sections and args.models else None
    loads.append(os.getloadavg()[0])
    if rows or lines is None:
        print_table(rows, args.runs, loads)
    if lines is not None:
        parakeet.print_table(*lines, args.runs, args.long_runs, parakeet_loads)
    if table is not None:
        models.print_models(table, args.model_runs)


if __name__ == "__main__":
    main()
