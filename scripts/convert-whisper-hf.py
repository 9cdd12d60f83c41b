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
Needs numpy alone: the safetensors file is read by hand and mapped, not
loaded whole.
"""

import json
import math
import os
import re
import struct
import sys

import numpy as np

GGML_MAGIC = 0x67676D6C
GGML_FTYPE_F16 = 1
GGML_TYPE_F32 = 0
GGML_TYPE_F16 = 1

# Whisper's audio front end, fixed by the model family: 16 kHz samples and a
# 400 sample window.
SAMPLE_RATE = 16000
N_FFT = 400

SAFETENSORS = "model.safetensors"
# A header is a few tens of kilobytes; a length past this is noise, and
# reading it would only exhaust memory before the JSON fails.
MAX_HEADER = 100 << 20
SAFETENSORS_DTYPES = {"F32": ("<f4", 4), "F16": ("<f2", 2), "BF16": ("<u2", 2)}

# whisper.cpp builds one kind of network and reads none of these from the
# file: a model that differs in any of them would load and then transcribe
# nonsense.
FIXED_CONFIG = {
    "model_type": "whisper",
    "activation_function": "gelu",
    "scale_embedding": False,
}


class ConvertError(Exception):
    pass


def read_safetensors(path):
    """{name: numpy array over the mapped file}. Every offset is checked
    against the file's size before anything is mapped."""
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        head = f.read(8)
        if len(head) < 8:
            raise ConvertError(
                f"{SAFETENSORS} is truncated: the header's length needs 8 bytes, the file has {size}")
        (header_len,) = struct.unpack("<Q", head)
        if header_len > size - 8 or header_len > MAX_HEADER:
            raise ConvertError(
                f"{SAFETENSORS} is truncated or not safetensors: a header of {header_len} bytes "
                f"does not fit in the {size - 8} after its length")
        raw = f.read(header_len)
    try:
        header = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        raise ConvertError(f"{SAFETENSORS}: the header is not JSON ({e})") from None
    if not isinstance(header, dict):
        raise ConvertError(f"{SAFETENSORS}: the header is not a JSON object")
    header.pop("__metadata__", None)

    data_start = 8 + header_len
    data_len = size - data_start
    spans = []
    for name, entry in header.items():
        if not (isinstance(entry, dict) and isinstance(entry.get("dtype"), str)
                and isinstance(entry.get("shape"), list)
                and all(isinstance(d, int) and d >= 0 for d in entry["shape"])
                and isinstance(entry.get("data_offsets"), list) and len(entry["data_offsets"]) == 2
                and all(isinstance(o, int) and o >= 0 for o in entry["data_offsets"])):
            raise ConvertError(f"{SAFETENSORS}: the header's entry for '{name}' is malformed")
        if entry["dtype"] not in SAFETENSORS_DTYPES:
            raise ConvertError(
                f"{SAFETENSORS}: '{name}' is {entry['dtype']}; only float models can be converted "
                f"(quantize with whisper-quantize afterwards instead)")
        begin, end = entry["data_offsets"]
        need = math.prod(entry["shape"]) * SAFETENSORS_DTYPES[entry["dtype"]][1]
        if end - begin != need:
            raise ConvertError(
                f"{SAFETENSORS}: '{name}' spans {end - begin} bytes but shape {entry['shape']} "
                f"of {entry['dtype']} needs {need}")
        if end > data_len:
            raise ConvertError(
                f"{SAFETENSORS} is truncated: '{name}' ends at byte {end} of the data, "
                f"which has {data_len}")
        spans.append((begin, end, name))
    spans.sort()
    for (_, end, name), (begin, _, following) in zip(spans, spans[1:]):
        if begin < end:
            raise ConvertError(f"{SAFETENSORS}: '{following}' overlaps '{name}'")
    last = spans[-1][1] if spans else 0
    if last != data_len:
        raise ConvertError(f"{SAFETENSORS} has {data_len - last} unexpected bytes after its last tensor")

    data = np.memmap(path, dtype=np.uint8, mode="r", offset=data_start) if data_len else b""
    tensors = {}
    for begin, end, name in spans:
        entry = header[name]
        dtype = SAFETENSORS_DTYPES[entry["dtype"]][0]
        array = np.frombuffer(data[begin:end], dtype=dtype) if end > begin else np.zeros(0, dtype)
        if entry["dtype"] == "BF16":
            # bfloat16 is the top half of a float32.
            array = (array.astype(np.uint32) << 16).view(np.float32)
        tensors[name] = array.reshape(entry["shape"])
    return tensors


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


def hz_to_mel(f):
    # Slaney's scale: linear below 1 kHz, logarithmic above.
    f = np.asarray(f, dtype=np.float64)
    f_sp = 200.0 / 3
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = math.log(6.4) / 27.0
    return np.where(f >= min_log_hz,
                    min_log_mel + np.log(np.maximum(f, min_log_hz) / min_log_hz) / logstep,
                    f / f_sp)


def mel_to_hz(m):
    m = np.asarray(m, dtype=np.float64)
    f_sp = 200.0 / 3
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = math.log(6.4) / 27.0
    return np.where(m >= min_log_mel,
                    min_log_hz * np.exp(logstep * (m - min_log_mel)),
                    f_sp * m)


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
    def __init__(self, tensors):
        # Saved from WhisperModel rather than the full model, the names lack
        # the "model." prefix; both are the same weights.
        self.t = {name.removeprefix("model."): array for name, array in tensors.items()}

    def get(self, name, shape):
        array = self.t.get(name)
        if array is None:
            raise ConvertError(f"{SAFETENSORS}: missing tensor '{name}'")
        if array.shape != tuple(shape):
            raise ConvertError(
                f"{SAFETENSORS}: '{name}' has shape {list(array.shape)}, expected {list(shape)}")
        return array

    def shape_of(self, name, rank):
        array = self.t.get(name)
        if array is None or array.ndim != rank:
            raise ConvertError(f"{SAFETENSORS}: missing tensor '{name}'")
        return array.shape

    def layer_count(self, side):
        numbers = {int(m.group(1)) for name in self.t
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
    proj = m.t.get("proj_out.weight")
    if proj is not None and not np.array_equal(proj, m.t["decoder.embed_tokens.weight"]):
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
        if not np.all(np.isfinite(array)):
            raise ConvertError(f"{SAFETENSORS}: '{name}' holds NaN or infinite values")
        if half and array.size and np.max(np.abs(array)) > np.finfo(np.float16).max:
            raise ConvertError(f"{SAFETENSORS}: '{name}' holds values beyond float16's range")
        data = np.ascontiguousarray(array, dtype="<f2" if half else "<f4")
        encoded = name.encode()
        # ggml lists dimensions fastest-varying first.
        i32(data.ndim, len(encoded), GGML_TYPE_F16 if half else GGML_TYPE_F32)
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
    model = Model(read_safetensors(path))
    hp = hyperparameters(model, config)
    vocab = ordinary_tokens(model_dir, hp["n_vocab"])
    filters = mel_filters(hp["n_mels"])

    # Written beside the target and renamed, so that a failed run never
    # leaves a file that looks like a model.
    tmp = f"{out_path}.tmp{os.getpid()}"
    try:
        try:
            out = open(tmp, "wb")
        except OSError as e:
            raise ConvertError(f"cannot write {out_path}: {e.strerror}") from None
        with out:
            count = write_ggml(out, hp, filters, vocab, model)
        os.replace(tmp, out_path)
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)
    kind = "multilingual" if hp["n_vocab"] >= 51865 else "English-only"
    print(f"{out_path}: {hp['n_audio_layer']} layers, width {hp['n_audio_state']}, "
          f"{kind}, {len(vocab)} tokens + {hp['n_vocab'] - len(vocab)} special, {count} tensors")


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[4], file=sys.stderr)
        return 2
    try:
        convert(argv[1], argv[2])
    except ConvertError as e:
        print(f"convert-whisper-hf: {argv[1]}: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"convert-whisper-hf: {e.filename or ''}: {e.strerror}", file=sys.stderr)
        return 1
    except MemoryError:
        print("convert-whisper-hf: out of memory", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
