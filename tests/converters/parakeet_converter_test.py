#!/usr/bin/python3
"""scripts/convert-parakeet.py by its results: a Parakeet TDT checkpoint
written here, of the real layout at a tiny size that its config.json gives,
converts to each type, read back by a GGUF reader of the test's own: names,
shapes, types and values, the batch norm folded, the quantized blocks those
of ggml's reference quantizer to the byte. Each damage done to the inputs
ends the run with one line naming the fault and leaves no file behind. The
real checkpoint, when set-up kept it, converts to the very file set-up made.
scripts/quantize-parakeet.cpp, which set-up runs on the converter's output,
by the same reader: ggml's q4_0 written by it is the converter's own.

    parakeet_converter_test.py CONVERTER [MODEL_ROOT [QUANTIZER]]
"""

import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

import numpy as np

import converter_check

CONVERTER = None
MODEL_ROOT = None
QUANTIZER = None

REVISION = "541d1f99c6b0c3cd0b11a95167540bb8edefd82b"
REAL_KEY = "parakeet-tdt-0.6b-v3"
REAL_SOURCE = os.path.join(".hub", "nvidia", REAL_KEY, REVISION)
# The form set-up makes: the converter's f32-encoder, its encoder then
# quantized to ggml's q4_K.
REAL_MADE = f"{REAL_KEY}-q4_k-encoder.gguf"

# The real network's layout with its sizes cut down: two encoder layers of
# width 64 in two heads, a two-layer LSTM of 32, a vocabulary of 8 pieces
# and the blank, three durations.
SIZES = {"hidden": 64, "layers": 2, "heads": 2, "ff": 128, "conv_kernel": 5, "channels": 8,
         "factor": 4, "sub_kernel": 3, "mel": 16, "dec": 32, "dec_layers": 2, "vocab": 9,
         "durations": [0, 1, 2]}

CONFIG = {
    "architectures": ["ParakeetForTDT"], "blank_token_id": 8, "decoder_hidden_size": 32,
    "durations": SIZES["durations"], "hidden_act": "relu", "max_symbols_per_step": 10,
    "model_type": "parakeet_tdt", "num_decoder_layers": 2, "pad_token_id": 1, "vocab_size": 9,
    "encoder_config": {
        "attention_bias": False, "conv_kernel_size": 5, "convolution_bias": False, "hidden_act": "silu",
        "hidden_size": 64, "intermediate_size": 128, "num_attention_heads": 2, "num_hidden_layers": 2,
        "num_key_value_heads": 2, "num_mel_bins": 16, "scale_input": False,
        "subsampling_conv_channels": 8, "subsampling_conv_kernel_size": 3,
        "subsampling_conv_stride": 2, "subsampling_factor": 4,
    },
}
PROCESSOR = {"feature_extractor": {"feature_size": 16, "hop_length": 160, "n_fft": 512, "preemphasis": 0.97,
                                   "sampling_rate": 16000, "win_length": 400}}
PIECES = ["<unk>", "<pad>", "\u2581", "a", "b", "\u2581a", "ab", "\u2581ab"]
TOKENIZER = {
    "added_tokens": [{"id": 0, "content": "<unk>", "special": True}, {"id": 1, "content": "<pad>", "special": True},
                     {"id": 3, "content": "a", "special": False}, {"id": 8, "content": "<blank>", "special": True}],
    "pre_tokenizer": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always", "split": True},
    "model": {"type": "BPE", "unk_token": "<unk>", "byte_fallback": True,
              "vocab": {p: i for i, p in enumerate(PIECES)},
              "merges": [["\u2581", "a"], ["a", "b"], ["\u2581a", "b"]]},
}

# ggml's quantize_row_q8_0_ref / q4_0_ref on the four rows of GOLDEN_ROWS,
# block by block: the rows are laid so that a rounding of halves to even,
# a scale taken from the largest magnitude's absolute value or an unclamped
# nibble each give other bytes.
GOLDEN_ROWS = [
    [127, 2.5, -2.5, 0.5, -0.5, 1.5, 3.5, -126.5, 0.49999997, -0.49999997, 5.5, -6.5, 100, -99.5, 64.5, 0,
     1, -1, 2, 7.25, -7.75, 11.5, 12.5, -13.5, 50.5, 60, -70.5, 80.25, 90.5, -110.5, 120.5, -0.0],
    [-8, -7.5, 0.5, 7.5, 8, -0.5, 3.25, -3.5, 1.5, -1.5, 2.5, -2.5, 4.5, -4.5, 5.5, -5.5,
     6.5, -6.5, 0, 1, -1, 2, -2, 3, -3, 0.25, -0.25, 0.75, -0.75, 7, -7, 6],
    list(np.random.default_rng(5).normal(0, 0.05, 32)),
    [0.0] * 32,
]
GOLDEN = {
    "q8_0": ["003c7f03fd01ff020481000006f9649c410001ff0207f80c0df2333cb9505b917900",
             "082c818908777ff834c818e828d847b957a967990010f020e030d004fc0cf46f915f",
             "9611c59fee1f5308d7c6377814a6ba750f81faabd2dccc29fbd51e3d88edb8f3a102",
             "00000000000000000000000000000000000000000000000000000000000000000000"],
    "q4_0": ["f0cb808888888878789f5848c83822fe0488",
             "003cf021899f7fa86bb55a878b967df41ee3",
             "8b218432576a5db98554abcf0972347f2980",
             "008088888888888888888888888888888888"],
}

GGML_TYPES = {0: "f32", 1: "f16", 2: "q4_0", 8: "q8_0", 12: "q4_K"}


def source_shapes(s=SIZES):
    h, c, k, d = s["hidden"], s["channels"], s["sub_kernel"], s["dec"]
    shapes = {"encoder.subsampling.layers.0.weight": (c, 1, k, k), "encoder.subsampling.layers.0.bias": (c,),
              "encoder.subsampling.layers.2.weight": (c, 1, k, k), "encoder.subsampling.layers.2.bias": (c,),
              "encoder.subsampling.layers.3.weight": (c, c, 1, 1), "encoder.subsampling.layers.3.bias": (c,),
              "encoder.subsampling.linear.weight": (h, c * s["mel"] // s["factor"]),
              "encoder.subsampling.linear.bias": (h,)}
    for n in range(s["layers"]):
        p = f"encoder.layers.{n}."
        for ffn in ("feed_forward1", "feed_forward2"):
            shapes[f"{p}{ffn}.linear1.weight"] = (s["ff"], h)
            shapes[f"{p}{ffn}.linear2.weight"] = (h, s["ff"])
        for norm in ("norm_feed_forward1", "norm_self_att", "norm_conv", "norm_feed_forward2", "norm_out"):
            shapes[f"{p}{norm}.weight"] = shapes[f"{p}{norm}.bias"] = (h,)
        for proj in ("q", "k", "v", "o", "relative_k"):
            shapes[f"{p}self_attn.{proj}_proj.weight"] = (h, h)
        shapes[f"{p}self_attn.bias_u"] = shapes[f"{p}self_attn.bias_v"] = (s["heads"], h // s["heads"])
        shapes[f"{p}conv.pointwise_conv1.weight"] = (2 * h, h, 1)
        shapes[f"{p}conv.depthwise_conv.weight"] = (h, 1, s["conv_kernel"])
        for stat in ("weight", "bias", "running_mean", "running_var"):
            shapes[f"{p}conv.norm.{stat}"] = (h,)
        shapes[f"{p}conv.pointwise_conv2.weight"] = (h, h, 1)
    shapes["encoder_projector.weight"], shapes["encoder_projector.bias"] = (d, h), (d,)
    shapes["decoder.embedding.weight"] = (s["vocab"], d)
    for j in range(s["dec_layers"]):
        shapes[f"decoder.lstm.weight_ih_l{j}"] = shapes[f"decoder.lstm.weight_hh_l{j}"] = (4 * d, d)
        shapes[f"decoder.lstm.bias_ih_l{j}"] = shapes[f"decoder.lstm.bias_hh_l{j}"] = (4 * d,)
    shapes["decoder.decoder_projector.weight"], shapes["decoder.decoder_projector.bias"] = (d, d), (d,)
    shapes["joint.head.weight"] = (s["vocab"] + len(s["durations"]), d)
    shapes["joint.head.bias"] = (s["vocab"] + len(s["durations"]),)
    return shapes


def fixture_tensors():
    rng = np.random.default_rng(36)
    tensors = {}
    for name, shape in source_shapes().items():
        if name.endswith("running_var"):
            tensors[name] = rng.uniform(0.2, 2.0, shape).astype(np.float32)
        else:
            tensors[name] = rng.normal(0, 0.1, shape).astype(np.float32)
    tensors["joint.head.weight"][:4] = np.array(GOLDEN_ROWS, np.float32)
    # The checkpoint keeps the batch norms' step counters too; nothing uses them.
    for n in range(SIZES["layers"]):
        tensors[f"encoder.layers.{n}.conv.norm.num_batches_tracked"] = np.array(1234, np.int64)
    return tensors


safetensors = converter_check.safetensors


def changed(replacements):
    """The fixture's tensors with some replaced; None removes one."""
    return converter_check.replaced(fixture_tensors(), replacements)


def edited(document, path, value):
    """A deep copy of document with the key at path (a tuple) set, or
    removed when value is None."""
    copy = json.loads(json.dumps(document))
    node = copy
    for key in path[:-1]:
        node = node[key]
    if value is None:
        del node[path[-1]]
    else:
        node[path[-1]] = value
    return copy


GOOD = safetensors(fixture_tensors())


FILE_NAMES = {"model": "model.safetensors", "config_json": "config.json",
              "processor_config_json": "processor_config.json", "tokenizer_json": "tokenizer.json"}


def source_files(**overrides):
    """The four files of the source folder; an override (by FILE_NAMES'
    keys) gives a file's bytes, or None to leave it out."""
    files = {"model.safetensors": GOOD, "config.json": json.dumps(CONFIG).encode(),
             "processor_config.json": json.dumps(PROCESSOR).encode(),
             "tokenizer.json": json.dumps(TOKENIZER).encode()}
    for key, data in overrides.items():
        if data is None:
            del files[FILE_NAMES[key]]
        else:
            files[FILE_NAMES[key]] = data
    return files


class Gguf:
    """A reader of the file the converter wrote, strict about what it
    reads: the header, every KV and tensor info, alignment, and the data
    section's size."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.blob = f.read()
        self.pos = 0
        magic = self.take(4)
        version, n_tensors, n_kv = self.unpack("<IQQ")
        assert (magic, version) == (b"GGUF", 3), (magic, version)
        self.kv = {}
        for _ in range(n_kv):
            key = self.string()
            assert key not in self.kv, key
            self.kv[key] = self.value(self.unpack("<i")[0])
        alignment = self.kv.get("general.alignment", 32)
        infos = []
        for _ in range(n_tensors):
            name = self.string()
            (n_dims,) = self.unpack("<I")
            dims = self.unpack(f"<{n_dims}q")
            ggml_type, offset = self.unpack("<iQ")
            infos.append((name, dims, GGML_TYPES[ggml_type], offset))
        data_start = self.pos + (-self.pos) % alignment
        assert all(b == 0 for b in self.blob[self.pos:data_start])
        self.tensors = {}
        end = 0
        for name, dims, ggml_type, offset in infos:
            assert offset % alignment == 0 and offset >= end, (name, offset, end)
            shape = tuple(reversed(dims))
            size = nbytes(shape, ggml_type)
            raw = self.blob[data_start + offset:data_start + offset + size]
            assert len(raw) == size, name
            assert name not in self.tensors, name
            self.tensors[name] = (ggml_type, shape, raw)
            end = offset + size
        assert len(self.blob) == data_start + end + (-end) % alignment, "the data section's size"

    def take(self, n):
        chunk = self.blob[self.pos:self.pos + n]
        assert len(chunk) == n, "read past the end"
        self.pos += n
        return chunk

    def unpack(self, fmt):
        values = struct.unpack_from(fmt, self.blob, self.pos)
        self.pos += struct.calcsize(fmt)
        return values

    def string(self):
        (n,) = self.unpack("<Q")
        return self.take(n).decode("utf-8")

    def value(self, vtype):
        scalar = {4: "<I", 5: "<i", 6: "<f", 7: "<?", 10: "<Q", 11: "<q", 12: "<d"}
        if vtype in scalar:
            return self.unpack(scalar[vtype])[0]
        if vtype == 8:
            return self.string()
        assert vtype == 9, vtype
        elem_type, n = self.unpack("<iQ")
        return [self.value(elem_type) for _ in range(n)]

    def array(self, name):
        ggml_type, shape, raw = self.tensors[name]
        return dequantize(raw, ggml_type).reshape(shape)


def nbytes(shape, ggml_type):
    count = int(np.prod(shape))
    return {"f32": 4 * count, "f16": 2 * count, "q8_0": count // 32 * 34, "q4_0": count // 32 * 18,
            "q4_K": count // 256 * 144}[ggml_type]


def block_scales(raw, ggml_type):
    size = 34 if ggml_type == "q8_0" else 18
    blocks = np.frombuffer(raw, np.uint8).reshape(-1, size)
    return blocks, blocks[:, :2].copy().view("<f2").astype(np.float32).ravel()


def dequantize(raw, ggml_type):
    if ggml_type == "f32":
        return np.frombuffer(raw, "<f4")
    if ggml_type == "f16":
        return np.frombuffer(raw, "<f2").astype(np.float32)
    blocks, d = block_scales(raw, ggml_type)
    if ggml_type == "q8_0":
        q = blocks[:, 2:].view(np.int8).astype(np.float32)
    else:
        q = np.concatenate([blocks[:, 2:] & 15, blocks[:, 2:] >> 4], axis=1).astype(np.float32) - 8
    return (q * d[:, None]).ravel()


def depthwise(x, kernel):
    """A depthwise convolution [C, K] over x [C, T] with 'same' padding."""
    channels, length = x.shape
    k = kernel.shape[-1]
    padded = np.pad(x.astype(np.float64), ((0, 0), (k // 2, k // 2)))
    return np.stack([sum(kernel[c, j] * padded[c, j:j + length] for j in range(k)) for c in range(channels)])


def batch_norm(y, gamma, beta, mean, var):
    """nn.BatchNorm1d in eval mode, at its default eps."""
    return (y - mean[:, None]) / np.sqrt(var[:, None] + 1e-5) * gamma[:, None] + beta[:, None]


def output_names():
    names = []
    for name in source_shapes():
        if ".conv.norm." in name:
            continue
        names.append(name)
        if name.endswith("depthwise_conv.weight"):
            names.append(name.replace(".weight", ".bias"))
    return names


def stored_smaller(name):
    """The matrices: 2-D, multiplied by, whole 32-wide blocks per row."""
    matrices = ("feed_forward1.linear1.weight", "feed_forward1.linear2.weight", "feed_forward2.linear1.weight",
                "feed_forward2.linear2.weight", "_proj.weight", "pointwise_conv1.weight", "pointwise_conv2.weight",
                "subsampling.linear.weight", "encoder_projector.weight", "decoder_projector.weight",
                "joint.head.weight")
    return name.endswith(matrices) or ".lstm.weight_" in name


EXPECTED_KV = {
    "general.architecture": "parakeet-tdt", "general.alignment": 32,
    "parakeet.hidden_size": 64, "parakeet.layers": 2, "parakeet.heads": 2, "parakeet.ff_size": 128,
    "parakeet.conv_kernel": 5, "parakeet.subsampling_channels": 8, "parakeet.subsampling_factor": 4,
    "parakeet.subsampling_kernel": 3, "parakeet.subsampling_stride": 2, "parakeet.mel_bins": 16,
    "parakeet.decoder_hidden": 32, "parakeet.decoder_layers": 2, "parakeet.vocab_size": 9,
    "parakeet.blank_id": 8, "parakeet.sample_rate": 16000, "parakeet.n_fft": 512, "parakeet.hop": 160,
    "parakeet.window": 400, "parakeet.durations": [0, 1, 2], "parakeet.max_symbols_per_step": 10,
    "parakeet.source": f"nvidia/parakeet-tdt-0.6b-v3@{REVISION}",
    "tokenizer.pieces": PIECES, "tokenizer.merges": ["\u2581 a", "a b", "\u2581a b"],
    "tokenizer.byte_fallback": True, "tokenizer.unk_id": 0, "tokenizer.word_prefix": "\u2581",
    "tokenizer.added_ids": [0, 1, 3], "tokenizer.special_ids": [0, 1],
}
FLOAT_KV = {"parakeet.preemphasis": 0.97, "parakeet.layer_norm_eps": 1e-5}


def write_folder(folder, files):
    os.makedirs(folder)
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


class ParakeetConverter(unittest.TestCase):
    def convert(self, tmp, files=None, *options):
        """Runs the converter on a source folder of files; returns (result,
        source folder, its files before, output folder, output path)."""
        in_dir, out_dir = os.path.join(tmp, "in"), os.path.join(tmp, "out")
        write_folder(in_dir, source_files() if files is None else files)
        os.makedirs(out_dir)
        before = converter_check.files_under(in_dir)
        out = os.path.join(out_dir, "parakeet.gguf")
        return converter_check.run(CONVERTER, in_dir, out, *options), in_dir, before, out_dir, out

    def converted(self, tmp, *options, files=None):
        result, _, _, out_dir, out = self.convert(tmp, files, *options)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        self.assertEqual(os.listdir(out_dir), ["parakeet.gguf"])
        return Gguf(out)

    def test_each_type_keeps_names_shapes_and_values(self):
        source = fixture_tensors()
        for type_name in ("f32", "f16", "q8_0", "q4_0", "q4_0-encoder", "f32-encoder"):
            with self.subTest(type_name), tempfile.TemporaryDirectory() as tmp:
                gguf = self.converted(tmp, "--type", type_name)
                self.assertEqual({k: v for k, v in gguf.kv.items() if k not in FLOAT_KV}, EXPECTED_KV)
                for key, value in FLOAT_KV.items():
                    self.assertAlmostEqual(gguf.kv[key], value, places=6)
                self.assertEqual(list(gguf.tensors), output_names())
                for name, (ggml_type, shape, _) in gguf.tensors.items():
                    want = type_name if type_name != "f32" and stored_smaller(name) else "f32"
                    if want in ("q4_0-encoder", "f32-encoder"):
                        # The encoder's matrices in 4 bits (or left whole for
                        # the quantizer), the transducer's in 8.
                        want = want[:-len("-encoder")] if name.startswith("encoder.") else "q8_0"
                    self.assertEqual(ggml_type, want, name)
                    if name.endswith("depthwise_conv.weight"):
                        self.assertEqual(shape, (SIZES["hidden"], SIZES["conv_kernel"]))
                        continue
                    if name.endswith("depthwise_conv.bias"):
                        continue
                    original = source[name].reshape(shape) if "pointwise" in name else source[name]
                    self.assertEqual(shape, original.shape, name)
                    self.assert_close(name, original, gguf.tensors[name])

    def assert_close(self, name, original, stored):
        ggml_type, shape, raw = stored
        value = dequantize(raw, ggml_type).reshape(shape)
        if ggml_type == "f32":
            np.testing.assert_array_equal(value, original, name)
            return
        if ggml_type == "f16":
            np.testing.assert_array_equal(value, original.astype(np.float16).astype(np.float32), name)
            return
        # Within half a step of the block's scale d (as computed, before
        # its rounding to half precision), but for the 4-bit form's positive
        # end, clamped one step short, which is within a step.
        _, d16 = block_scales(raw, ggml_type)
        blocks = original.reshape(-1, 32).astype(np.float64)
        if ggml_type == "q8_0":
            d, steps = np.abs(blocks).max(axis=1) / 127, 127
        else:
            d, steps = blocks[np.arange(len(blocks)), np.abs(blocks).argmax(axis=1)] / -8, 8
        with np.errstate(divide="ignore", invalid="ignore"):
            clamped = blocks / d[:, None] > 7.5 if ggml_type == "q4_0" else np.zeros(blocks.shape, bool)
        bound = np.where(clamped, 1.0, 0.5) * np.abs(d)[:, None] \
            + (steps * np.abs(d16 - d) + 1e-7)[:, None]
        error = np.abs(value.reshape(-1, 32) - blocks)
        self.assertTrue((error <= bound).all(), f"{name}: {error.max()} beyond its block's step")

    def test_blocks_are_ggml_reference_quantizer_bytes(self):
        for type_name, blocks in GOLDEN.items():
            with self.subTest(type_name), tempfile.TemporaryDirectory() as tmp:
                raw = self.converted(tmp, "--type", type_name).tensors["joint.head.weight"][2]
                size = len(blocks[0]) // 2
                self.assertEqual([raw[i * size:(i + 1) * size].hex() for i in range(4)], blocks)

    def test_the_default_type_is_q8_0_and_the_revision_is_recorded(self):
        other = "0123456789abcdef0123456789abcdef01234567"
        with tempfile.TemporaryDirectory() as tmp:
            gguf = self.converted(tmp, "--revision", other)
            self.assertEqual(gguf.tensors["joint.head.weight"][0], "q8_0")
            self.assertEqual(gguf.kv["parakeet.source"], f"nvidia/parakeet-tdt-0.6b-v3@{other}")

    def test_batch_norm_is_folded_into_the_depthwise_convolution(self):
        source = fixture_tensors()
        x = np.random.default_rng(3).normal(0, 1, (SIZES["hidden"], 20))
        with tempfile.TemporaryDirectory() as tmp:
            gguf = self.converted(tmp, "--type", "q4_0")
            for n in range(SIZES["layers"]):
                with self.subTest(layer=n):
                    p = f"encoder.layers.{n}.conv."
                    norm = [source[p + "norm." + s] for s in ("weight", "bias", "running_mean", "running_var")]
                    want = batch_norm(depthwise(x, source[p + "depthwise_conv.weight"][:, 0, :]), *norm)
                    self.assertEqual(gguf.tensors[p + "depthwise_conv.bias"][0], "f32")
                    kernel = gguf.array(p + "depthwise_conv.weight")
                    got = depthwise(x, kernel) + gguf.array(p + "depthwise_conv.bias")[:, None]
                    np.testing.assert_allclose(got, want, rtol=0, atol=1e-5)

    def test_half_precision_checkpoints_convert_to_the_same_values(self):
        tensors = fixture_tensors()
        floats = [n for n in tensors if tensors[n].dtype == np.float32]
        for dtype, rounded in (("F16", lambda a: a.astype(np.float16).astype(np.float32)),
                               ("BF16", lambda a: (a.view(np.uint32) & 0xFFFF0000).view(np.float32))):
            with self.subTest(dtype), tempfile.TemporaryDirectory() as tmp:
                blob = safetensors(tensors, {n: dtype for n in floats})
                gguf = self.converted(tmp, "--type", "f32", files=source_files(model=blob))
                for name in ("encoder.layers.1.self_attn.bias_v", "decoder.embedding.weight"):
                    np.testing.assert_array_equal(gguf.array(name), rounded(tensors[name]), name)

    def test_each_damage_fails_with_one_line_and_no_file(self):
        for why, files, options, pattern in failures():
            with self.subTest(why), tempfile.TemporaryDirectory() as tmp:
                result, in_dir, before, out_dir, _ = self.convert(tmp, files, *options)
                converter_check.assert_fails_cleanly(self, result, pattern, out_dir, before, in_dir)

    def test_an_output_folder_that_does_not_exist(self):
        with tempfile.TemporaryDirectory() as tmp:
            in_dir = os.path.join(tmp, "in")
            write_folder(in_dir, source_files())
            gone = os.path.join(tmp, "gone")
            result = converter_check.run(CONVERTER, in_dir, os.path.join(gone, "parakeet.gguf"))
            converter_check.assert_fails_cleanly(
                self, result, r"cannot write .*gone/parakeet\.gguf: No such file", gone,
                sorted(source_files()), in_dir)

    def test_the_real_checkpoint_gives_the_model_setup_made(self):
        source = os.path.join(MODEL_ROOT or "", REAL_SOURCE)
        if not MODEL_ROOT or not os.path.isfile(os.path.join(source, "model.safetensors")):
            self.skipTest(f"set-up has not kept {REAL_KEY} under {MODEL_ROOT}/.hub")
        if QUANTIZER is None:
            self.skipTest("no quantizer named")
        # Beside the models, as set-up makes it: the staged float32 encoder is
        # 2.4 GB, more than a small /tmp holds.
        with tempfile.TemporaryDirectory(dir=MODEL_ROOT, prefix=".converter-test.") as tmp:
            staged, out = os.path.join(tmp, "staged.gguf"), os.path.join(tmp, REAL_MADE)
            result = converter_check.run(CONVERTER, source, staged, "--revision", REVISION, "--type", "f32-encoder")
            self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
            result = quantize(staged, out, "q4_K", "encoder.")
            self.assertEqual((result.returncode, result.stderr), (0, ""))
            gguf = Gguf(out)
            self.assertEqual([gguf.kv[f"parakeet.{k}"] for k in ("hidden_size", "layers", "heads", "vocab_size")],
                             [1024, 24, 8, 8193])
            self.assertEqual(len(gguf.kv["tokenizer.pieces"]), 8192)
            self.assertEqual(gguf.tensors["encoder.layers.23.conv.depthwise_conv.weight"][:2], ("f32", (1024, 9)))
            self.assertEqual(gguf.tensors["encoder.layers.23.feed_forward2.linear1.weight"][0], "q4_K")
            self.assertEqual(gguf.tensors["joint.head.weight"][0], "q8_0")
            made = os.path.join(MODEL_ROOT, REAL_MADE)
            # A model made by another converter is made again by set-up, not
            # compared here.
            if os.path.isfile(made) and converter_check.made_by(
                    os.path.join(MODEL_ROOT, ".fetched-from"), REAL_MADE, CONVERTER):
                self.assertEqual(converter_check.sha256_of(out), converter_check.sha256_of(made))


def quantize(*args):
    return subprocess.run([QUANTIZER, *args], capture_output=True, text=True, timeout=converter_check.RUN_SECONDS)


class ParakeetQuantizer(unittest.TestCase):
    def setUp(self):
        if QUANTIZER is None:
            self.skipTest("no quantizer named")

    def staged(self, tmp):
        in_dir = os.path.join(tmp, "in")
        write_folder(in_dir, source_files())
        staged = os.path.join(tmp, "staged.gguf")
        result = converter_check.run(CONVERTER, in_dir, staged, "--type", "f32-encoder")
        self.assertEqual(result.returncode, 0, result.stderr)
        return staged

    def test_ggml_q4_0_of_the_encoder_is_the_converters_own(self):
        # Two writers of one layout and two quantizers of one format: every
        # key, tensor, offset and block the same, byte for byte.
        with tempfile.TemporaryDirectory() as tmp:
            staged = self.staged(tmp)
            ours = os.path.join(tmp, "quantized.gguf")
            result = quantize(staged, ours, "q4_0", "encoder.")
            self.assertEqual((result.returncode, result.stderr), (0, ""))
            self.assertRegex(result.stdout, r"quantized\.gguf: \d+ matrices of \d+ in q4_0")
            theirs = os.path.join(tmp, "converted.gguf")
            result = converter_check.run(CONVERTER, os.path.join(tmp, "in"), theirs, "--type", "q4_0-encoder")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(Gguf(ours).blob, Gguf(theirs).blob)

    def test_each_fault_fails_with_one_line_and_no_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            staged = self.staged(tmp)
            cut = os.path.join(tmp, "cut.gguf")
            with open(staged, "rb") as whole, open(cut, "wb") as part:
                part.write(whole.read()[:-5000])
            not_gguf = os.path.join(tmp, "not.gguf")
            with open(not_gguf, "wb") as f:
                f.write(b"not a model at all")
            out_dir = os.path.join(tmp, "out")
            os.mkdir(out_dir)
            out = os.path.join(out_dir, "quantized.gguf")
            for why, args, pattern in [
                ("a type that is not a block type", (staged, out, "f16", "encoder."), r"not a block type .*: f16"),
                ("a type ggml does not know", (staged, out, "q9_9", "encoder."), r"not a block type .*: q9_9"),
                ("no matrix under the prefix", (staged, out, "q4_0", "nothing."), r"no float32 matrix under 'nothing\.'"),
                ("not a GGUF file", (not_gguf, out, "q4_0", "encoder."), r"not a GGUF file"),
                ("a file cut short", (cut, out, "q4_0", "encoder."), r"cut\.gguf: "),
                ("too few arguments", (staged, out, "q4_0"), r"usage: quantize-parakeet"),
            ]:
                with self.subTest(why):
                    result = quantize(*args)
                    lines = result.stderr.splitlines()
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertEqual(len(lines), 1, f"not one line: {result.stderr!r}")
                    self.assertRegex(lines[0], pattern)
                    self.assertEqual(os.listdir(out_dir), [])


def failures():
    """(why, the source folder's files, options, the line's pattern)."""
    tensors = fixture_tensors
    nan = tensors()["decoder.lstm.weight_hh_l1"].copy()
    nan[5, 6] = np.inf
    negative = tensors()["encoder.layers.1.conv.norm.running_var"].copy()
    negative[7] = -0.5
    cfg = lambda path, value: source_files(config_json=json.dumps(edited(CONFIG, path, value)).encode())
    tok = lambda path, value: source_files(tokenizer_json=json.dumps(edited(TOKENIZER, path, value)).encode())
    proc = lambda path, value: source_files(
        processor_config_json=json.dumps(edited(PROCESSOR, path, value)).encode())
    enc = ("encoder_config",)
    fe = ("feature_extractor",)
    return [
        ("no weights", source_files(model=None), (), r"model\.safetensors: missing"),
        ("no config.json", source_files(config_json=None), (), r"config\.json: missing"),
        ("no processor_config.json", source_files(processor_config_json=None), (),
         r"processor_config\.json: missing"),
        ("no tokenizer.json", source_files(tokenizer_json=None), (), r"tokenizer\.json: missing"),
        ("weights cut in the middle", source_files(model=GOOD[:len(GOOD) // 2]), (),
         r"model\.safetensors: tensor '.*' lies at bytes .*beyond the \d+ bytes of data \(file truncated\?\)"),
        ("weights cut by their last byte", source_files(model=GOOD[:-1]), (),
         r"tensor 'encoder\.layers\.1\.conv\.norm\.num_batches_tracked' lies at bytes .* \(file truncated\?\)"),
        ("weights cut inside their header", source_files(model=GOOD[:100]), (),
         r"header length \d+ does not fit the file"),
        ("weights emptied", source_files(model=b""), (), r"too short for a safetensors file"),
        ("a damaged header", source_files(model=GOOD[:8] + b"#" + GOOD[9:]), (), r"header is not valid JSON"),
        ("a tensor missing", source_files(model=safetensors(changed({"decoder.lstm.bias_hh_l1": None}))), (),
         r"model\.safetensors: tensor 'decoder\.lstm\.bias_hh_l1' is missing"),
        ("a tensor of another shape",
         source_files(model=safetensors(changed({"encoder.layers.1.conv.depthwise_conv.weight":
                                                 np.zeros((64, 1, 7), np.float32)}))), (),
         r"tensor 'encoder\.layers\.1\.conv\.depthwise_conv\.weight' has shape \[64, 1, 7\], expected \[64, 1, 5\]"),
        ("a dtype the converter does not know",
         source_files(model=safetensors(tensors(), {"joint.head.bias": "F8_E4M3"})), (),
         r"tensor 'joint\.head\.bias' is F8_E4M3, expected F32, F16 or BF16"),
        ("integers for a weight",
         source_files(model=safetensors(tensors(), {"encoder_projector.bias": "I64"})), (),
         r"tensor 'encoder_projector\.bias' is I64, expected F32, F16 or BF16"),
        ("an infinity in a weight", source_files(model=safetensors(changed({"decoder.lstm.weight_hh_l1": nan}))),
         (), r"tensor 'decoder\.lstm\.weight_hh_l1' holds non-finite values"),
        ("a negative variance",
         source_files(model=safetensors(changed({"encoder.layers.1.conv.norm.running_var": negative}))), (),
         r"tensor 'encoder\.layers\.1\.conv\.norm\.running_var' holds a negative variance"),
        ("a tensor the layout lacks",
         source_files(model=safetensors(changed({"encoder.layers.2.norm_out.bias": np.zeros(64, np.float32)}))),
         (), r"unexpected tensor\(s\) encoder\.layers\.2\.norm_out\.bias: not the layout config\.json describes"),
        ("config.json larger than the weights", cfg(enc + ("intermediate_size",), 256), (),
         r"tensor 'encoder\.layers\.0\.feed_forward1\.linear1\.weight' has shape \[128, 64\], expected \[256, 64\]"),
        ("config.json with one layer more", cfg(enc + ("num_hidden_layers",), 3), (),
         r"tensor 'encoder\.layers\.2\.feed_forward1\.linear1\.weight' is missing"),
        ("config.json not JSON", source_files(config_json=b"{\"encoder_config\": "), (),
         r"config\.json: not valid JSON"),
        ("config.json without a size", cfg(enc + ("hidden_size",), None), (),
         r"config\.json: encoder_config\.hidden_size is missing or not int"),
        ("projections with biases", cfg(enc + ("attention_bias",), True), (),
         r"config\.json: encoder_config\.attention_bias is true, only false is supported"),
        ("another activation", cfg(enc + ("hidden_act",), "gelu"), (),
         r"encoder_config\.hidden_act is \"gelu\", only \"silu\" is supported"),
        ("heads that do not divide the width",
         source_files(config_json=json.dumps(edited(edited(CONFIG, enc + ("num_attention_heads",), 3),
                                                    enc + ("num_key_value_heads",), 3)).encode()), (),
         r"hidden_size 64 is not a multiple of num_attention_heads 3"),
        ("a subsampling that is not a power of 2", cfg(enc + ("subsampling_factor",), 6), (),
         r"subsampling_factor 6 is not a power of 2"),
        ("a blank outside the vocabulary", cfg(("blank_token_id",), 9), (),
         r"blank_token_id 9 lies outside vocab_size 9"),
        ("mel bins the config does not have", proc(fe + ("feature_size",), 80), (),
         r"processor_config\.json: feature_extractor\.feature_size 80 differs from num_mel_bins 16"),
        ("no preemphasis", proc(fe + ("preemphasis",), None), (),
         r"feature_extractor\.preemphasis is missing or not a number"),
        ("a tokenizer a piece short", tok(("model", "vocab"), {p: i for i, p in enumerate(PIECES[:-1])}), (),
         r"tokenizer\.json: model\.vocab has 7 pieces, config\.json's vocab_size 9 needs 8"),
        ("a tokenizer with an id twice", tok(("model", "vocab"), {**{p: i for i, p in enumerate(PIECES)}, "x": 3}),
         (), r"model\.vocab gives 'x' the id 3, not one of 8 distinct ids"),
        ("a merge of three", tok(("model", "merges"), [["a", "b", "c"]]), (),
         r"merge \[\"a\", \"b\", \"c\"\] is not a pair of pieces"),
        ("an added token that is not its piece",
         tok(("added_tokens",), [{"id": 4, "content": "c", "special": False}]), (),
         r"added token \"c\" does not match model\.vocab's piece for id 4"),
        ("not a BPE tokenizer", tok(("model", "type"), "Unigram"), (), r"model is not a BPE tokenizer"),
        ("a type ggml's reader would not know", None, ("--type", "q5_1"),
         r"--type q5_1 is not one of f32, f16, q8_0, q4_0"),
        ("a revision that is a branch", None, ("--revision", "main"),
         r"--revision main is not a 40-digit commit hash"),
    ]


if __name__ == "__main__":
    converter_check.main(sys.modules[__name__])
