#!/usr/bin/python3
"""Converts Silero VAD's 16 kHz safetensors weights to whisper.cpp's ggml VAD file.

Usage: convert-silero-vad.py IN.safetensors OUT.bin [--silero-version X.Y.Z]

The safetensors file in the silero-vad wheel names its tensors after the
tinygrad port (conv1..conv4, lstm_cell, final_conv, stft_conv); whisper.cpp
looks them up by the names of the PyTorch state dict, so the two are mapped
here by role, with every shape checked. Only numpy is needed: nothing of
torch or the safetensors package.
"""

import os
import struct
import sys

import numpy as np

# The converters' shared module, from beside this script, and no bytecode
# cache of it left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from converter_common import (  # noqa: E402
    GGML_F16, GGML_F32, GGML_MAGIC, ConvertError, Safetensors, replacing, run)

# Silero's frame and the context it keeps between frames at 16 kHz; the
# weights do not carry them, the model's own runner fixes them.
WINDOW = 512
CONTEXT = 64

# safetensors name -> (whisper.cpp name, expected shape, ggml type).
# whisper.cpp computes the convolutions via im2col on F16 kernels and will
# refuse a file whose kernel types differ, so those go out as F16; biases and
# the LSTM stay F32.
TENSORS = [
    ("stft_conv.weight", "_model.stft.forward_basis_buffer", (258, 1, 256), GGML_F16),
    ("conv1.weight", "_model.encoder.0.reparam_conv.weight", (128, 129, 3), GGML_F16),
    ("conv1.bias", "_model.encoder.0.reparam_conv.bias", (128,), GGML_F32),
    ("conv2.weight", "_model.encoder.1.reparam_conv.weight", (64, 128, 3), GGML_F16),
    ("conv2.bias", "_model.encoder.1.reparam_conv.bias", (64,), GGML_F32),
    ("conv3.weight", "_model.encoder.2.reparam_conv.weight", (64, 64, 3), GGML_F16),
    ("conv3.bias", "_model.encoder.2.reparam_conv.bias", (64,), GGML_F32),
    ("conv4.weight", "_model.encoder.3.reparam_conv.weight", (128, 64, 3), GGML_F16),
    ("conv4.bias", "_model.encoder.3.reparam_conv.bias", (128,), GGML_F32),
    ("lstm_cell.weight_ih", "_model.decoder.rnn.weight_ih", (512, 128), GGML_F32),
    ("lstm_cell.weight_hh", "_model.decoder.rnn.weight_hh", (512, 128), GGML_F32),
    ("lstm_cell.bias_ih", "_model.decoder.rnn.bias_ih", (512,), GGML_F32),
    ("lstm_cell.bias_hh", "_model.decoder.rnn.bias_hh", (512,), GGML_F32),
    ("final_conv.weight", "_model.decoder.decoder.2.weight", (1, 128, 1), GGML_F16),
    ("final_conv.bias", "_model.decoder.decoder.2.bias", (1,), GGML_F32),
]

def read_tensors(path):
    """Every tensor of the file, as float32: the weights are F32 and small."""
    st = Safetensors(path, floats=("F32",))
    return {name: st.load(name) for name in st.entries}


def check(tensors):
    expected = {src for src, _, _, _ in TENSORS}
    for src, _, shape, _ in TENSORS:
        if src not in tensors:
            raise ConvertError(f"tensor '{src}' is missing")
        if tensors[src].shape != shape:
            raise ConvertError(f"tensor '{src}' has shape {list(tensors[src].shape)}, expected {list(shape)}")
    extra = sorted(set(tensors) - expected)
    if extra:
        # Another layout than the one whisper.cpp's graph computes: converting
        # the known part would give a model that loads and answers wrongly.
        raise ConvertError(f"unexpected tensor(s) {', '.join(extra)}: not the Silero VAD 16 kHz layout")
    # F16 holds the kernels only if they stay well inside its range.
    for src, _, _, ttype in TENSORS:
        if ttype == GGML_F16 and np.abs(tensors[src]).max() > 6e4:
            raise ConvertError(f"tensor '{src}' exceeds the range of F16")


def hparams(tensors):
    convs = [tensors[f"conv{i}.weight"].shape for i in range(1, 5)]
    hidden = tensors["lstm_cell.weight_hh"].shape[1]
    lstm_in = tensors["lstm_cell.weight_ih"].shape[1]
    final = tensors["final_conv.weight"].shape
    out = [len(convs)]
    for c_out, c_in, k in convs:
        out += [c_in, c_out, k]
    out += [lstm_in, hidden, final[1], final[0]]
    return out


def write_ggml(tensors, path, version):
    out = bytearray()
    i32 = lambda *v: out.extend(struct.pack(f"<{len(v)}i", *v))
    i32(GGML_MAGIC)
    model_type = b"silero-16k"
    i32(len(model_type))
    out.extend(model_type)
    i32(*version)
    i32(WINDOW, CONTEXT)
    i32(*hparams(tensors))

    for src, dst, _, ttype in TENSORS:
        data = tensors[src]
        if src == "final_conv.weight":
            # A 1x1 convolution: whisper.cpp keeps it as a 2-D [128, 1] kernel.
            data = data.reshape(1, -1)
        data = data.astype("<f2" if ttype == GGML_F16 else "<f4")
        name = dst.encode()
        # ggml lists dimensions innermost first: numpy's shape reversed.
        i32(data.ndim, len(name), ttype, *reversed(data.shape))
        out.extend(name)
        out.extend(np.ascontiguousarray(data).tobytes())

    with replacing(path) as f:
        f.write(out)


def parse_version(text):
    parts = text.split(".")
    if len(parts) != 3 or not all(p.isdigit() for p in parts):
        raise ConvertError(f"version '{text}' is not X.Y.Z")
    return [int(p) for p in parts]


def main(argv):
    args = list(argv)
    version = [0, 0, 0]
    if "--silero-version" in args:
        i = args.index("--silero-version")
        if i + 1 >= len(args):
            raise ConvertError("--silero-version needs a value")
        version = parse_version(args[i + 1])
        del args[i : i + 2]
    if len(args) != 2:
        raise ConvertError("usage: convert-silero-vad.py IN.safetensors OUT.bin [--silero-version X.Y.Z]")
    src, dst = args
    tensors = read_tensors(src)
    check(tensors)
    write_ggml(tensors, dst, version)


if __name__ == "__main__":
    run("convert-silero-vad", main)
