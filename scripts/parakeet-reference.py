#!/usr/bin/env python3
"""Writes the Parakeet engine's reference files from transformers' own
model, or checks that a converted GGUF reproduces them.

usage: parakeet-reference.py [--src DIR] [--out DIR]
       parakeet-reference.py --check-gguf parakeet-f32.gguf [--out DIR]

For developers only: the engine and its tests never run this. Writing
needs a venv with torch and transformers. DIR (default /work/scratch/pk)
holds the publisher's files of nvidia/parakeet-tdt-0.6b-v3 at REVISION;
their model.safetensors is checked against its sha256 first. The output
folder (default tests/backends/parakeet/reference beside this script) gets,
for each clip, <clip>.json (counts, the greedy TDT steps, the first steps'
joint logits, the text), <clip>.features.f32 (the first 48 frames of the
normalised log-mel features), <clip>.encoder.f32 and <clip>.projected.f32
(rows 0..3 and the last valid row of the encoder's output and of its
projection into the joint), all float32 little-endian, row after row; and
tokenizer.json, the ids the publisher's tokenizer gives the project's
vocabulary words.

The German clip is spoken by espeak-ng and kept in the output folder, since
another espeak-ng speaks it differently: it is made only when missing.

--check-gguf runs the whole network once more in plain numpy (float64) from
the f32 file that scripts/convert-parakeet.py makes, with nothing of
transformers, and compares features, encoder rows, projections and every
greedy step with the reference files: a second reading of the model, in
the order an engine computes it, that the converted file is right for.
"""

import argparse
import json
import os
import struct
import subprocess
import sys
import wave

import numpy as np

# The converters' shared module lies beside this script.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from converter_common import sha256_of  # noqa: E402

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


def tool_version(argv):
    try:
        return subprocess.run(argv, capture_output=True, text=True, check=True).stdout.strip().splitlines()[0]
    except (OSError, subprocess.CalledProcessError, IndexError):
        return None


def make_german(path):
    """espeak-ng speaks at 22.05 kHz; sox makes it 16 kHz mono s16, without
    the dither it would add at random otherwise."""
    spoken = subprocess.run(["espeak-ng", "-v", "de", "-s", GERMAN_SPEED, "--stdout", GERMAN_TEXT],
                            capture_output=True, check=True).stdout
    subprocess.run(["sox", "-D", "-t", "wav", "-", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
                    path], input=spoken, check=True)


def read_clip(out_dir, base, rel, container):
    path = os.path.join(POCKETSPHINX if base == "pocketsphinx" else out_dir, rel)
    if container == "raw":
        return np.fromfile(path, dtype="<i2")
    with wave.open(path, "rb") as w:
        if (w.getframerate(), w.getnchannels(), w.getsampwidth()) != (16000, 1, 2):
            sys.exit(f"{path}: not 16 kHz mono 16-bit")
        return np.frombuffer(w.readframes(w.getnframes()), "<i2")


def rows_of(tensor, last):
    rows = [0, 1, 2, 3, last]
    return tensor[rows].astype("<f4")


class Greedy:
    """TDT greedy search written out step by step from the model's decoder
    and joint, so each step's logits can be kept; checked against
    model.generate below."""

    def __init__(self, torch, model):
        self.torch, self.model = torch, model
        cfg = model.config
        self.vocab, self.blank = cfg.vocab_size, cfg.blank_token_id
        self.durations = list(cfg.durations)

    def decoder_step(self, token, state):
        dec = self.model.decoder
        emb = dec.embedding(self.torch.tensor([[token]]))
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


def write_references(src, out_dir):
    import tokenizers
    import torch
    import transformers
    from transformers import AutoProcessor, ParakeetForTDT

    os.makedirs(out_dir, exist_ok=True)
    weights = os.path.join(src, "model.safetensors")
    if sha256_of(weights) != WEIGHTS_SHA256:
        sys.exit(f"{weights}: not the publisher's weights at {REVISION}")
    torch.manual_seed(0)
    model = ParakeetForTDT.from_pretrained(src, dtype=torch.float32).eval()
    processor = AutoProcessor.from_pretrained(src)
    tokenizer = processor.tokenizer
    greedy = Greedy(torch, model)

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
            record["spoken_with"] = f"espeak-ng -v de -s {GERMAN_SPEED}, then sox -D to 16 kHz mono s16"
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


# --- the numpy reading of the converted file -------------------------------

def read_gguf_f32(path):
    """KVs and float32 tensors of a GGUF file (the f32 form only)."""
    blob = np.memmap(path, np.uint8, mode="r")
    pos = 0

    def unpack(fmt):
        nonlocal pos
        values = struct.unpack_from(fmt, blob, pos)
        pos += struct.calcsize(fmt)
        return values

    def string():
        nonlocal pos
        (n,) = unpack("<Q")
        pos += n
        return bytes(blob[pos - n:pos]).decode("utf-8")

    def value(vtype):
        scalar = {4: "<I", 5: "<i", 6: "<f", 7: "<?"}
        if vtype in scalar:
            return unpack(scalar[vtype])[0]
        if vtype == 8:
            return string()
        elem, n = unpack("<iQ")
        return [value(elem) for _ in range(n)]

    if bytes(blob[:4]) != b"GGUF":
        sys.exit(f"{path}: not a GGUF file")
    pos = 4
    _, n_tensors, n_kv = unpack("<IQQ")
    kv = {}
    for _ in range(n_kv):
        key = string()
        kv[key] = value(unpack("<i")[0])
    infos = []
    for _ in range(n_tensors):
        name = string()
        (n_dims,) = unpack("<I")
        dims = unpack(f"<{n_dims}q")
        ggml_type, offset = unpack("<iQ")
        if ggml_type != 0:
            sys.exit(f"{path}: '{name}' is not f32; the check reads the f32 form")
        infos.append((name, tuple(reversed(dims)), offset))
    start = pos + (-pos) % kv.get("general.alignment", 32)
    mapped = {name: np.frombuffer(blob, "<f4", int(np.prod(shape)), start + offset).reshape(shape)
              for name, shape, offset in infos}

    class Float64(dict):
        """Each tensor widened when it is used, not all 5 GB of them at once."""

        def __missing__(self, name):
            return mapped[name].astype(np.float64)

    return kv, Float64()


def slaney_mel(hz):
    hz = np.asarray(hz, np.float64)
    return np.where(hz >= 1000, 15 + np.log(np.maximum(hz, 1e-10) / 1000) * 27 / np.log(6.4), 3 * hz / 200)


def slaney_hz(mel):
    return np.where(mel >= 15, 1000 * np.exp((mel - 15) * np.log(6.4) / 27), 200 * mel / 3)


def mel_filters(kv):
    """Triangles evenly spaced on Slaney's mel scale from 0 Hz to Nyquist,
    each scaled to unit area (2 / its width in Hz)."""
    bins = np.linspace(0, kv["parakeet.sample_rate"] / 2, kv["parakeet.n_fft"] // 2 + 1)
    edges = slaney_hz(np.linspace(0, slaney_mel(kv["parakeet.sample_rate"] / 2), kv["parakeet.mel_bins"] + 2))
    lo, mid, hi = edges[:-2, None], edges[1:-1, None], edges[2:, None]
    rise, fall = (bins - lo) / (mid - lo), (hi - bins) / (hi - mid)
    return np.maximum(0, np.minimum(rise, fall)) * (2 / (hi - lo))


def log_mel(kv, samples):
    """(features [frames, mels], valid frames): pre-emphasis, a centred STFT
    over zero padding, a symmetric Hann of `window` samples centred in
    n_fft, power, mel, log with a 2^-24 guard, then each mel normalised by
    the mean and the (n-1) standard deviation of the valid frames, +1e-5 on
    the deviation; frames past the valid ones are zero."""
    n_fft, hop, window = kv["parakeet.n_fft"], kv["parakeet.hop"], kv["parakeet.window"]
    x = samples.astype(np.float64) / 32768
    x = np.concatenate([x[:1], x[1:] - kv["parakeet.preemphasis"] * x[:-1]])
    x = np.pad(x, (n_fft // 2, n_fft // 2))
    frames = 1 + len(samples) // hop
    taper = np.zeros(n_fft)
    left = (n_fft - window) // 2
    taper[left:left + window] = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(window) / (window - 1))
    power = np.abs(np.fft.rfft(np.stack([x[i * hop:i * hop + n_fft] for i in range(frames)]) * taper)) ** 2
    features = np.log(power @ mel_filters(kv).T + 2.0 ** -24)
    valid = len(samples) // hop
    mean = features[:valid].mean(0)
    std = np.sqrt(((features[:valid] - mean) ** 2).sum(0) / (valid - 1))
    features = (features - mean) / (std + 1e-5)
    features[valid:] = 0
    return features, valid


def sigmoid(x):
    return 1 / (1 + np.exp(-x))


def layer_norm(x, t, name):
    mean = x.mean(-1, keepdims=True)
    var = ((x - mean) ** 2).mean(-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * t[name + ".weight"] + t[name + ".bias"]


def conv3x3_stride2(x, w, b, depthwise):
    """x [C, T, F]; padding 1 on both axes."""
    out_t, out_f = (x.shape[1] - 1) // 2 + 1, (x.shape[2] - 1) // 2 + 1
    padded = np.pad(x, ((0, 0), (1, 1), (1, 1)))
    out = np.zeros((w.shape[0], out_t, out_f))
    for i in range(3):
        for j in range(3):
            patch = padded[:, i:i + 2 * out_t:2, j:j + 2 * out_f:2]
            out += w[:, 0, i, j, None, None] * (patch if depthwise else patch[0])
    return out + b[:, None, None]


def encode(kv, t, features):
    """The encoder on the valid frames alone (which is what the masked
    padded run gives for them), then its projection into the joint."""
    p = "encoder.subsampling.layers."
    x = np.maximum(conv3x3_stride2(features[None], t[p + "0.weight"], t[p + "0.bias"], False), 0)
    for i in range(1, kv["parakeet.subsampling_factor"].bit_length() - 1):
        x = conv3x3_stride2(x, t[f"{p}{3 * i - 1}.weight"], t[f"{p}{3 * i - 1}.bias"], True)
        x = np.einsum("oc,ctf->otf", t[f"{p}{3 * i}.weight"][:, :, 0, 0], x) + t[f"{p}{3 * i}.bias"][:, None, None]
        x = np.maximum(x, 0)
    channels, frames, freqs = x.shape
    # Flattened channel-major: element c * freqs + f.
    x = x.transpose(1, 0, 2).reshape(frames, channels * freqs)
    x = x @ t["encoder.subsampling.linear.weight"].T + t["encoder.subsampling.linear.bias"]

    hidden, heads = kv["parakeet.hidden_size"], kv["parakeet.heads"]
    dh, kernel = hidden // heads, kv["parakeet.conv_kernel"]
    # Relative positions T-1 down to -(T-1), sin and cos interleaved.
    angle = np.arange(frames - 1, -frames, -1)[:, None] / 10000 ** (np.arange(0, hidden, 2) / hidden)
    positions = np.stack([np.sin(angle), np.cos(angle)], -1).reshape(2 * frames - 1, hidden)
    rows, cols = np.arange(frames)[:, None], np.arange(frames)[None]
    for n in range(kv["parakeet.layers"]):
        q = f"encoder.layers.{n}."

        def feed_forward(y, which):
            y = y @ t[f"{q}{which}.linear1.weight"].T
            return (y * sigmoid(y)) @ t[f"{q}{which}.linear2.weight"].T

        x = x + 0.5 * feed_forward(layer_norm(x, t, q + "norm_feed_forward1"), "feed_forward1")
        y = layer_norm(x, t, q + "norm_self_att")
        a = q + "self_attn."
        split = lambda m: m.reshape(-1, heads, dh).transpose(1, 0, 2)
        query, key, val = (split(y @ t[a + f"{w}_proj.weight"].T) for w in ("q", "k", "v"))
        rel = split(positions @ t[a + "relative_k_proj.weight"].T)
        content = (query + t[a + "bias_u"][:, None]) @ key.transpose(0, 2, 1)
        by_position = (query + t[a + "bias_v"][:, None]) @ rel.transpose(0, 2, 1)
        # The relative shift: query i against key j reads position column
        # T-1-i+j, the one for distance i-j.
        scores = (content + by_position[:, rows, frames - 1 - rows + cols]) / np.sqrt(dh)
        scores = np.exp(scores - scores.max(-1, keepdims=True))
        scores /= scores.sum(-1, keepdims=True)
        x = x + (scores @ val).transpose(1, 0, 2).reshape(frames, hidden) @ t[a + "o_proj.weight"].T
        c = q + "conv."
        y = layer_norm(x, t, q + "norm_conv") @ t[c + "pointwise_conv1.weight"].T
        y = y[:, :hidden] * sigmoid(y[:, hidden:])  # GLU: the first half gated by the second
        padded = np.pad(y, ((kernel // 2, kernel // 2), (0, 0)))
        w = t[c + "depthwise_conv.weight"]
        y = sum(padded[k:k + frames] * w[:, k] for k in range(kernel)) + t[c + "depthwise_conv.bias"]
        x = x + (y * sigmoid(y)) @ t[c + "pointwise_conv2.weight"].T
        x = x + 0.5 * feed_forward(layer_norm(x, t, q + "norm_feed_forward2"), "feed_forward2")
        x = layer_norm(x, t, q + "norm_out")
    return x, x @ t["encoder_projector.weight"].T + t["encoder_projector.bias"]


def greedy_steps(kv, t, projected):
    """[frame, token, duration] per joint evaluation: the LSTM (gates i, f,
    g, o) starts from zeros on the blank's embedding, a token advances it,
    a blank leaves it; every step moves on by its duration, a blank by at
    least one frame."""
    d, layers = kv["parakeet.decoder_hidden"], kv["parakeet.decoder_layers"]
    vocab, blank, durations = kv["parakeet.vocab_size"], kv["parakeet.blank_id"], kv["parakeet.durations"]
    h, c = np.zeros((layers, d)), np.zeros((layers, d))

    def advance(token):
        inp = t["decoder.embedding.weight"][token]
        for l in range(layers):
            z = (t[f"decoder.lstm.weight_ih_l{l}"] @ inp + t[f"decoder.lstm.bias_ih_l{l}"]
                 + t[f"decoder.lstm.weight_hh_l{l}"] @ h[l] + t[f"decoder.lstm.bias_hh_l{l}"])
            i, f, g, o = sigmoid(z[:d]), sigmoid(z[d:2 * d]), np.tanh(z[2 * d:3 * d]), sigmoid(z[3 * d:])
            c[l] = f * c[l] + i * g
            h[l] = o * np.tanh(c[l])
            inp = h[l]
        return t["decoder.decoder_projector.weight"] @ inp + t["decoder.decoder_projector.bias"]

    decoder, frame, steps = advance(blank), 0, []
    while frame < len(projected):
        logits = t["joint.head.weight"] @ np.maximum(projected[frame] + decoder, 0) + t["joint.head.bias"]
        token = int(logits[:vocab].argmax())
        duration = durations[int(logits[vocab:].argmax())]
        if token == blank:
            duration = max(duration, 1)
        else:
            decoder = advance(token)
        steps.append([frame, token, duration])
        frame += duration
    return steps


def check_gguf(path, out_dir):
    kv, t = read_gguf_f32(path)
    ok = True
    for name, (base, rel, container) in CLIPS.items():
        with open(os.path.join(out_dir, f"{name}.json"), encoding="utf-8") as f:
            ref = json.load(f)
        load = lambda kind, cols: np.fromfile(os.path.join(out_dir, f"{name}.{kind}.f32"), "<f4").reshape(-1, cols)
        features, valid = log_mel(kv, read_clip(out_dir, base, rel, container))
        hidden, projected = encode(kv, t, features[:valid])
        rows = [0, 1, 2, 3, len(hidden) - 1]
        found = {
            "features": np.abs(features[:FEATURE_ROWS] - load("features", features.shape[1])).max(),
            "encoder": np.abs(hidden[rows] - load("encoder", hidden.shape[1])).max(),
            "projected": np.abs(projected[rows] - load("projected", projected.shape[1])).max(),
        }
        steps = greedy_steps(kv, t, projected)
        same = ((valid, len(hidden)) == (ref["feature_frames"], ref["encoder_frames"])
                and steps == ref["steps"] and found["features"] < 1e-3 and found["encoder"] < 1e-4
                and found["projected"] < 1e-4)
        ok &= same
        print(f"{name}: {'same' if same else 'DIFFERENT'}: frames {valid}/{len(hidden)}, "
              + ", ".join(f"{k} within {v:.1e}" for k, v in found.items())
              + f", {sum(1 for s in steps if s[1] != kv['parakeet.blank_id'])} tokens in {len(steps)} steps"
              + ("" if steps == ref["steps"] else " (not the reference's)"))
    return ok


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--src", default="/work/scratch/pk")
    parser.add_argument("--out", default=os.path.join(here, "..", "tests", "backends", "parakeet", "reference"))
    parser.add_argument("--check-gguf", metavar="GGUF")
    args = parser.parse_args()
    out_dir = os.path.normpath(args.out)
    if args.check_gguf:
        sys.exit(0 if check_gguf(args.check_gguf, out_dir) else 1)
    write_references(args.src, out_dir)


if __name__ == "__main__":
    main()
