#!/usr/bin/env python3
"""transformers' own Parakeet TDT on audio files: the reference that the
tool's Parakeet engine is timed and scored beside (bench/parakeet.py).

usage: transformers_parakeet.py --model DIR [--threads N] [--chunk SECONDS] FILE...

Run with a Python that has torch and transformers (a developer's venv, never
set-up's or CI's). DIR holds the publisher's files of
nvidia/parakeet-tdt-0.6b-v3 as set-up keeps them
(BUILD/models/.hub/nvidia/parakeet-tdt-0.6b-v3/<revision>/). Each FILE is a
16 kHz mono WAV.

Prints one JSON object a line on stdout: first {"t": "loaded", ...} with
the seconds the imports and the model's load took (its first decoding, of
a second of the first file, included), then one
{"t": "file", ...} per file with its text and the seconds of its features,
encoder and decoding (the model loaded: what the tool's decoding time is
compared with), then {"t": "done", ...} with the seconds since the process
started and its CPU seconds, which for a one-file run is the whole
process but its exit.

The model is the publisher's float32 one, in eval mode, with no gradients.
The search is model.generate's greedy TDT search: the tool's is a beam of
four when the host gives it words, so the two texts can differ by a close
call. --chunk cuts a file longer than SECONDS at its quietest tenth of a
second in the last fifth of each piece and decodes the pieces one after
the other: the encoder's attention covers the whole input, and its memory
grows with the square of its length.
"""

import time

STARTED = time.perf_counter()

import argparse  # noqa: E402
import json  # noqa: E402
import os  # noqa: E402
import resource  # noqa: E402
import sys  # noqa: E402
import warnings  # noqa: E402

# The publisher's generation_config.json at the pinned revision (sha256
# b141de6e...d209d0, 289 bytes), which set-up does not fetch: the search
# starts from the blank, and the joint's last five outputs, the durations'
# logits, are never taken for a token.
GENERATION = {"decoder_start_token_id": 8192, "eos_token_id": 3, "pad_token_id": 2,
              "suppress_tokens": [8193, 8194, 8195, 8196, 8197]}


def process_seconds():
    """Seconds since the kernel started this process, which is before the
    interpreter's own start-up (/proc/self/stat's start time)."""
    try:
        with open("/proc/self/stat", encoding="ascii") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        with open("/proc/uptime", encoding="ascii") as uptime:
            now = float(uptime.read().split()[0])
        return now - int(fields[19]) / os.sysconf("SC_CLK_TCK")
    except (OSError, ValueError, IndexError):
        return time.perf_counter() - STARTED


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def say(record):
    print(json.dumps(record, ensure_ascii=False), flush=True)


def read_audio(path):
    import numpy as np
    import soundfile

    samples, rate = soundfile.read(path, dtype="float32", always_2d=True)
    if rate != 16000 or samples.shape[1] != 1:
        raise ValueError(f"{path}: {rate} Hz, {samples.shape[1]} channels; 16 kHz mono wanted")
    return np.ascontiguousarray(samples[:, 0])


def pieces(samples, chunk_seconds, rate=16000):
    """The file cut into pieces of at most `chunk_seconds`, each cut at the
    quietest 100 ms in the last fifth of its piece."""
    import numpy as np

    if not chunk_seconds or len(samples) <= chunk_seconds * rate:
        return [samples]
    step, longest = rate // 10, int(chunk_seconds * rate)
    found, start = [], 0
    while len(samples) - start > longest:
        low = start + longest * 4 // 5
        energies = [float(np.square(samples[at:at + step]).sum()) for at in range(low, start + longest - step + 1, step)]
        cut = low + step * int(np.argmin(energies)) + step // 2
        found.append(samples[start:cut])
        start = cut
    return found + [samples[start:]]


class Timer:
    """Wall time inside the encoder's forward calls: model.generate runs the
    encoder itself, so the hooks tell its part from the search's."""

    def __init__(self, module):
        self.seconds = 0.0
        self._begun = None
        module.register_forward_pre_hook(self._begin)
        module.register_forward_hook(self._end)

    def _begin(self, *_):
        self._begun = time.perf_counter()

    def _end(self, *_):
        self.seconds += time.perf_counter() - self._begun


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--model", required=True, help="the publisher's files of parakeet-tdt-0.6b-v3")
    parser.add_argument("--threads", type=int, default=2, help="torch's intra-op threads")
    parser.add_argument("--chunk", type=float, default=0.0, help="decode in pieces of at most this many seconds")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    began = time.perf_counter()
    import torch
    from transformers import AutoProcessor, GenerationConfig, ParakeetForTDT
    from transformers.utils import logging

    logging.set_verbosity_error()
    logging.disable_progress_bar()
    warnings.filterwarnings("ignore", message=".*max_length.*")
    torch.set_num_threads(args.threads)
    torch.set_num_interop_threads(1)
    imported = time.perf_counter()
    model = ParakeetForTDT.from_pretrained(args.model, dtype=torch.float32).eval()
    processor = AutoProcessor.from_pretrained(args.model)
    settings = GenerationConfig(**GENERATION, do_sample=False, num_beams=1)
    encoder = Timer(model.encoder)
    read = time.perf_counter()
    # The first decoding pages the weights in and lets torch pick its
    # kernels: seconds that belong to the load, not to the first file.
    with torch.inference_mode():
        model.generate(**processor(read_audio(args.files[0])[:16000], sampling_rate=16000, return_tensors="pt"),
                       generation_config=settings)
    loaded = time.perf_counter()
    say({"t": "loaded", "import": round(imported - began, 4), "load": round(loaded - imported, 4),
         "warm_up": round(loaded - read, 4),
         "since_start": round(process_seconds(), 4), "threads": torch.get_num_threads(),
         "torch": torch.__version__, "transformers": __import__("transformers").__version__})

    for path in args.files:
        samples = read_audio(path)
        texts, features = [], 0.0
        encoder.seconds = 0.0
        start = time.perf_counter()
        generating = 0.0
        for piece in pieces(samples, args.chunk):
            at = time.perf_counter()
            inputs = processor(piece, sampling_rate=16000, return_tensors="pt")
            features += time.perf_counter() - at
            at = time.perf_counter()
            with torch.inference_mode():
                generated = model.generate(**inputs, generation_config=settings)
            generating += time.perf_counter() - at
            texts.append(processor.batch_decode(generated.sequences, skip_special_tokens=True)[0].strip())
        total = time.perf_counter() - start
        say({"t": "file", "file": path, "text": " ".join(t for t in texts if t),
             "seconds": round(len(samples) / 16000, 3), "pieces": len(texts),
             "features": round(features, 4), "encoder": round(encoder.seconds, 4),
             "search": round(generating - encoder.seconds, 4), "decoding": round(total, 4)})

    say({"t": "done", "process": round(process_seconds(), 4), "cpu": round(cpu_seconds(), 3),
         "max_rss_kib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss})


if __name__ == "__main__":
    try:
        main()
    except (OSError, ValueError) as why:
        print(f"transformers_parakeet.py: {why}", file=sys.stderr)
        sys.exit(1)
