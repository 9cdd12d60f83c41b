#!/usr/bin/env python3
"""Writes the Parakeet engine's reference files from transformers' own model.

usage: parakeet-reference.py [--src DIR] [--out DIR]

For developers only, in a venv with torch, transformers and soundfile: the
engine and its tests never run this. DIR (default /work/scratch/pk) holds the
publisher's files of nvidia/parakeet-tdt-0.6b-v3 at REVISION; their
model.safetensors is checked against its sha256 first. The output folder
(default tests/backends/parakeet/reference beside this script) gets, for
each clip, <clip>.json (counts, the greedy TDT steps, the first steps'
joint logits, the text), <clip>.features.f32 (the first 48 frames of the
normalised log-mel features), <clip>.encoder.f32 and <clip>.projected.f32
(rows 0..3 and the last valid row of the encoder's output and of its
projection into the joint), all float32 little-endian, row after row; and
tokenizer.json, the ids the publisher's tokenizer gives the project's
vocabulary words.

The German clip is spoken by espeak-ng and kept in the output folder, since
another espeak-ng speaks it differently: it is made only when missing.
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys

import numpy as np
import soundfile
import tokenizers
import torch
import transformers
from transformers import AutoProcessor, ParakeetForTDT

REPO = "nvidia/parakeet-tdt-0.6b-v3"
REVISION = "541d1f99c6b0c3cd0b11a95167540bb8edefd82b"
WEIGHTS_SHA256 = "3a2026366188c8c68598edbbff92f8d11590a08e0ae2e6775544e7b07d6a5e11"

POCKETSPHINX = "/usr/share/pocketsphinx/test/data"
GERMAN_TEXT = "Die Straße ist sehr groß."
# Slower than espeak-ng's 175 words a minute: at 150 the model hears "mehr" for "sehr".
GERMAN_SPEED = "130"
GERMAN_WAV = "de-espeak.wav"

# name -> (where the audio lies, its path there, container).
CLIPS = {
    "librivox-0880": ("pocketsphinx", "librivox/sense_and_sensibility_01_austen_64kb-0880.wav", "wav"),
    "goforward": ("pocketsphinx", "goforward.raw", "raw"),
    "de-espeak": ("reference", GERMAN_WAV, "wav"),
}

FEATURE_ROWS = 48
TRACE_STEPS = 3

# The project's vocabulary words (tests/unit/vocabulary_test.cpp and the
# sentences of tests/realstack/vocabulary), a few words whose accents the
# normaliser must keep, numbers and whole phrases.
WORDS = [
    "Tavrin", "Mordrey", "Oskel", "Zentrova", "Marlisk", "Tulvane", "Grenholt", "QRV",
    "ZLM", "Claude", "Opus", "Wendrel", "Sonnet", "Haiku", "Vercel", "Neon",
    "Zoho", "peptide", "proforma", "invoice", "quote", "partner", "TRC20", "USDT",
    "Größe", "Straße", "Übermorgen", "déjà", "français", "Noël", "2025", "3,5",
    "Grenholt paid the invoice in USDT over TRC20.",
    "Send the proforma invoice to Zoho before Friday.",
    "Das Wetter ist heute schön.",
]


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 24), b""):
            digest.update(block)
    return digest.hexdigest()


def tool_version(argv):
    try:
        return subprocess.run(argv, capture_output=True, text=True, check=True).stdout.strip().splitlines()[0]
    except (OSError, subprocess.CalledProcessError, IndexError):
        return None


def make_german(path):
    """espeak-ng speaks at 22.05 kHz; sox makes it 16 kHz mono s16."""
    spoken = subprocess.run(["espeak-ng", "-v", "de", "-s", GERMAN_SPEED, "--stdout", GERMAN_TEXT],
                            capture_output=True, check=True).stdout
    subprocess.run(["sox", "-t", "wav", "-", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
                    path], input=spoken, check=True)


def read_clip(out_dir, base, rel, container):
    path = os.path.join(POCKETSPHINX if base == "pocketsphinx" else out_dir, rel)
    if container == "raw":
        samples = np.fromfile(path, dtype="<i2")
    else:
        samples, rate = soundfile.read(path, dtype="int16")
        if rate != 16000 or samples.ndim != 1:
            sys.exit(f"{path}: {rate} Hz, {samples.ndim} channel(s); 16 kHz mono expected")
    return samples


def rows_of(tensor, last):
    rows = [0, 1, 2, 3, last]
    return tensor[rows].astype("<f4")


class Greedy:
    """TDT greedy search written out step by step from the model's decoder
    and joint, so each step's logits can be kept; checked against
    model.generate below."""

    def __init__(self, model):
        self.model = model
        cfg = model.config
        self.vocab, self.blank = cfg.vocab_size, cfg.blank_token_id
        self.durations = list(cfg.durations)

    def decoder_step(self, token, state):
        dec = self.model.decoder
        emb = dec.embedding(torch.tensor([[token]]))
        out, state = dec.lstm(emb, state)
        return dec.decoder_projector(out)[0, 0], state

    def run(self, projected, valid):
        dec_out, state = self.decoder_step(self.blank, None)
        frame, steps = 0, []
        while frame < valid:
            logits = self.model.joint(decoder_hidden_states=dec_out, encoder_hidden_states=projected[frame])
            token_logits, duration_logits = logits[: self.vocab], logits[self.vocab:]
            token = int(token_logits.argmax())
            duration_index = int(duration_logits.argmax())
            duration = self.durations[duration_index]
            if token == self.blank and duration == 0:
                duration = 1
            steps.append({"frame": frame, "token": token, "duration": duration,
                          "token_logit": float(token_logits[token]),
                          "blank_logit": float(token_logits[self.blank]),
                          "duration_index": duration_index,
                          "duration_logits": [float(v) for v in duration_logits]})
            if token != self.blank:
                dec_out, state = self.decoder_step(token, state)
            frame += duration
        return steps


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--src", default="/work/scratch/pk")
    parser.add_argument("--out", default=os.path.join(here, "..", "tests", "backends", "parakeet", "reference"))
    args = parser.parse_args()
    out_dir = os.path.normpath(args.out)
    os.makedirs(out_dir, exist_ok=True)

    weights = os.path.join(args.src, "model.safetensors")
    if sha256_of(weights) != WEIGHTS_SHA256:
        sys.exit(f"{weights}: not the publisher's weights at {REVISION}")
    torch.manual_seed(0)
    model = ParakeetForTDT.from_pretrained(args.src, dtype=torch.float32).eval()
    processor = AutoProcessor.from_pretrained(args.src)
    tokenizer = processor.tokenizer
    greedy = Greedy(model)

    german = os.path.join(out_dir, GERMAN_WAV)
    if not os.path.isfile(german):
        make_german(german)

    writer = {"script": "scripts/parakeet-reference.py", "model": f"{REPO}@{REVISION}",
              "weights_sha256": WEIGHTS_SHA256, "transformers": transformers.__version__,
              "torch": torch.__version__, "tokenizers": tokenizers.__version__, "numpy": np.__version__,
              "dtype": "float32"}

    for name, (base, rel, container) in CLIPS.items():
        samples = read_clip(out_dir, base, rel, container)
        audio = samples.astype(np.float32) / 32768.0
        inputs = processor(audio, sampling_rate=16000, return_tensors="pt")
        features = inputs["input_features"][0]
        feature_frames = int(inputs["attention_mask"].sum())
        with torch.no_grad():
            encoded = model.get_audio_features(input_features=inputs["input_features"],
                                               attention_mask=inputs["attention_mask"])
            encoder_frames = int(encoded.attention_mask.sum())
            hidden = encoded.last_hidden_state[0, :encoder_frames]
            projected = encoded.pooler_output[0, :encoder_frames]
            # The masked frame past the last full hop (and any padding) only
            # stands in for silence: the valid frames alone, with no mask,
            # give the same encoder output.
            alone = model.get_audio_features(input_features=inputs["input_features"][:, :feature_frames])
            unmasked_diff = float((alone.last_hidden_state[0] - hidden).abs().max())
            steps = greedy.run(projected, encoder_frames)
            generated = model.generate(**inputs, return_dict_in_generate=True)

        emitted = [s for s in steps if s["token"] != greedy.blank]
        tokens = [s["token"] for s in emitted]
        sequence = [t for t in generated.sequences[0, 1:].tolist()]
        if sequence != [s["token"] for s in steps]:
            sys.exit(f"{name}: the step-by-step search gives {[s['token'] for s in steps]}, "
                     f"generate gives {sequence}")
        text = processor.batch_decode(generated.sequences, skip_special_tokens=True)[0]
        if tokenizer.decode(tokens, skip_special_tokens=True) != text:
            sys.exit(f"{name}: the tokens decode to {tokenizer.decode(tokens)!r}, generate to {text!r}")

        features[:FEATURE_ROWS].numpy().astype("<f4").tofile(os.path.join(out_dir, f"{name}.features.f32"))
        rows_of(hidden.numpy(), encoder_frames - 1).tofile(os.path.join(out_dir, f"{name}.encoder.f32"))
        rows_of(projected.numpy(), encoder_frames - 1).tofile(os.path.join(out_dir, f"{name}.projected.f32"))

        record = {
            "audio": rel,
            "audio_base": POCKETSPHINX if base == "pocketsphinx" else "this folder",
            "audio_format": f"{container}, 16 kHz mono s16le; the model reads sample / 32768",
            "samples": int(len(samples)),
            "feature_frames": feature_frames,
            "feature_frames_computed": int(features.shape[0]),
            "encoder_frames": encoder_frames,
            "files": {
                "features": {"name": f"{name}.features.f32", "rows": min(FEATURE_ROWS, int(features.shape[0])),
                             "cols": int(features.shape[1]), "frames": f"0..{FEATURE_ROWS - 1}"},
                "encoder": {"name": f"{name}.encoder.f32", "rows": [0, 1, 2, 3, encoder_frames - 1],
                            "cols": int(hidden.shape[1]), "of": "encoder last_hidden_state"},
                "projected": {"name": f"{name}.projected.f32", "rows": [0, 1, 2, 3, encoder_frames - 1],
                              "cols": int(projected.shape[1]), "of": "encoder_projector output"},
            },
            "tokens": [{"id": s["token"], "piece": tokenizer.convert_ids_to_tokens(s["token"]),
                        "frame": s["frame"], "duration": s["duration"]} for s in emitted],
            "steps": [[s["frame"], s["token"], s["duration"]] for s in steps],
            "first_steps": [{k: s[k] for k in ("frame", "token", "token_logit", "blank_logit",
                                               "duration_index", "duration_logits")}
                            for s in steps[:TRACE_STEPS]],
            "text": text,
            "unmasked_valid_frames_max_abs_diff": unmasked_diff,
            "written_by": writer,
        }
        if name == "de-espeak":
            record["spoken"] = GERMAN_TEXT
            record["spoken_with"] = f"espeak-ng -v de -s {GERMAN_SPEED}, then sox to 16 kHz mono s16"
            record["spoken_by"] = tool_version(["espeak-ng", "--version"])
            record["resampled_by"] = tool_version(["sox", "--version"])
        with open(os.path.join(out_dir, f"{name}.json"), "w", encoding="utf-8") as f:
            json.dump(record, f, ensure_ascii=False, indent=1)
            f.write("\n")

    words = []
    for word in WORDS:
        alone = tokenizer.encode(word, add_special_tokens=False)
        spaced = tokenizer.encode(" " + word, add_special_tokens=False)
        in_sentence = tokenizer.encode("I said " + word, add_special_tokens=False)
        words.append({"text": word, "ids": alone, "pieces": tokenizer.convert_ids_to_tokens(alone),
                      "space_ids": spaced, "in_sentence": {"text": "I said " + word, "ids": in_sentence}})
    with open(os.path.join(out_dir, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump({"tokenizer": f"{REPO}@{REVISION} tokenizer.json", "written_by": writer,
                   "note": "ids: the text alone; space_ids: ' ' + text; in_sentence: the text after 'I said '",
                   "words": words}, f, ensure_ascii=False, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
