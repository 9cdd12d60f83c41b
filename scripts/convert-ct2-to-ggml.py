#!/usr/bin/python3
"""Converts a CTranslate2 Whisper model folder into whisper.cpp's ggml file.

usage: convert-ct2-to-ggml.py MODEL_DIR OUT_FILE

MODEL_DIR holds model.bin and vocabulary.txt (or vocabulary.json) as
CTranslate2 writes them. config.json and tokenizer.json are not read:
whisper.cpp knows the alignment heads and the token suppression of each model
type itself.

The weights of the matrices stay float16; biases, norms and positional
embeddings become float32, as whisper.cpp's loader expects them. A damaged or
unexpected input ends the run with one line on stderr and no output file.
"""

import json
import math
import os
import re
import struct
import sys

import numpy as np

# The only CTranslate2 layout this reader has been checked against: format
# version 6 with the Whisper model layout at revision 3. An older format orders its
# header differently, and a newer revision may rename variables, so either is
# refused rather than guessed at.
CT2_FORMAT_VERSION = 6
CT2_LAYOUT_NAME = "WhisperSpec"
CT2_LAYOUT_REVISION = 3

CT2_DTYPES = {0: "float32", 1: "int8", 2: "int16", 3: "int32", 4: "float16", 5: "bfloat16"}

GGML_MAGIC = 0x67676D6C
GGML_FTYPE_F16 = 1
GGML_TYPE_F32 = 0
GGML_TYPE_F16 = 1

# Whisper's audio front end, fixed by the model family: 16 kHz samples, a 400
# sample window, 30 s windows of 1500 encoder frames.
SAMPLE_RATE = 16000
N_FFT = 400
N_AUDIO_CTX = 1500

# whisper.cpp does not read these from the file: it builds one kind of
# network, and a model that differs in any of them would load and then
# transcribe nonsense.
FIXED_SETTINGS = {
    "decoder/activation": 3,  # GELU
    "decoder/pre_norm": 1,
    "decoder/alibi": 0,
    "decoder/scale_embeddings": 0,
    "decoder/start_from_zero_embedding": 0,
}


class ConvertError(Exception):
    pass


class Reader:
    """Bounds-checked little-endian reads over the whole of model.bin."""

    def __init__(self, data, what):
        self.data = memoryview(data)
        self.pos = 0
        self.what = what

    def take(self, n, for_what):
        if self.pos + n > len(self.data):
            raise ConvertError(
                f"model.bin is truncated: {for_what} needs {n} bytes at offset "
                f"{self.pos}, only {len(self.data) - self.pos} are left")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def unpack(self, fmt, for_what):
        size = struct.calcsize("<" + fmt)
        return struct.unpack("<" + fmt, self.take(size, for_what))

    def string(self, for_what):
        (length,) = self.unpack("H", for_what)
        raw = bytes(self.take(length, for_what))
        if length == 0 or raw[-1] != 0:
            raise ConvertError(f"model.bin: {for_what} is not a NUL-terminated string")
        try:
            return raw[:-1].decode("utf-8")
        except UnicodeDecodeError:
            raise ConvertError(f"model.bin: {for_what} is not valid UTF-8") from None


def read_ct2_model(path):
    """Returns {name: numpy array} with aliases resolved; settings are 0-d arrays."""
    with open(path, "rb") as f:
        data = f.read()
    r = Reader(data, path)

    (version,) = r.unpack("I", "the format version")
    if version != CT2_FORMAT_VERSION:
        raise ConvertError(
            f"model.bin: format version {version} is not the supported {CT2_FORMAT_VERSION} "
            f"(not a CTranslate2 model, or one this converter does not know)")
    layout = r.string("the model layout's name")
    if layout != CT2_LAYOUT_NAME:
        raise ConvertError(f"model.bin: model layout '{layout}' is not {CT2_LAYOUT_NAME}")
    (revision,) = r.unpack("I", "the model layout's revision")
    if revision != CT2_LAYOUT_REVISION:
        raise ConvertError(
            f"model.bin: {CT2_LAYOUT_NAME} revision {revision} is not the supported {CT2_LAYOUT_REVISION}")

    (count,) = r.unpack("I", "the variable count")
    variables = {}
    for index in range(count):
        name = r.string(f"the name of variable {index}")
        (rank,) = r.unpack("B", f"the rank of '{name}'")
        shape = r.unpack("I" * rank, f"the shape of '{name}'") if rank else ()
        (dtype_id,) = r.unpack("B", f"the type of '{name}'")
        dtype = CT2_DTYPES.get(dtype_id)
        if dtype is None:
            raise ConvertError(f"model.bin: '{name}' has unknown type id {dtype_id}")
        (nbytes,) = r.unpack("I", f"the size of '{name}'")
        itemsize = 2 if dtype == "bfloat16" else np.dtype(dtype).itemsize
        expected = math.prod(shape) * itemsize
        if nbytes != expected:
            raise ConvertError(
                f"model.bin: '{name}' declares {nbytes} bytes but shape {list(shape)} "
                f"of {dtype} needs {expected}")
        raw = r.take(nbytes, f"the data of '{name}'")
        if dtype == "bfloat16":
            # bfloat16 is the top half of a float32.
            array = (np.frombuffer(raw, "<u2").astype(np.uint32) << 16).view(np.float32)
        else:
            array = np.frombuffer(raw, np.dtype(dtype).newbyteorder("<"))
        variables[name] = array.reshape(shape)

    (alias_count,) = r.unpack("I", "the alias count")
    for index in range(alias_count):
        alias = r.string(f"alias {index}")
        target = r.string(f"the target of alias '{alias}'")
        if target not in variables:
            raise ConvertError(f"model.bin: alias '{alias}' points at missing variable '{target}'")
        variables[alias] = variables[target]

    if r.pos != len(r.data):
        raise ConvertError(
            f"model.bin has {len(r.data) - r.pos} unexpected bytes after its last alias")
    return variables


# GPT-2's reversible map from bytes to printable characters, in which
# CTranslate2 writes the BPE tokens.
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


def read_vocabulary(model_dir):
    for name in ("vocabulary.txt", "vocabulary.json"):
        path = os.path.join(model_dir, name)
        if os.path.exists(path):
            break
    else:
        raise ConvertError("there is neither vocabulary.txt nor vocabulary.json")
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except UnicodeDecodeError as e:
        raise ConvertError(f"{name} is not valid UTF-8 at byte {e.start}") from None
    if name == "vocabulary.txt":
        # One token a line; the multilingual vocabulary has an empty token, so
        # only the final newline is dropped. Tokens never hold a raw newline:
        # the byte map turns it into a printable character.
        if text.endswith("\n"):
            text = text[:-1]
        return text.split("\n"), name
    try:
        tokens = json.loads(text)
    except json.JSONDecodeError as e:
        raise ConvertError(f"{name} is not valid JSON: {e}") from None
    if not isinstance(tokens, list) or not all(isinstance(t, str) for t in tokens):
        raise ConvertError(f"{name} is not a list of strings")
    return tokens, name


def ordinary_tokens(tokens, source, n_vocab):
    """The BPE tokens as bytes, up to the first special token.

    whisper.cpp names the special tokens itself from their ids, so only the
    ordinary ones go into the file, as in the models whisper.cpp publishes;
    their count must put end-of-text where whisper.cpp expects it.
    """
    if len(tokens) != n_vocab:
        raise ConvertError(
            f"{source} has {len(tokens)} tokens but the embeddings have {n_vocab} rows")
    try:
        eot = tokens.index("<|endoftext|>")
    except ValueError:
        raise ConvertError(f"{source} has no <|endoftext|> token") from None
    multilingual = n_vocab >= 51865
    expected_eot = 50257 if multilingual else 50256
    if eot != expected_eot:
        raise ConvertError(
            f"{source}: <|endoftext|> is token {eot}, whisper.cpp expects {expected_eot} "
            f"for a {'multilingual' if multilingual else 'English-only'} vocabulary of {n_vocab}")
    decoder = byte_decoder()
    result = []
    for i, token in enumerate(tokens[:eot]):
        try:
            result.append(bytes(decoder[c] for c in token))
        except KeyError as e:
            raise ConvertError(
                f"{source}: token {i} {token!r} holds {e.args[0]!r}, outside GPT-2's byte map") from None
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


def sinusoids(length, channels, max_timescale=10000):
    """Whisper's encoder positional embedding, for models that leave it out."""
    increment = math.log(max_timescale) / (channels // 2 - 1)
    inv_timescales = np.exp(-increment * np.arange(channels // 2))
    scaled = np.arange(length)[:, None] * inv_timescales[None, :]
    return np.concatenate([np.sin(scaled), np.cos(scaled)], axis=1).astype(np.float32)


class Model:
    def __init__(self, variables):
        self.v = variables

    def get(self, name, shape):
        array = self.v.get(name)
        if array is None:
            raise ConvertError(f"model.bin: missing variable '{name}'")
        if array.shape != tuple(shape):
            raise ConvertError(
                f"model.bin: '{name}' has shape {list(array.shape)}, expected {list(shape)}")
        if array.dtype.kind != "f":
            raise ConvertError(
                f"model.bin: '{name}' is {array.dtype.name}; only float models can be "
                f"converted (quantize with whisper-quantize afterwards instead)")
        return array

    def setting(self, name):
        array = self.v.get(name)
        if array is None:
            raise ConvertError(f"model.bin: missing setting '{name}'")
        if array.shape != () or array.dtype.kind not in "iu":
            raise ConvertError(f"model.bin: setting '{name}' is not an integer")
        return int(array)

    def layer_count(self, prefix):
        numbers = {int(m.group(1)) for name in self.v
                   for m in [re.match(re.escape(prefix) + r"/layer_(\d+)/", name)] if m}
        if not numbers:
            raise ConvertError(f"model.bin has no {prefix} layers")
        missing = set(range(max(numbers) + 1)) - numbers
        if missing:
            raise ConvertError(f"model.bin: {prefix} layer {min(missing)} is missing")
        return len(numbers)


def tensors(m, hp):
    """Yields (ggml name, array, keep as float16) in whisper.cpp's naming."""
    a_state, t_state, n_mels = hp["n_audio_state"], hp["n_text_state"], hp["n_mels"]

    def linear(ct2, ggml, rows, cols, bias=True):
        yield f"{ggml}.weight", m.get(f"{ct2}/weight", (rows, cols)), True
        if bias:
            yield f"{ggml}.bias", m.get(f"{ct2}/bias", (rows,)), False

    def norm(ct2, ggml, n):
        yield f"{ggml}.weight", m.get(f"{ct2}/gamma", (n,)), False
        yield f"{ggml}.bias", m.get(f"{ct2}/beta", (n,)), False

    def fused(ct2, ggml_names, n):
        # CTranslate2 fuses projections row-wise. whisper.cpp's key has no
        # bias: a key bias adds the same amount to every score of a query,
        # which the softmax cancels, so dropping it changes nothing.
        weight = m.get(f"{ct2}/weight", (n * len(ggml_names), n))
        bias = m.get(f"{ct2}/bias", (n * len(ggml_names),))
        for i, ggml in enumerate(ggml_names):
            yield f"{ggml}.weight", weight[i * n:(i + 1) * n], True
            if not ggml.endswith(".key"):
                yield f"{ggml}.bias", bias[i * n:(i + 1) * n], False

    def ffn(ct2, ggml, n):
        yield from norm(f"{ct2}/layer_norm", f"{ggml}.mlp_ln", n)
        yield from linear(f"{ct2}/linear_0", f"{ggml}.mlp.0", 4 * n, n)
        yield from linear(f"{ct2}/linear_1", f"{ggml}.mlp.2", n, 4 * n)

    if "encoder/position_encodings/encodings" in m.v:
        pe = m.get("encoder/position_encodings/encodings", (hp["n_audio_ctx"], a_state))
    else:
        pe = sinusoids(hp["n_audio_ctx"], a_state)
    yield "encoder.positional_embedding", pe, False
    # whisper.cpp keeps the convolutions in float16 but adds their biases as
    # (n, 1) float32 columns.
    yield "encoder.conv1.weight", m.get("encoder/conv1/weight", (a_state, n_mels, 3)), True
    yield "encoder.conv1.bias", m.get("encoder/conv1/bias", (a_state,)).reshape(a_state, 1), False
    yield "encoder.conv2.weight", m.get("encoder/conv2/weight", (a_state, a_state, 3)), True
    yield "encoder.conv2.bias", m.get("encoder/conv2/bias", (a_state,)).reshape(a_state, 1), False
    for i in range(hp["n_audio_layer"]):
        ct2, ggml = f"encoder/layer_{i}", f"encoder.blocks.{i}"
        yield from norm(f"{ct2}/self_attention/layer_norm", f"{ggml}.attn_ln", a_state)
        yield from fused(f"{ct2}/self_attention/linear_0",
                         [f"{ggml}.attn.query", f"{ggml}.attn.key", f"{ggml}.attn.value"], a_state)
        yield from linear(f"{ct2}/self_attention/linear_1", f"{ggml}.attn.out", a_state, a_state)
        yield from ffn(f"{ct2}/ffn", ggml, a_state)
    yield from norm("encoder/layer_norm", "encoder.ln_post", a_state)

    yield ("decoder.positional_embedding",
           m.get("decoder/position_encodings/encodings", (hp["n_text_ctx"], t_state)), False)
    yield ("decoder.token_embedding.weight",
           m.get("decoder/embeddings/weight", (hp["n_vocab"], t_state)), True)
    for i in range(hp["n_text_layer"]):
        ct2, ggml = f"decoder/layer_{i}", f"decoder.blocks.{i}"
        yield from norm(f"{ct2}/self_attention/layer_norm", f"{ggml}.attn_ln", t_state)
        yield from fused(f"{ct2}/self_attention/linear_0",
                         [f"{ggml}.attn.query", f"{ggml}.attn.key", f"{ggml}.attn.value"], t_state)
        yield from linear(f"{ct2}/self_attention/linear_1", f"{ggml}.attn.out", t_state, t_state)
        yield from norm(f"{ct2}/attention/layer_norm", f"{ggml}.cross_attn_ln", t_state)
        yield from linear(f"{ct2}/attention/linear_0", f"{ggml}.cross_attn.query", t_state, t_state)
        yield from fused(f"{ct2}/attention/linear_1",
                         [f"{ggml}.cross_attn.key", f"{ggml}.cross_attn.value"], t_state)
        yield from linear(f"{ct2}/attention/linear_2", f"{ggml}.cross_attn.out", t_state, t_state)
        yield from ffn(f"{ct2}/ffn", ggml, t_state)
    yield from norm("decoder/layer_norm", "decoder.ln", t_state)


def hyperparameters(m):
    for name, value in FIXED_SETTINGS.items():
        if name in m.v and m.setting(name) != value:
            raise ConvertError(
                f"model.bin: {name} is {m.setting(name)}, whisper.cpp only runs {value}")
    embeddings = m.v.get("decoder/embeddings/weight")
    if embeddings is None or embeddings.ndim != 2:
        raise ConvertError("model.bin: missing variable 'decoder/embeddings/weight'")
    conv1 = m.v.get("encoder/conv1/weight")
    if conv1 is None or conv1.ndim != 3:
        raise ConvertError("model.bin: missing variable 'encoder/conv1/weight'")
    text_pe = m.v.get("decoder/position_encodings/encodings")
    if text_pe is None or text_pe.ndim != 2:
        raise ConvertError("model.bin: missing variable 'decoder/position_encodings/encodings'")
    audio_pe = m.v.get("encoder/position_encodings/encodings")

    hp = {
        "n_vocab": embeddings.shape[0],
        "n_audio_ctx": audio_pe.shape[0] if audio_pe is not None and audio_pe.ndim == 2 else N_AUDIO_CTX,
        "n_audio_state": conv1.shape[0],
        "n_audio_head": m.setting("encoder/num_heads"),
        "n_audio_layer": m.layer_count("encoder"),
        "n_text_ctx": text_pe.shape[0],
        "n_text_state": embeddings.shape[1],
        "n_text_head": m.setting("decoder/num_heads"),
        "n_text_layer": m.layer_count("decoder"),
        "n_mels": conv1.shape[1],
        "ftype": GGML_FTYPE_F16,
    }
    # The encoder's positional embedding, computed when the file leaves it
    # out, is half sines and half cosines with at least two of each.
    if hp["n_audio_state"] < 4 or hp["n_audio_state"] % 2:
        raise ConvertError(
            f"model.bin: encoder width {hp['n_audio_state']} is not an even number of at least 4")
    if hp["n_audio_state"] != hp["n_text_state"]:
        raise ConvertError(
            f"model.bin: encoder width {hp['n_audio_state']} differs from decoder width "
            f"{hp['n_text_state']}, which whisper.cpp requires to be equal")
    for side in ("audio", "text"):
        if hp[f"n_{side}_head"] <= 0 or hp[f"n_{side}_state"] % hp[f"n_{side}_head"]:
            raise ConvertError(
                f"model.bin: {hp[f'n_{side}_head']} heads do not divide width {hp[f'n_{side}_state']}")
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

    seen = set()
    for name, array, half in tensors(model, hp):
        if not np.all(np.isfinite(array)):
            raise ConvertError(f"model.bin: '{name}' holds NaN or infinite values")
        data = np.ascontiguousarray(array, dtype="<f2" if half else "<f4")
        encoded = name.encode()
        # ggml lists dimensions fastest-varying first.
        i32(data.ndim, len(encoded), GGML_TYPE_F16 if half else GGML_TYPE_F32)
        i32(*reversed(data.shape))
        out.write(encoded)
        out.write(data.tobytes())
        seen.add(name)
    return len(seen)


def convert(model_dir, out_path):
    model_bin = os.path.join(model_dir, "model.bin")
    if not os.path.isfile(model_bin):
        raise ConvertError("there is no model.bin")
    model = Model(read_ct2_model(model_bin))
    hp = hyperparameters(model)
    tokens, source = read_vocabulary(model_dir)
    vocab = ordinary_tokens(tokens, source, hp["n_vocab"])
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
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    try:
        convert(argv[1], argv[2])
    except ConvertError as e:
        print(f"convert-ct2-to-ggml: {argv[1]}: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"convert-ct2-to-ggml: {e.filename or ''}: {e.strerror}", file=sys.stderr)
        return 1
    except MemoryError:
        print("convert-ct2-to-ggml: out of memory", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
