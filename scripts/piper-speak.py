#!/usr/bin/env python3
"""Speaks text with a Piper voice into 16-bit mono WAV at the voice's rate,
the same bytes on every run, for the tests' English speech:

    piper-speak.py VOICE.onnx OUT.wav TEXT
    piper-speak.py VOICE.onnx --list LIST

LIST has a line for each file, OUT.wav and its text separated by a tab, all
spoken by one run of Python and Piper. Each file is written beside its name
and renamed into place, so a reader never sees half of one. Runs in the venv
that scripts/test-voices.sh makes (piper-tts and onnxruntime pinned there).

Piper's network draws noise for the phoneme lengths and the waveform.
onnxruntime seeds each noise operator from its global seed when the
session is made, and the operator's draws go on from there: so every text
gets a session of its own, made after the seed is set, and comes out the
same whatever was spoken before it. The operators run on one thread, so
that the samples do not follow the machine's cores (a sum split over
threads is added in another order), and without graph rewrites: a session
is made in half the time and speaks no slower.
"""

import argparse
import json
import os
import sys
import wave

# numpy's BLAS starts a thread a core when it loads, which only spins here.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import onnxruntime  # noqa: E402
from piper import PiperConfig, PiperVoice  # noqa: E402

SEED = 20240611


class Voice:
    def __init__(self, model):
        self.model = model
        with open(model + ".json", encoding="utf-8") as config:
            self.config = PiperConfig.from_dict(json.load(config))

    def session(self):
        onnxruntime.set_seed(SEED)
        options = onnxruntime.SessionOptions()
        options.intra_op_num_threads = 1
        options.inter_op_num_threads = 1
        options.execution_mode = onnxruntime.ExecutionMode.ORT_SEQUENTIAL
        options.graph_optimization_level = onnxruntime.GraphOptimizationLevel.ORT_DISABLE_ALL
        session = onnxruntime.InferenceSession(self.model, sess_options=options,
                                               providers=["CPUExecutionProvider"])
        return PiperVoice(session=session, config=self.config)


def speak(voice, text, out):
    piper = voice.session()
    part = out + ".part"
    with wave.open(part, "wb") as wav:
        wav.setframerate(voice.config.sample_rate)
        wav.setsampwidth(2)
        wav.setnchannels(1)
        # Piper speaks a text a sentence at a time; the sentences follow each
        # other with no pause of Piper's own, as a text of one sentence does.
        chunks = 0
        for chunk in piper.synthesize(text):
            wav.writeframes(chunk.audio_int16_bytes)
            chunks += 1
    if chunks == 0:
        os.unlink(part)
        raise SystemExit(f"piper-speak: no speech for {text!r}")
    os.replace(part, out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("voice", help="the voice's .onnx, its .onnx.json beside it")
    parser.add_argument("out", nargs="?", help="the WAV to write")
    parser.add_argument("text", nargs="?", help="what to say")
    parser.add_argument("--list", help="lines of OUT.wav, a tab and the text")
    args = parser.parse_args()
    if args.list is not None:
        if args.out is not None:
            parser.error("--list takes no OUT or TEXT")
        jobs = []
        with open(args.list, encoding="utf-8") as listing:
            for number, line in enumerate(listing, 1):
                line = line.rstrip("\n")
                if not line:
                    continue
                out, tab, text = line.partition("\t")
                if not tab or not out or not text:
                    raise SystemExit(f"piper-speak: {args.list}:{number}: not OUT.wav, a tab and the text")
                jobs.append((out, text))
    elif args.out is not None and args.text is not None:
        jobs = [(args.out, args.text)]
    else:
        parser.error("give OUT.wav and TEXT, or --list LIST")
    for path in (args.voice, args.voice + ".json"):
        if not os.path.isfile(path):
            raise SystemExit(f"piper-speak: no voice file {path} (scripts/test-voices.sh fetches the voices)")
    voice = Voice(args.voice)
    for out, text in jobs:
        speak(voice, text, out)


if __name__ == "__main__":
    sys.exit(main())
