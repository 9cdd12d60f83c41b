#!/usr/bin/python3
"""Converts a Whisper model as its publisher keeps it on the model hub
(transformers' WhisperForConditionalGeneration in safetensors) into
whisper.cpp's ggml file.

usage: convert-whisper-hf.py MODEL_DIR OUT_FILE

MODEL_DIR holds model.safetensors, config.json, vocab.json and
added_tokens.json as the hub repository has them. The rest of the repository
is not read: whisper.cpp knows the alignment heads and the token suppression
of each model type itself, and computes the mel spectrogram from the filters
written here.

The weights of the matrices become float16; biases, norms and positional
embeddings stay float32, as whisper.cpp's loader expects them. A damaged or
unexpected input ends the run with one line on stderr and no output file.
Needs numpy alone: the safetensors file is read by hand, one tensor at a
time through a mapping, never loaded whole.
"""

import json
import math
import os
import re
import struct
import sys

import numpy as np

# The converters' shared module, from beside this script, and no bytecode
# cache of it left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from converter_common import (  # noqa: E402
    GGML_F16, GGML_F32, GGML_MAGIC, ConvertError, Safetensors, replacing, run)

# The file's type: float16 matrices, the rest float32.
GGML_FTYPE_F16 = 1

# Whisper's audio front end, fixed by the model family: 16 kHz samples and a
# 400 sample window.
SAMPLE_RATE = 16000
N_FFT = 400

SAFETENSORS = "model.safetensors"

# whisper.cpp builds one kind of network and reads none of these from the
# file: a model that differs in any of them would load and then transcribe
# nonsense.
FIXED_CONFIG = {
    "model_type": "whisper",
    "activation_function": "gelu",
    "scale_embedding": False,
}


def read_json(model_dir, name):
    path = os.path.join(model_dir, name)
    if not os.path.isfile(path):
        raise ConvertError(f"there is no {name}")
    try:
        with open(path, encoding="utf-8") as f:
            value = json.load(f)
    except UnicodeDecodeError as e:
        raise ConvertError(f"{name} is not valid UTF-8 at byte {e.start}") from None
    except json.JSONDecodeError as e:
        raise ConvertError(f"{name} is not valid JSON: {e}") from None
    if not isinstance(value, dict):
        raise ConvertError(f"{name} is not a JSON object")
    return value


# GPT-2's reversible map from bytes to printable characters, in which the
# tokenizer's files write the BPE tokens.
def byte_decoder():
    printable = (list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1))
                 + list(range(ord("®"), ord("ÿ") + 1)))
    chars = printable[:]
    extra = 0
    for b in range(256):
        if b not in printable:
            printable.append(b)
            chars.append(256 + extra)
            extra += 1
    return {chr(c): b for b, c in zip(printable, chars)}


def ordinary_tokens(model_dir, n_vocab):
    """The BPE tokens as bytes, up to the first special token.

    whisper.cpp names the special tokens itself from their ids, so only the
    ordinary ones go into the file, as in the models whisper.cpp publishes;
    their count must put end-of-text where whisper.cpp expects it.
    """
    by_id = {}
    for name in ("vocab.json", "added_tokens.json"):
        for token, token_id in read_json(model_dir, name).items():
            if not isinstance(token_id, int) or isinstance(token_id, bool):
                raise ConvertError(f"{name}: the id of {token!r} is not an integer")
            if token_id in by_id:
                raise ConvertError(f"{name}: id {token_id} is both {by_id[token_id]!r} and {token!r}")
            by_id[token_id] = token
    if len(by_id) != n_vocab:
        raise ConvertError(
            f"vocab.json and added_tokens.json hold {len(by_id)} tokens but the embeddings "
            f"have {n_vocab} rows")
    gaps = sorted(set(range(n_vocab)) - set(by_id))
    if gaps:
        raise ConvertError(f"vocab.json and added_tokens.json leave out token id {gaps[0]}")
    eot = next((i for i, t in by_id.items() if t == "<|endoftext|>"), None)
    if eot is None:
        raise ConvertError("vocab.json and added_tokens.json have no <|endoftext|> token")
    multilingual = n_vocab >= 51865
    expected_eot = 50257 if multilingual else 50256
    if eot != expected_eot:
        raise ConvertError(
            f"<|endoftext|> is token {eot}, whisper.cpp expects {expected_eot} "
            f"for a {'multilingual' if multilingual else 'English-only'} vocabulary of {n_vocab}")
    decoder = byte_decoder()
    result = []
    for i in range(eot):
        token = by_id[i]
        try:
            result.append(bytes(decoder[c] for c in token))
        except KeyError as e:
            raise ConvertError(
                f"vocab.json: token {i} {token!r} holds {e.args[0]!r}, outside GPT-2's byte map") from None
    return result


# Slaney's mel scale: linear below 1 kHz, logarithmic above.
MEL_HZ = 200.0 / 3  # Hz per mel on the linear part
MEL_BREAK_HZ = 1000.0
MEL_BREAK = MEL_BREAK_HZ / MEL_HZ
MEL_LOG_STEP = math.log(6.4) / 27.0


def hz_to_mel(f):
    f = np.asarray(f, dtype=np.float64)
    return np.where(f >= MEL_BREAK_HZ,
                    MEL_BREAK + np.log(np.maximum(f, MEL_BREAK_HZ) / MEL_BREAK_HZ) / MEL_LOG_STEP,
                    f / MEL_HZ)


def mel_to_hz(m):
    m = np.asarray(m, dtype=np.float64)
    return np.where(m >= MEL_BREAK,
                    MEL_BREAK_HZ * np.exp(MEL_LOG_STEP * (m - MEL_BREAK)),
                    MEL_HZ * m)


def mel_filters(n_mels, sr=SAMPLE_RATE, n_fft=N_FFT):
    """Slaney-normalised triangular filters over the rfft bins, (n_mels, n_fft//2+1).

    The same numbers Whisper was trained with (librosa's defaults); whisper.cpp
    takes them from the model file instead of computing them.
    """
    fft_freqs = np.linspace(0, sr / 2, n_fft // 2 + 1)
    mel_points = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(sr / 2), n_mels + 2))
    widths = np.diff(mel_points)
    ramps = mel_points[:, None] - fft_freqs[None, :]
    weights = np.zeros((n_mels, n_fft // 2 + 1), dtype=np.float32)
    for i in range(n_mels):
        lower = -ramps[i] / widths[i]
        upper = ramps[i + 2] / widths[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    # Equal area per filter, so wide high-frequency bands are not louder.
    weights *= (2.0 / (mel_points[2:n_mels + 2] - mel_points[:n_mels]))[:, None]
    return weights


class Model:
    """The checkpoint's tensors by name, each read when asked for."""

    def __init__(self, st):
        self.st = st
        # Only a float model converts: refused before anything is written.
        for name in st.entries:
            st.check_dtype(name)
        # Saved from WhisperModel rather than the full model, the names lack
        # the "model." prefix; both are the same weights.
        self.names = {name.removeprefix("model."): name for name in st.entries}

    def has(self, name):
        return name in self.names

    def load(self, name):
        return self.st.load(self.names[name])

    def get(self, name, shape):
        if name not in self.names:
            raise ConvertError(f"{SAFETENSORS}: missing tensor '{name}'")
        got = self.st.entries[self.names[name]].shape
        if got != tuple(shape):
            raise ConvertError(
                f"{SAFETENSORS}: '{name}' has shape {list(got)}, expected {list(shape)}")
        return self.load(name)

    def shape_of(self, name, rank):
        shape = self.st.entries[self.names[name]].shape if name in self.names else None
        if shape is None or len(shape) != rank:
            raise ConvertError(f"{SAFETENSORS}: missing tensor '{name}'")
        return shape

    def layer_count(self, side):
        numbers = {int(m.group(1)) for name in self.names
                   for m in [re.match(rf"{side}\.layers\.(\d+)\.", name)] if m}
        if not numbers:
            raise ConvertError(f"{SAFETENSORS} has no {side} layers")
        missing = set(range(max(numbers) + 1)) - numbers
        if missing:
            raise ConvertError(f"{SAFETENSORS}: {side} layer {min(missing)} is missing")
        return len(numbers)


def tensors(m, hp):
    """Yields (ggml name, array, keep as float16) in whisper.cpp's naming and
    order."""
    n, n_mels = hp["n_audio_state"], hp["n_mels"]

    def linear(hf, ggml, rows, cols, bias=True):
        yield f"{ggml}.weight", m.get(f"{hf}.weight", (rows, cols)), True
        if bias:
            yield f"{ggml}.bias", m.get(f"{hf}.bias", (rows,)), False

    def norm(hf, ggml):
        yield f"{ggml}.weight", m.get(f"{hf}.weight", (n,)), False
        yield f"{ggml}.bias", m.get(f"{hf}.bias", (n,)), False

    def attention(hf, ggml):
        # whisper.cpp's key has no bias, nor has transformers' Whisper: a
        # key bias adds the same amount to every score of a query, which the
        # softmax cancels.
        yield from linear(f"{hf}.q_proj", f"{ggml}.query", n, n)
        yield from linear(f"{hf}.k_proj", f"{ggml}.key", n, n, bias=False)
        yield from linear(f"{hf}.v_proj", f"{ggml}.value", n, n)
        yield from linear(f"{hf}.out_proj", f"{ggml}.out", n, n)

    def mlp(hf, ggml):
        yield from norm(f"{hf}.final_layer_norm", f"{ggml}.mlp_ln")
        yield from linear(f"{hf}.fc1", f"{ggml}.mlp.0", 4 * n, n)
        yield from linear(f"{hf}.fc2", f"{ggml}.mlp.2", n, 4 * n)

    yield ("encoder.positional_embedding",
           m.get("encoder.embed_positions.weight", (hp["n_audio_ctx"], n)), False)
    # whisper.cpp keeps the convolutions in float16 but adds their biases as
    # (n, 1) float32 columns.
    yield "encoder.conv1.weight", m.get("encoder.conv1.weight", (n, n_mels, 3)), True
    yield "encoder.conv1.bias", m.get("encoder.conv1.bias", (n,)).reshape(n, 1), False
    yield "encoder.conv2.weight", m.get("encoder.conv2.weight", (n, n, 3)), True
    yield "encoder.conv2.bias", m.get("encoder.conv2.bias", (n,)).reshape(n, 1), False
    for i in range(hp["n_audio_layer"]):
        hf, ggml = f"encoder.layers.{i}", f"encoder.blocks.{i}"
        yield from norm(f"{hf}.self_attn_layer_norm", f"{ggml}.attn_ln")
        yield from attention(f"{hf}.self_attn", f"{ggml}.attn")
        yield from mlp(hf, ggml)
    yield from norm("encoder.layer_norm", "encoder.ln_post")

    yield ("decoder.positional_embedding",
           m.get("decoder.embed_positions.weight", (hp["n_text_ctx"], n)), False)
    yield ("decoder.token_embedding.weight",
           m.get("decoder.embed_tokens.weight", (hp["n_vocab"], n)), True)
    for i in range(hp["n_text_layer"]):
        hf, ggml = f"decoder.layers.{i}", f"decoder.blocks.{i}"
        yield from norm(f"{hf}.self_attn_layer_norm", f"{ggml}.attn_ln")
        yield from attention(f"{hf}.self_attn", f"{ggml}.attn")
        yield from norm(f"{hf}.encoder_attn_layer_norm", f"{ggml}.cross_attn_ln")
        yield from attention(f"{hf}.encoder_attn", f"{ggml}.cross_attn")
        yield from mlp(hf, ggml)
    yield from norm("decoder.layer_norm", "decoder.ln")


def hyperparameters(m, config):
    for name, value in FIXED_CONFIG.items():
        if name in config and config[name] != value:
            raise ConvertError(f"config.json: {name} is {config[name]!r}, whisper.cpp only runs {value!r}")
    n_vocab, n_text_state = m.shape_of("decoder.embed_tokens.weight", 2)
    n_audio_state, n_mels, _ = m.shape_of("encoder.conv1.weight", 3)
    hp = {
        "n_vocab": n_vocab,
        "n_audio_ctx": m.shape_of("encoder.embed_positions.weight", 2)[0],
        "n_audio_state": n_audio_state,
        "n_audio_head": config.get("encoder_attention_heads"),
        "n_audio_layer": m.layer_count("encoder"),
        "n_text_ctx": m.shape_of("decoder.embed_positions.weight", 2)[0],
        "n_text_state": n_text_state,
        "n_text_head": config.get("decoder_attention_heads"),
        "n_text_layer": m.layer_count("decoder"),
        "n_mels": n_mels,
        "ftype": GGML_FTYPE_F16,
    }
    # The weights' shapes decide; the config must agree with them, or it
    # describes another model than the weights beside it.
    for key, hp_key in (("vocab_size", "n_vocab"), ("d_model", "n_audio_state"),
                        ("num_mel_bins", "n_mels"), ("max_source_positions", "n_audio_ctx"),
                        ("max_target_positions", "n_text_ctx"), ("encoder_layers", "n_audio_layer"),
                        ("decoder_layers", "n_text_layer")):
        if key in config and config[key] != hp[hp_key]:
            raise ConvertError(f"config.json: {key} is {config[key]!r} but the weights have {hp[hp_key]}")
    if hp["n_audio_state"] != hp["n_text_state"]:
        raise ConvertError(
            f"{SAFETENSORS}: encoder width {hp['n_audio_state']} differs from decoder width "
            f"{hp['n_text_state']}, which whisper.cpp requires to be equal")
    for side in ("audio", "text"):
        heads = hp[f"n_{side}_head"]
        name = "encoder" if side == "audio" else "decoder"
        if not isinstance(heads, int) or isinstance(heads, bool) or heads <= 0 \
                or hp[f"n_{side}_state"] % heads:
            raise ConvertError(
                f"config.json: {name}_attention_heads {heads!r} does not divide width "
                f"{hp[f'n_{side}_state']}")
    # whisper.cpp reads its output projection from the token embedding.
    if m.has("proj_out.weight") and not np.array_equal(m.load("proj_out.weight"),
                                                       m.load("decoder.embed_tokens.weight")):
        raise ConvertError(
            f"{SAFETENSORS}: proj_out.weight differs from the token embedding, "
            f"which whisper.cpp uses in its place")
    return hp


def write_ggml(out, hp, filters, vocab, model):
    def i32(*values):
        out.write(struct.pack(f"<{len(values)}i", *values))

    i32(GGML_MAGIC)
    i32(*(hp[k] for k in ("n_vocab", "n_audio_ctx", "n_audio_state", "n_audio_head",
                          "n_audio_layer", "n_text_ctx", "n_text_state", "n_text_head",
                          "n_text_layer", "n_mels", "ftype")))
    i32(*filters.shape)
    out.write(filters.astype("<f4").tobytes())
    i32(len(vocab))
    for token in vocab:
        i32(len(token))
        out.write(token)

    count = 0
    for name, array, half in tensors(model, hp):
        if half and array.size and np.max(np.abs(array)) > np.finfo(np.float16).max:
            raise ConvertError(f"{SAFETENSORS}: '{name}' holds values beyond float16's range")
        data = np.ascontiguousarray(array, dtype="<f2" if half else "<f4")
        encoded = name.encode()
        # ggml lists dimensions fastest-varying first.
        i32(data.ndim, len(encoded), GGML_F16 if half else GGML_F32)
        i32(*reversed(data.shape))
        out.write(encoded)
        out.write(data.tobytes())
        count += 1
    return count


def convert(model_dir, out_path):
    path = os.path.join(model_dir, SAFETENSORS)
    if not os.path.isfile(path):
        raise ConvertError(f"there is no {SAFETENSORS}")
    config = read_json(model_dir, "config.json")
    model = Model(Safetensors(path, shown=SAFETENSORS))
    hp = hyperparameters(model, config)
    vocab = ordinary_tokens(model_dir, hp["n_vocab"])
    filters = mel_filters(hp["n_mels"])

    with replacing(out_path) as out:
        count = write_ggml(out, hp, filters, vocab, model)
    kind = "multilingual" if hp["n_vocab"] >= 51865 else "English-only"
    print(f"{out_path}: {hp['n_audio_layer']} layers, width {hp['n_audio_state']}, "
          f"{kind}, {len(vocab)} tokens + {hp['n_vocab'] - len(vocab)} special, {count} tensors")


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[4], file=sys.stderr)
        return 2
    try:
        convert(*argv)
    except ConvertError as e:
        # The messages name the files by their names in the folder.
        raise ConvertError(f"{argv[0]}: {e}") from None
    return 0


if __name__ == "__main__":
    run("convert-whisper-hf", main)
