#!/usr/bin/python3
"""Converts NVIDIA's Parakeet TDT checkpoint (as transformers publishes it) to GGUF.

usage: convert-parakeet.py SRC_DIR OUT.gguf [--type f32|f16|q8_0|q4_0|q4_0-encoder|f32-encoder] [--revision SHA]

SRC_DIR holds the publisher's model.safetensors, config.json,
processor_config.json and tokenizer.json. Every tensor keeps its safetensors
name and shape, except that the convolution module's batch norm is folded
into the depthwise convolution before it (which gains a bias), and the
pointwise convolutions lose their kernel axis of 1. The sizes all shapes are
checked against come from config.json, so a smaller model of the same
layout converts as well.

Only numpy is needed. Tensors are read through a mapping of their own one at
a time, so the 2.5 GB checkpoint never sits in memory at once. A damaged or
unexpected input ends the run with one line on stderr and no output file.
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
    GGML_F16, GGML_F32, GGML_Q4_0, GGML_Q8_0, ConvertError, Safetensors, replacing, run)

DEFAULT_REVISION = "541d1f99c6b0c3cd0b11a95167540bb8edefd82b"
PUBLISHER = "nvidia/parakeet-tdt-0.6b-v3"

GGUF_VERSION = 3
ALIGNMENT = 32

TYPES = {"f32": GGML_F32, "f16": GGML_F16, "q8_0": GGML_Q8_0, "q4_0": GGML_Q4_0}
# The encoder's matrices in 4 bits and the transducer's in 8: the encoder is
# nearly all of a window's time, and its 4-bit matrices multiply in the CPU
# backend's repacked layout in about 0.6 of the time of 8-bit ones; the
# prediction and joint networks choose every token, and cost little.
MIXED = "q4_0-encoder"
# The encoder's matrices left in float32 and the transducer's in 8 bits: the
# input of quantize-parakeet.cpp, which gives the encoder ggml's k-quants.
STAGED = "f32-encoder"
# For the block types, elements per block and bytes per block.
BLOCK = {GGML_Q8_0: (32, 34), GGML_Q4_0: (32, 18)}
ELEMENT_BYTES = {GGML_F32: 4, GGML_F16: 2}

# GGUF value types.
T_UINT32, T_INT32, T_FLOAT32, T_BOOL, T_STRING, T_ARRAY = 4, 5, 6, 7, 8, 9

# nn.BatchNorm1d's default; the checkpoint's config does not carry one.
BATCH_NORM_EPS = 1e-5
LAYER_NORM_EPS = 1e-5

# --- inputs -----------------------------------------------------------------

def read_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        raise ConvertError(f"{path}: missing") from None
    except (UnicodeDecodeError, ValueError) as e:
        raise ConvertError(f"{path}: not valid JSON ({e})") from None


def need(path, obj, key, kind, where=""):
    value = obj.get(key) if isinstance(obj, dict) else None
    ok = isinstance(value, kind) and not (kind is int and isinstance(value, bool))
    if not ok:
        raise ConvertError(f"{path}: {where}{key} is missing or not {kind.__name__}")
    return value


class Hparams:
    """The sizes of the network as config.json and processor_config.json
    give them, refused where the network would be one this layout does not
    describe."""

    def __init__(self, src_dir):
        path = os.path.join(src_dir, "config.json")
        cfg = read_json(path)
        enc = cfg.get("encoder_config")
        if not isinstance(enc, dict):
            raise ConvertError(f"{path}: encoder_config is missing")
        e = "encoder_config."
        self.hidden = need(path, enc, "hidden_size", int, e)
        self.layers = need(path, enc, "num_hidden_layers", int, e)
        self.heads = need(path, enc, "num_attention_heads", int, e)
        self.ff = need(path, enc, "intermediate_size", int, e)
        self.conv_kernel = need(path, enc, "conv_kernel_size", int, e)
        self.sub_channels = need(path, enc, "subsampling_conv_channels", int, e)
        self.sub_factor = need(path, enc, "subsampling_factor", int, e)
        self.sub_kernel = need(path, enc, "subsampling_conv_kernel_size", int, e)
        self.sub_stride = need(path, enc, "subsampling_conv_stride", int, e)
        self.mel = need(path, enc, "num_mel_bins", int, e)
        self.dec_hidden = need(path, cfg, "decoder_hidden_size", int)
        self.dec_layers = need(path, cfg, "num_decoder_layers", int)
        self.vocab = need(path, cfg, "vocab_size", int)
        self.blank = need(path, cfg, "blank_token_id", int)
        self.max_symbols = need(path, cfg, "max_symbols_per_step", int)
        self.durations = need(path, cfg, "durations", list)

        # What the engine computes and nothing else: a variant would load
        # and then transcribe nonsense.
        fixed = [
            (enc.get("hidden_act", "silu"), "silu", e + "hidden_act"),
            (cfg.get("hidden_act", "relu"), "relu", "hidden_act"),
            (bool(enc.get("attention_bias", False)), False, e + "attention_bias"),
            (bool(enc.get("convolution_bias", False)), False, e + "convolution_bias"),
            (bool(enc.get("scale_input", False)), False, e + "scale_input"),
            (enc.get("num_key_value_heads", self.heads), self.heads, e + "num_key_value_heads"),
            (self.sub_stride, 2, e + "subsampling_conv_stride"),
        ]
        for got, want, key in fixed:
            if got != want:
                raise ConvertError(f"{path}: {key} is {json.dumps(got)}, only {json.dumps(want)} is supported")
        positive = [("hidden_size", self.hidden), ("num_hidden_layers", self.layers),
                    ("num_attention_heads", self.heads), ("intermediate_size", self.ff),
                    ("subsampling_conv_channels", self.sub_channels), ("num_mel_bins", self.mel),
                    ("decoder_hidden_size", self.dec_hidden), ("num_decoder_layers", self.dec_layers),
                    ("max_symbols_per_step", self.max_symbols)]
        for key, value in positive:
            if value <= 0:
                raise ConvertError(f"{path}: {key} is {value}, expected a positive size")
        if self.hidden % self.heads:
            raise ConvertError(f"{path}: hidden_size {self.hidden} is not a multiple of "
                               f"num_attention_heads {self.heads}")
        if self.conv_kernel <= 0 or self.conv_kernel % 2 == 0:
            raise ConvertError(f"{path}: conv_kernel_size {self.conv_kernel} is not odd")
        if self.sub_kernel <= 0 or self.sub_kernel % 2 == 0:
            raise ConvertError(f"{path}: subsampling_conv_kernel_size {self.sub_kernel} is not odd")
        if self.sub_factor < 2 or self.sub_factor & (self.sub_factor - 1):
            raise ConvertError(f"{path}: subsampling_factor {self.sub_factor} is not a power of 2")
        self.sub_layers = self.sub_factor.bit_length() - 1
        if self.mel % self.sub_factor:
            raise ConvertError(f"{path}: num_mel_bins {self.mel} is not a multiple of "
                               f"subsampling_factor {self.sub_factor}")
        if not self.durations or not all(isinstance(d, int) and not isinstance(d, bool) and d >= 0
                                         for d in self.durations):
            raise ConvertError(f"{path}: durations {json.dumps(self.durations)} is not a list of frame counts")
        if not 0 <= self.blank < self.vocab:
            raise ConvertError(f"{path}: blank_token_id {self.blank} lies outside vocab_size {self.vocab}")

        path = os.path.join(src_dir, "processor_config.json")
        fe = read_json(path).get("feature_extractor")
        if not isinstance(fe, dict):
            raise ConvertError(f"{path}: feature_extractor is missing")
        w = "feature_extractor."
        self.sample_rate = need(path, fe, "sampling_rate", int, w)
        self.n_fft = need(path, fe, "n_fft", int, w)
        self.hop = need(path, fe, "hop_length", int, w)
        self.window = need(path, fe, "win_length", int, w)
        preemphasis = fe.get("preemphasis")
        if not isinstance(preemphasis, (int, float)) or isinstance(preemphasis, bool):
            raise ConvertError(f"{path}: {w}preemphasis is missing or not a number")
        self.preemphasis = float(preemphasis)
        if need(path, fe, "feature_size", int, w) != self.mel:
            raise ConvertError(f"{path}: {w}feature_size {fe['feature_size']} differs from "
                               f"num_mel_bins {self.mel} in config.json")
        if not 0 < self.window <= self.n_fft or self.hop <= 0 or self.sample_rate <= 0:
            raise ConvertError(f"{path}: window {self.window}, n_fft {self.n_fft} and hop {self.hop} "
                               "do not make a short-time transform")

    def tensor_shapes(self):
        """Every tensor the checkpoint must hold, by name, in its safetensors shape."""
        h, ff, c, k, d = self.hidden, self.ff, self.sub_channels, self.sub_kernel, self.dec_hidden
        shapes = {"encoder.subsampling.layers.0.weight": (c, 1, k, k),
                  "encoder.subsampling.layers.0.bias": (c,)}
        # After the first convolution each halving is a depthwise then a
        # pointwise convolution, each followed in the module list by its
        # activation: hence the indices 2, 3, 5, 6, ...
        for i in range(1, self.sub_layers):
            shapes[f"encoder.subsampling.layers.{3 * i - 1}.weight"] = (c, 1, k, k)
            shapes[f"encoder.subsampling.layers.{3 * i - 1}.bias"] = (c,)
            shapes[f"encoder.subsampling.layers.{3 * i}.weight"] = (c, c, 1, 1)
            shapes[f"encoder.subsampling.layers.{3 * i}.bias"] = (c,)
        shapes["encoder.subsampling.linear.weight"] = (h, c * (self.mel // self.sub_factor))
        shapes["encoder.subsampling.linear.bias"] = (h,)
        for n in range(self.layers):
            p = f"encoder.layers.{n}."
            for ffn in ("feed_forward1", "feed_forward2"):
                shapes[p + ffn + ".linear1.weight"] = (ff, h)
                shapes[p + ffn + ".linear2.weight"] = (h, ff)
            for norm in ("norm_feed_forward1", "norm_self_att", "norm_conv", "norm_feed_forward2", "norm_out"):
                shapes[p + norm + ".weight"] = (h,)
                shapes[p + norm + ".bias"] = (h,)
            for proj in ("q_proj", "k_proj", "v_proj", "o_proj", "relative_k_proj"):
                shapes[p + "self_attn." + proj + ".weight"] = (h, h)
            shapes[p + "self_attn.bias_u"] = (self.heads, h // self.heads)
            shapes[p + "self_attn.bias_v"] = (self.heads, h // self.heads)
            shapes[p + "conv.pointwise_conv1.weight"] = (2 * h, h, 1)
            shapes[p + "conv.depthwise_conv.weight"] = (h, 1, self.conv_kernel)
            for stat in ("weight", "bias", "running_mean", "running_var"):
                shapes[p + "conv.norm." + stat] = (h,)
            shapes[p + "conv.pointwise_conv2.weight"] = (h, h, 1)
        shapes["encoder_projector.weight"] = (d, h)
        shapes["encoder_projector.bias"] = (d,)
        shapes["decoder.embedding.weight"] = (self.vocab, d)
        for j in range(self.dec_layers):
            shapes[f"decoder.lstm.weight_ih_l{j}"] = (4 * d, d)
            shapes[f"decoder.lstm.weight_hh_l{j}"] = (4 * d, d)
            shapes[f"decoder.lstm.bias_ih_l{j}"] = (4 * d,)
            shapes[f"decoder.lstm.bias_hh_l{j}"] = (4 * d,)
        shapes["decoder.decoder_projector.weight"] = (d, d)
        shapes["decoder.decoder_projector.bias"] = (d,)
        shapes["joint.head.weight"] = (self.vocab + len(self.durations), d)
        shapes["joint.head.bias"] = (self.vocab + len(self.durations),)
        return shapes


def read_tokenizer(src_dir, hp):
    path = os.path.join(src_dir, "tokenizer.json")
    tok = read_json(path)
    model = tok.get("model") if isinstance(tok, dict) else None
    if not isinstance(model, dict) or model.get("type") != "BPE":
        raise ConvertError(f"{path}: model is not a BPE tokenizer")
    vocab = model.get("vocab")
    if not isinstance(vocab, dict):
        raise ConvertError(f"{path}: model.vocab is missing")
    # The blank is the transducer's own: the last id, beyond the tokenizer's pieces.
    n_pieces = hp.vocab - 1 if hp.blank == hp.vocab - 1 else hp.vocab
    pieces = [None] * n_pieces
    for piece, token_id in vocab.items():
        if not isinstance(token_id, int) or not 0 <= token_id < n_pieces or pieces[token_id] is not None:
            raise ConvertError(f"{path}: model.vocab gives '{piece}' the id {token_id}, not one of "
                               f"{n_pieces} distinct ids")
        pieces[token_id] = piece
    if None in pieces:
        raise ConvertError(f"{path}: model.vocab has {len(vocab)} pieces, config.json's vocab_size "
                           f"{hp.vocab} needs {n_pieces}")
    merges = []
    for merge in model.get("merges") or []:
        if isinstance(merge, str):
            pair = merge.split(" ")
        elif isinstance(merge, list):
            pair = merge
        else:
            pair = None
        if not pair or len(pair) != 2 or not all(isinstance(p, str) and p and " " not in p for p in pair):
            raise ConvertError(f"{path}: merge {json.dumps(merge)} is not a pair of pieces")
        merges.append(f"{pair[0]} {pair[1]}")
    unk = model.get("unk_token")
    if unk is not None and unk not in vocab:
        raise ConvertError(f"{path}: unk_token '{unk}' is not in model.vocab")
    pre = tok.get("pre_tokenizer") or {}
    replacement = pre.get("replacement", "\u2581") if pre.get("type") == "Metaspace" else "\u2581"
    # Added tokens are matched in the raw text before anything else (the
    # digits are among them, so "2025" is four pieces with no word prefix);
    # the special ones are left out of decoded text.
    added, special = [], []
    for entry in tok.get("added_tokens") or []:
        token_id = entry.get("id") if isinstance(entry, dict) else None
        if not isinstance(token_id, int) or token_id >= n_pieces:
            continue
        if token_id < 0 or pieces[token_id] != entry.get("content"):
            raise ConvertError(f"{path}: added token {json.dumps(entry.get('content'))} does not match "
                               f"model.vocab's piece for id {token_id}")
        added.append(token_id)
        if entry.get("special"):
            special.append(token_id)
    return {"pieces": pieces, "merges": merges,
            "unk_id": vocab[unk] if unk is not None else None,
            "byte_fallback": bool(model.get("byte_fallback", False)),
            "word_prefix": replacement, "added_ids": sorted(added), "special_ids": sorted(special)}


# --- conversion -------------------------------------------------------------

def fold_batch_norm(weight, gamma, beta, mean, var):
    """The depthwise kernel [C, 1, K] and the batch norm after it as one
    kernel [C, K] and a bias [C]; in float64, so the fold adds no error of
    its own beyond the final rounding."""
    scale = gamma.astype(np.float64) / np.sqrt(var.astype(np.float64) + BATCH_NORM_EPS)
    kernel = weight.reshape(weight.shape[0], -1).astype(np.float64) * scale[:, None]
    bias = beta.astype(np.float64) - mean.astype(np.float64) * scale
    return kernel.astype(np.float32), bias.astype(np.float32)


def matmul_weight(name, shape):
    """The matrices the engine multiplies by, which may be stored smaller:
    2-D, rows a whole number of 32-wide blocks. The embedding is looked up
    row by row and the folded depthwise kernel is tiny, so both stay exact,
    as do the attention's per-head biases, which are added, not multiplied."""
    is_matrix = name.endswith(".weight") or re.search(r"\.lstm\.weight_(ih|hh)_l\d+$", name)
    return (bool(is_matrix) and len(shape) == 2 and shape[-1] % 32 == 0
            and name != "decoder.embedding.weight" and not name.endswith("depthwise_conv.weight"))


def fp16_bits(values):
    """float32 to IEEE half with round-to-nearest-even, as ggml's
    GGML_FP32_TO_FP16 does; numpy's cast rounds the same way."""
    return values.astype(np.float16).view(np.uint16)


def quantize_q8_0(x):
    """ggml's quantize_row_q8_0_ref: d = amax/127, q = roundf(x * (1/d)),
    all in float32; roundf takes halves away from zero, unlike np.rint."""
    blocks = x.reshape(-1, 32)
    amax = np.abs(blocks).max(axis=1)
    d = amax / np.float32(127)
    with np.errstate(divide="ignore"):
        inv = np.where(d != 0, np.float32(1) / d, np.float32(0)).astype(np.float32)
    scaled = blocks * inv[:, None]
    q = np.rint(scaled)
    whole = np.trunc(scaled)
    tie = np.abs(scaled - whole) == np.float32(0.5)
    q[tie] = (whole + np.sign(scaled))[tie]
    out = np.empty((blocks.shape[0], 34), np.uint8)
    out[:, 0:2] = fp16_bits(d).reshape(-1, 1).view(np.uint8)
    out[:, 2:] = q.astype(np.int8).view(np.uint8)
    return out


def quantize_q4_0(x):
    """ggml's quantize_row_q4_0_ref: d = (the value of largest magnitude,
    the first on a tie)/-8, q = min(15, (int)(x * (1/d) + 8.5f)) in
    float32; element j in the low nibble of byte j, element j+16 in its high
    nibble."""
    blocks = x.reshape(-1, 32)
    at = np.abs(blocks).argmax(axis=1)
    peak = blocks[np.arange(blocks.shape[0]), at]
    # C starts from +0 and only replaces it by a larger magnitude.
    peak = np.where(peak == 0, np.float32(0), peak).astype(np.float32)
    d = peak / np.float32(-8)
    with np.errstate(divide="ignore"):
        inv = np.where(d != 0, np.float32(1) / d, np.float32(0)).astype(np.float32)
    shifted = blocks * inv[:, None] + np.float32(8.5)
    q = np.minimum(np.trunc(shifted), 15).astype(np.uint8)
    out = np.empty((blocks.shape[0], 18), np.uint8)
    out[:, 0:2] = fp16_bits(d).reshape(-1, 1).view(np.uint8)
    out[:, 2:] = q[:, :16] | (q[:, 16:] << 4)
    return out


def encode(array, ggml_type):
    if ggml_type == GGML_F32:
        return np.ascontiguousarray(array, dtype="<f4")
    if ggml_type == GGML_F16:
        return fp16_bits(array)
    if ggml_type == GGML_Q8_0:
        return quantize_q8_0(array)
    return quantize_q4_0(array)


def nbytes(shape, ggml_type):
    count = math.prod(shape)
    if ggml_type in BLOCK:
        per, size = BLOCK[ggml_type]
        return count // per * size
    return count * ELEMENT_BYTES[ggml_type]


class Plan:
    """The output tensors in file order: name, numpy shape, ggml type, and
    how to make the array from the checkpoint."""

    def __init__(self, hp, st, out_type):
        expected = hp.tensor_shapes()
        for name, shape in expected.items():
            if name not in st.entries:
                raise ConvertError(f"{st.path}: tensor '{name}' is missing")
            st.check_dtype(name)
            got = st.entries[name].shape
            if got != shape:
                raise ConvertError(f"{st.path}: tensor '{name}' has shape {list(got)}, expected {list(shape)}")
        extra = [n for n in st.entries if n not in expected and not n.endswith(".num_batches_tracked")]
        if extra:
            shown = ", ".join(sorted(extra)[:3]) + (", ..." if len(extra) > 3 else "")
            raise ConvertError(f"{st.path}: unexpected tensor(s) {shown}: not the layout config.json describes")

        self.items = []
        for name, shape in expected.items():
            if ".conv.norm." in name:
                continue
            if name.endswith("conv.depthwise_conv.weight"):
                prefix = name[: -len("depthwise_conv.weight")]
                self.items.append((name, (shape[0], shape[2]), GGML_F32, ("fold", prefix, 0)))
                self.items.append((prefix + "depthwise_conv.bias", (shape[0],), GGML_F32, ("fold", prefix, 1)))
                continue
            if re.search(r"conv\.pointwise_conv[12]\.weight$", name):
                shape = shape[:2]
            chosen = out_type
            if out_type in (MIXED, STAGED):
                encoder_type = GGML_Q4_0 if out_type == MIXED else GGML_F32
                chosen = encoder_type if name.startswith("encoder.") else GGML_Q8_0
            ggml_type = chosen if chosen != GGML_F32 and matmul_weight(name, shape) else GGML_F32
            self.items.append((name, shape, ggml_type, ("copy", name)))

    def array(self, st, how):
        if how[0] == "copy":
            return st.load(how[1])
        prefix, part = how[1], how[2]
        norm = [st.load(prefix + "norm." + s) for s in ("weight", "bias", "running_mean", "running_var")]
        if (norm[3] < 0).any():
            raise ConvertError(f"{st.path}: tensor '{prefix}norm.running_var' holds a negative variance")
        return fold_batch_norm(st.load(prefix + "depthwise_conv.weight"), *norm)[part]


# --- GGUF -------------------------------------------------------------------

def gguf_string(text):
    raw = text.encode("utf-8")
    return struct.pack("<Q", len(raw)) + raw


def kv(key, vtype, value):
    out = gguf_string(key) + struct.pack("<i", vtype)
    if vtype == T_UINT32:
        return out + struct.pack("<I", value)
    if vtype == T_FLOAT32:
        return out + struct.pack("<f", value)
    if vtype == T_BOOL:
        return out + struct.pack("<B", 1 if value else 0)
    if vtype == T_STRING:
        return out + gguf_string(value)
    raise AssertionError(vtype)


def kv_array(key, elem_type, values):
    out = gguf_string(key) + struct.pack("<iiQ", T_ARRAY, elem_type, len(values))
    if elem_type == T_STRING:
        return out + b"".join(gguf_string(v) for v in values)
    if elem_type == T_INT32:
        return out + struct.pack(f"<{len(values)}i", *values)
    raise AssertionError(elem_type)


def metadata(hp, tok, revision):
    u32 = [("hidden_size", hp.hidden), ("layers", hp.layers), ("heads", hp.heads), ("ff_size", hp.ff),
           ("conv_kernel", hp.conv_kernel), ("subsampling_channels", hp.sub_channels),
           ("subsampling_factor", hp.sub_factor), ("subsampling_kernel", hp.sub_kernel),
           ("subsampling_stride", hp.sub_stride), ("mel_bins", hp.mel),
           ("decoder_hidden", hp.dec_hidden), ("decoder_layers", hp.dec_layers),
           ("vocab_size", hp.vocab), ("blank_id", hp.blank), ("sample_rate", hp.sample_rate),
           ("n_fft", hp.n_fft), ("hop", hp.hop), ("window", hp.window)]
    out = [kv("general.architecture", T_STRING, "parakeet-tdt"),
           kv("general.alignment", T_UINT32, ALIGNMENT)]
    out += [kv("parakeet." + key, T_UINT32, value) for key, value in u32]
    out += [kv("parakeet.preemphasis", T_FLOAT32, hp.preemphasis),
            kv("parakeet.layer_norm_eps", T_FLOAT32, LAYER_NORM_EPS),
            kv_array("parakeet.durations", T_INT32, hp.durations),
            kv("parakeet.max_symbols_per_step", T_UINT32, hp.max_symbols),
            kv("parakeet.source", T_STRING, f"{PUBLISHER}@{revision}"),
            kv_array("tokenizer.pieces", T_STRING, tok["pieces"]),
            kv_array("tokenizer.merges", T_STRING, tok["merges"]),
            kv("tokenizer.byte_fallback", T_BOOL, tok["byte_fallback"]),
            kv("tokenizer.word_prefix", T_STRING, tok["word_prefix"]),
            kv_array("tokenizer.added_ids", T_INT32, tok["added_ids"]),
            kv_array("tokenizer.special_ids", T_INT32, tok["special_ids"])]
    if tok["unk_id"] is not None:
        out.append(kv("tokenizer.unk_id", T_UINT32, tok["unk_id"]))
    return out


def pad_to(n):
    return (-n) % ALIGNMENT


def write_gguf(path, hp, tok, revision, st, plan):
    kvs = metadata(hp, tok, revision)
    head = bytearray(b"GGUF" + struct.pack("<IQQ", GGUF_VERSION, len(plan.items), len(kvs)))
    for item in kvs:
        head += item
    offset = 0
    sizes = []
    for name, shape, ggml_type, _ in plan.items:
        # ggml lists dimensions innermost first: numpy's shape reversed.
        head += gguf_string(name) + struct.pack(f"<I{len(shape)}qiQ", len(shape), *reversed(shape),
                                                ggml_type, offset)
        size = nbytes(shape, ggml_type)
        sizes.append(size)
        offset += size + pad_to(size)
    head += b"\0" * pad_to(len(head))

    with replacing(path) as f:
        f.write(head)
        for (name, shape, ggml_type, how), size in zip(plan.items, sizes):
            data = encode(plan.array(st, how).reshape(shape), ggml_type)
            if data.nbytes != size:
                raise AssertionError(f"{name}: {data.nbytes} bytes, planned {size}")
            f.write(memoryview(data).cast("B"))
            f.write(b"\0" * pad_to(size))


# --- command line -----------------------------------------------------------

USAGE = "usage: convert-parakeet.py SRC_DIR OUT.gguf [--type f32|f16|q8_0|q4_0|q4_0-encoder|f32-encoder] [--revision SHA]"


def main(argv):
    args = list(argv)
    options = {"--type": "q8_0", "--revision": DEFAULT_REVISION}
    for flag in options:
        if flag in args:
            i = args.index(flag)
            if i + 1 >= len(args):
                raise ConvertError(f"{flag} needs a value")
            options[flag] = args[i + 1]
            del args[i : i + 2]
    if len(args) != 2 or any(a.startswith("--") for a in args):
        raise ConvertError(USAGE)
    if options["--type"] not in TYPES and options["--type"] not in (MIXED, STAGED):
        raise ConvertError(f"--type {options['--type']} is not one of {', '.join(TYPES)}")
    if not re.fullmatch(r"[0-9a-f]{40}", options["--revision"]):
        raise ConvertError(f"--revision {options['--revision']} is not a 40-digit commit hash")
    src_dir, dst = args
    if not os.path.isdir(src_dir):
        raise ConvertError(f"{src_dir}: not a folder")
    hp = Hparams(src_dir)
    tok = read_tokenizer(src_dir, hp)
    st = Safetensors(os.path.join(src_dir, "model.safetensors"))
    plan = Plan(hp, st, TYPES.get(options["--type"], options["--type"]))
    write_gguf(dst, hp, tok, options["--revision"], st, plan)


if __name__ == "__main__":
    run("convert-parakeet", main)
