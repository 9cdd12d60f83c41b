#!/usr/bin/python3
"""scripts/convert-whisper-hf.py by its results: a tiny Whisper written here
in transformers' layout (one layer each side, width 4, in safetensors)
converts, and read back, every tensor is the fixture's under whisper.cpp's
name, shape and type; each damage done to it ends the run with one line
naming the fault and leaves no file behind. The real tiny.en files, when
set-up kept them under MODEL_ROOT/.hub, convert to the very file set-up made,
and cut in half fail like the fixture.

    whisper_hf_converter_test.py CONVERTER [MODEL_ROOT]
"""

import json
import os
import shutil
import struct
import sys
import tempfile
import unittest

import numpy as np

import converter_check

CONVERTER = None
MODEL_ROOT = None

WIDTH = 4
N_MELS = 80
AUDIO_CTX = 6
TEXT_CTX = 4
# English-only: end-of-text must be token 50256, and a few special tokens
# follow it as in Whisper's own vocabulary.
ORDINARY_TOKENS = 50256
SPECIAL = ["<|endoftext|>", "<|startoftranscript|>", "<|notimestamps|>", "<|nospeech|>"]
N_VOCAB = ORDINARY_TOKENS + len(SPECIAL)

GGML_MAGIC = 0x67676D6C
GGML_F32, GGML_F16 = 0, 1


def fixture_tensors(w=WIDTH, n_vocab=N_VOCAB, prefix="model."):
    """transformers' name -> float32 array of the smallest model the
    converter accepts."""
    rng = np.random.default_rng(36)
    shapes = {
        "encoder.conv1.weight": (w, N_MELS, 3), "encoder.conv1.bias": (w,),
        "encoder.conv2.weight": (w, w, 3), "encoder.conv2.bias": (w,),
        "encoder.embed_positions.weight": (AUDIO_CTX, w),
        "encoder.layer_norm.weight": (w,), "encoder.layer_norm.bias": (w,),
        "decoder.embed_positions.weight": (TEXT_CTX, w),
        "decoder.embed_tokens.weight": (n_vocab, w),
        "decoder.layer_norm.weight": (w,), "decoder.layer_norm.bias": (w,),
    }

    def add(name, rows, cols=None, bias=True):
        shapes[f"{name}.weight"] = (rows,) if cols is None else (rows, cols)
        if bias:
            shapes[f"{name}.bias"] = (rows,)

    def attention(name):
        add(f"{name}.q_proj", w, w)
        add(f"{name}.k_proj", w, w, bias=False)
        add(f"{name}.v_proj", w, w)
        add(f"{name}.out_proj", w, w)

    for side in ("encoder", "decoder"):
        layer = f"{side}.layers.0"
        attention(f"{layer}.self_attn")
        add(f"{layer}.self_attn_layer_norm", w)
        add(f"{layer}.fc1", 4 * w, w)
        add(f"{layer}.fc2", w, 4 * w)
        add(f"{layer}.final_layer_norm", w)
    attention("decoder.layers.0.encoder_attn")
    add("decoder.layers.0.encoder_attn_layer_norm", w)
    return {prefix + name: rng.normal(0, 0.1, shape).astype(np.float32)
            for name, shape in shapes.items()}


def to_bf16_bits(array):
    return (array.astype(np.float32).view(np.uint32) >> 16).astype("<u2")


safetensors = converter_check.safetensors


def as_stored(array, dtype):
    """What the converter reads back of a fixture array stored as dtype."""
    if dtype == "F16":
        return array.astype(np.float16).astype(np.float32)
    if dtype == "BF16":
        return (to_bf16_bits(array).astype(np.uint32) << 16).view(np.float32)
    return array


def config(**changes):
    value = {"model_type": "whisper", "architectures": ["WhisperForConditionalGeneration"],
             "activation_function": "gelu", "scale_embedding": False,
             "d_model": WIDTH, "encoder_layers": 1, "decoder_layers": 1,
             "encoder_attention_heads": 2, "decoder_attention_heads": 2,
             "num_mel_bins": N_MELS, "max_source_positions": AUDIO_CTX,
             "max_target_positions": TEXT_CTX, "vocab_size": N_VOCAB}
    value.update(changes)
    return json.dumps(value)


def ordinary(i):
    """A distinct token of letters for each id, as the byte map writes them."""
    letters = "abcdefghijklmnopqrstuvwxyz"
    text = ""
    while True:
        text += letters[i % 26]
        i //= 26
        if not i:
            return text


def vocab(count=ORDINARY_TOKENS):
    tokens = {ordinary(i): i for i in range(count)}
    tokens["<|endoftext|>"] = count
    return json.dumps(tokens)


def added_tokens(first=ORDINARY_TOKENS + 1, names=SPECIAL[1:]):
    return json.dumps({name: first + i for i, name in enumerate(names)})


def good_inputs():
    return {"model.safetensors": safetensors(fixture_tensors()), "config.json": config(),
            "vocab.json": vocab(), "added_tokens.json": added_tokens()}


def changed(**files):
    """The good inputs with some files replaced (bytes or text) or removed
    (None)."""
    inputs = good_inputs()
    inputs.update({name.replace("__", "."): value for name, value in files.items()})
    return inputs


def with_value(name, row, col, value):
    tensors = fixture_tensors()
    tensors[name] = tensors[name].copy()
    tensors[name][row, col] = value
    return safetensors(tensors)


def without(name):
    tensors = fixture_tensors()
    del tensors[name]
    return safetensors(tensors)


def renamed(old, new):
    return {(k.replace(old, new)): v for k, v in fixture_tensors().items()}


def noise(length):
    return np.random.default_rng(7).integers(0, 256, length, dtype=np.uint8).tobytes()


GOOD = safetensors(fixture_tensors())


def set_span(name, begin, end):
    def edit(header):
        header[name]["data_offsets"] = [begin, end]
    return edit


def vocab_with(token, token_id):
    tokens = json.loads(vocab())
    tokens[token] = token_id
    return json.dumps(tokens)


def vocab_replacing(old, new):
    tokens = json.loads(vocab())
    tokens[new] = tokens.pop(old)
    return json.dumps(tokens)


# (why, the inputs, the line's pattern). Every damage a download, a disk or
# a wrong file can do.
FAILURES = [
    ("model.safetensors cut in the middle", changed(model__safetensors=GOOD[:len(GOOD) // 2]),
     r"model\.safetensors: tensor '.*' lies at bytes \d+\.\.\d+, beyond the \d+ bytes of data \(file truncated\?\)"),
    ("model.safetensors cut by its last byte", changed(model__safetensors=GOOD[:-1]),
     r"model\.safetensors: tensor 'model\.decoder\.layers\.0\.encoder_attn_layer_norm\.bias' lies at bytes .* "
     r"\(file truncated\?\)"),
    ("model.safetensors emptied", changed(model__safetensors=b""),
     r"model\.safetensors: too short for a safetensors file \(0 bytes\)"),
    ("model.safetensors cut inside its header", changed(model__safetensors=GOOD[:100]),
     r"model\.safetensors: header length \d+ does not fit the file's 92 bytes after it"),
    ("noise in place of model.safetensors", changed(model__safetensors=noise(len(GOOD))),
     r"model\.safetensors: header length \d+ does not fit the file's \d+ bytes after it "
     r"\(truncated, or not safetensors\)"),
    ("a header that is not JSON",
     changed(model__safetensors=struct.pack("<Q", 16) + b"{not json at all" + GOOD[8:]),
     r"model\.safetensors: header is not valid JSON"),
    ("noise after the last tensor", changed(model__safetensors=GOOD + noise(64)),
     r"model\.safetensors: 64 unexpected bytes after its last tensor"),
    ("a tensor's span shorter than its shape",
     changed(model__safetensors=safetensors(fixture_tensors(), header_edit=set_span(
         "model.decoder.layer_norm.bias", 0, 8))),
     r"tensor 'model\.decoder\.layer_norm\.bias' holds 8 bytes for F32 of shape \[4\], which needs 16"),
    ("two tensors over the same bytes",
     changed(model__safetensors=safetensors(fixture_tensors(), header_edit=set_span(
         "model.decoder.layer_norm.bias", 0, 16))),
     r"model\.safetensors: tensor 'model\.encoder\.conv1\.weight' overlaps 'model\.decoder\.layer_norm\.bias' "
     r"at bytes 0\.\.16"),
    ("an integer tensor",
     changed(model__safetensors=safetensors({**fixture_tensors(),
                                             "model.decoder.layer_norm.bias": np.zeros(4, np.int8)})),
     r"tensor 'model\.decoder\.layer_norm\.bias' is I8, expected F32, F16 or BF16"),
    ("a NaN in a weight",
     changed(model__safetensors=with_value("model.decoder.layers.0.fc1.weight", 1, 2, np.nan)),
     r"tensor 'model\.decoder\.layers\.0\.fc1\.weight' holds non-finite values"),
    ("a weight beyond float16",
     changed(model__safetensors=with_value("model.encoder.layers.0.self_attn.v_proj.weight", 0, 1, 1e6)),
     r"'encoder\.blocks\.0\.attn\.value\.weight' holds values beyond float16's range"),
    ("a tensor missing", changed(model__safetensors=without("model.decoder.layer_norm.bias")),
     r"missing tensor 'decoder\.layer_norm\.bias'"),
    ("a tensor of the wrong shape",
     changed(model__safetensors=safetensors({**fixture_tensors(),
                                             "model.encoder.layers.0.fc2.weight": np.zeros((4, 4), np.float32)})),
     r"'encoder\.layers\.0\.fc2\.weight' has shape \[4, 4\], expected \[4, 16\]"),
    ("the decoder's only layer numbered 1",
     changed(model__safetensors=safetensors(renamed("decoder.layers.0.", "decoder.layers.1.")),
             config__json=config(decoder_layers=2)),
     r"decoder layer 0 is missing"),
    ("an output projection of its own",
     changed(model__safetensors=safetensors({**fixture_tensors(),
                                             "proj_out.weight": np.ones((N_VOCAB, WIDTH), np.float32)})),
     r"proj_out\.weight differs from the token embedding"),
    ("no model.safetensors", changed(model__safetensors=None), r"there is no model\.safetensors"),
    ("no config.json", changed(config__json=None), r"there is no config\.json"),
    ("config.json cut short", changed(config__json=config()[:20]), r"config\.json is not valid JSON"),
    ("config.json of another width", changed(config__json=config(d_model=8)),
     r"config\.json: d_model is 8 but the weights have 4"),
    ("heads that do not divide the width", changed(config__json=config(encoder_attention_heads=3)),
     r"encoder_attention_heads 3 does not divide width 4"),
    ("no decoder heads", changed(config__json=json.dumps(
        {k: v for k, v in json.loads(config()).items() if k != "decoder_attention_heads"})),
     r"decoder_attention_heads None does not divide width 4"),
    ("another activation", changed(config__json=config(activation_function="relu")),
     r"activation_function is 'relu', whisper\.cpp only runs 'gelu'"),
    ("no vocab.json", changed(vocab__json=None), r"there is no vocab\.json"),
    ("no added_tokens.json", changed(added_tokens__json=None), r"there is no added_tokens\.json"),
    ("a vocabulary one token short", changed(added_tokens__json=added_tokens(names=SPECIAL[1:-1])),
     rf"hold {N_VOCAB - 1} tokens but the embeddings have {N_VOCAB} rows"),
    ("a vocabulary one token long", changed(added_tokens__json=added_tokens(names=SPECIAL[1:] + ["<|x|>"])),
     rf"hold {N_VOCAB + 1} tokens but the embeddings have {N_VOCAB} rows"),
    ("two tokens with one id", changed(vocab__json=vocab_with("zzzzz", 7)),
     r"vocab\.json: id 7 is both 'h' and 'zzzzz'"),
    ("an id left out", changed(vocab__json=vocab_with("b", N_VOCAB + 3)),
     r"leave out token id 1$"),
    ("end-of-text a token late", changed(vocab__json=vocab(ORDINARY_TOKENS + 1),
                                         added_tokens__json=added_tokens(ORDINARY_TOKENS + 2, SPECIAL[1:3])),
     r"<\|endoftext\|> is token 50257, whisper\.cpp expects 50256 for an? English-only vocabulary"),
    ("a token outside the byte map", changed(vocab__json=vocab_replacing("c", "c€")),
     r"vocab\.json: token 2 'c€' holds '€', outside GPT-2's byte map"),
    ("vocab.json not UTF-8", changed(vocab__json=b'{"\xff": 0}'), r"vocab\.json is not valid UTF-8"),
]


def write_inputs(folder, inputs):
    os.makedirs(folder)
    for name, content in inputs.items():
        if content is None:
            continue
        mode = "wb" if isinstance(content, bytes) else "w"
        with open(os.path.join(folder, name), mode, **({} if mode == "wb" else {"encoding": "utf-8"})) as f:
            f.write(content)


def read_ggml(path):
    """(hparams, mel filters, tokens, {name: (type, shape as numpy has it,
    values as float32)}) of a whisper.cpp model file."""
    with open(path, "rb") as f:
        data = f.read()
    pos = 0

    def i32(count=1):
        nonlocal pos
        values = struct.unpack_from(f"<{count}i", data, pos)
        pos += 4 * count
        return values

    (magic,) = i32()
    assert magic == GGML_MAGIC, hex(magic)
    hparams = i32(11)
    rows, cols = i32(2)
    filters = np.frombuffer(data, "<f4", rows * cols, pos).reshape(rows, cols)
    pos += 4 * rows * cols
    (count,) = i32()
    tokens = []
    for _ in range(count):
        (length,) = i32()
        tokens.append(data[pos:pos + length])
        pos += length
    tensors = {}
    while pos < len(data):
        ndim, name_len, kind = i32(3)
        dims = i32(ndim)
        name = data[pos:pos + name_len].decode()
        pos += name_len
        n = int(np.prod(dims))
        dtype = "<f2" if kind == GGML_F16 else "<f4"
        values = np.frombuffer(data, dtype, n, pos).astype(np.float32).reshape(tuple(reversed(dims)))
        pos += n * np.dtype(dtype).itemsize
        tensors[name] = (kind, values)
    return hparams, filters, tokens, tensors


def expected_tensors(source, dtype):
    """whisper.cpp's name -> (type, values) the fixture must become."""
    t = {k.removeprefix("model."): as_stored(v, dtype) for k, v in source.items()}
    out = {}

    def put(ggml, hf, half, shape=None):
        values = t[hf] if shape is None else t[hf].reshape(shape)
        if half:
            out[ggml] = (GGML_F16, values.astype(np.float16).astype(np.float32))
        else:
            out[ggml] = (GGML_F32, values)

    def linear(ggml, hf, bias=True):
        put(f"{ggml}.weight", f"{hf}.weight", True)
        if bias:
            put(f"{ggml}.bias", f"{hf}.bias", False)

    def norm(ggml, hf):
        put(f"{ggml}.weight", f"{hf}.weight", False)
        put(f"{ggml}.bias", f"{hf}.bias", False)

    def attention(ggml, hf):
        linear(f"{ggml}.query", f"{hf}.q_proj")
        linear(f"{ggml}.key", f"{hf}.k_proj", bias=False)
        linear(f"{ggml}.value", f"{hf}.v_proj")
        linear(f"{ggml}.out", f"{hf}.out_proj")

    put("encoder.positional_embedding", "encoder.embed_positions.weight", False)
    put("encoder.conv1.weight", "encoder.conv1.weight", True)
    put("encoder.conv1.bias", "encoder.conv1.bias", False, (WIDTH, 1))
    put("encoder.conv2.weight", "encoder.conv2.weight", True)
    put("encoder.conv2.bias", "encoder.conv2.bias", False, (WIDTH, 1))
    for side in ("encoder", "decoder"):
        ggml, hf = f"{side}.blocks.0", f"{side}.layers.0"
        norm(f"{ggml}.attn_ln", f"{hf}.self_attn_layer_norm")
        attention(f"{ggml}.attn", f"{hf}.self_attn")
        if side == "decoder":
            norm(f"{ggml}.cross_attn_ln", f"{hf}.encoder_attn_layer_norm")
            attention(f"{ggml}.cross_attn", f"{hf}.encoder_attn")
        norm(f"{ggml}.mlp_ln", f"{hf}.final_layer_norm")
        linear(f"{ggml}.mlp.0", f"{hf}.fc1")
        linear(f"{ggml}.mlp.2", f"{hf}.fc2")
        if side == "encoder":
            norm("encoder.ln_post", "encoder.layer_norm")
            put("decoder.positional_embedding", "decoder.embed_positions.weight", False)
            put("decoder.token_embedding.weight", "decoder.embed_tokens.weight", True)
    norm("decoder.ln", "decoder.layer_norm")
    return out


# whisper.cpp's loader reads the tensors in this order and checks none of it
# by name before it has read all of it.
GGML_ORDER_HEAD = ["encoder.positional_embedding", "encoder.conv1.weight", "encoder.conv1.bias",
                   "encoder.conv2.weight", "encoder.conv2.bias", "encoder.blocks.0.attn_ln.weight"]


class WhisperHfConverter(unittest.TestCase):
    def convert(self, tmp, inputs):
        model_dir, out = os.path.join(tmp, "in"), os.path.join(tmp, "out", "model.bin")
        write_inputs(model_dir, inputs)
        os.makedirs(os.path.dirname(out))
        result = converter_check.run(CONVERTER, model_dir, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertEqual(os.listdir(os.path.dirname(out)), ["model.bin"])
        return result, out

    def test_the_fixture_round_trips_in_each_float_type(self):
        # The publisher's files are float32; a float16 or bfloat16 export of
        # the same layout, or one saved without the "model." prefix, is read
        # the same way.
        for dtype, prefix in (("F32", "model."), ("F16", "model."), ("BF16", "model."), ("F32", "")):
            with self.subTest(dtype=dtype, prefix=prefix), tempfile.TemporaryDirectory() as tmp:
                source = fixture_tensors(prefix=prefix)
                result, out = self.convert(
                    tmp, changed(model__safetensors=safetensors(source, dtype)))
                self.assertRegex(result.stdout,
                                 r"1 layers, width 4, English-only, 50256 tokens \+ 4 special, 50 tensors")
                hparams, filters, tokens, tensors = read_ggml(out)
                self.assertEqual(hparams, (N_VOCAB, AUDIO_CTX, WIDTH, 2, 1, TEXT_CTX, WIDTH, 2, 1, N_MELS, 1))
                self.assertEqual(filters.shape, (N_MELS, 201))
                self.assertEqual(tokens, [ordinary(i).encode() for i in range(ORDINARY_TOKENS)])
                self.assertEqual(list(tensors)[:len(GGML_ORDER_HEAD)], GGML_ORDER_HEAD)
                expected = expected_tensors(source, dtype)
                self.assertEqual(sorted(tensors), sorted(expected))
                for name, (kind, values) in expected.items():
                    self.assertEqual(tensors[name][0], kind, name)
                    np.testing.assert_array_equal(tensors[name][1], values, err_msg=name)

    def test_mel_filters_are_whisper_s(self):
        # Slaney's mel scale as librosa builds it for Whisper: each filter a
        # triangle over the 201 bins of a 400-sample window, of unit area in
        # Hz, the lowest starting at 0 Hz and the highest ending below 8 kHz.
        with tempfile.TemporaryDirectory() as tmp:
            _, out = self.convert(tmp, good_inputs())
            _, filters, _, _ = read_ggml(out)
        bin_hz = 16000 / 400
        self.assertTrue(np.all(filters >= 0))
        self.assertTrue(np.all(filters.sum(axis=1) > 0), "an empty filter")
        peaks = filters.argmax(axis=1)
        self.assertTrue(np.all(np.diff(peaks) >= 0), "filters out of order")
        self.assertEqual(int(np.nonzero(filters[0])[0][0]), 1)
        self.assertLess(int(np.nonzero(filters[-1])[0][-1]), 200)
        # Unit area: the triangle's height times its base over two, in Hz.
        for row in filters[[0, 40, 79]]:
            area = row.sum() * bin_hz
            self.assertAlmostEqual(area, 1.0, delta=0.2)

    def test_the_multilingual_layout(self):
        # One more ordinary token, end-of-text one later: whisper.cpp tells
        # the two kinds apart by the vocabulary's size alone.
        n_vocab = 51865
        with tempfile.TemporaryDirectory() as tmp:
            result, out = self.convert(tmp, changed(
                model__safetensors=safetensors(fixture_tensors(n_vocab=n_vocab)),
                config__json=config(vocab_size=n_vocab),
                vocab__json=vocab(50257),
                added_tokens__json=added_tokens(50258, [f"<|t{i}|>" for i in range(n_vocab - 50258)])))
            self.assertRegex(result.stdout, r"multilingual, 50257 tokens \+ 1608 special")
            self.assertEqual(read_ggml(out)[0][0], n_vocab)

    def test_each_damage_fails_with_one_line_and_no_file(self):
        for why, inputs, pattern in FAILURES:
            with self.subTest(why), tempfile.TemporaryDirectory() as tmp:
                model_dir, out_dir = os.path.join(tmp, "in"), os.path.join(tmp, "out")
                write_inputs(model_dir, inputs)
                os.makedirs(out_dir)
                before = converter_check.files_under(model_dir)
                result = converter_check.run(CONVERTER, model_dir, os.path.join(out_dir, "model.bin"))
                converter_check.assert_fails_cleanly(self, result, pattern, out_dir, before, model_dir)

    def test_an_output_folder_that_does_not_exist(self):
        with tempfile.TemporaryDirectory() as tmp:
            model_dir = os.path.join(tmp, "in")
            write_inputs(model_dir, good_inputs())
            before = converter_check.files_under(model_dir)
            gone = os.path.join(tmp, "gone")
            result = converter_check.run(CONVERTER, model_dir, os.path.join(gone, "model.bin"))
            converter_check.assert_fails_cleanly(self, result, r"cannot write .*gone/model\.bin",
                                                 gone, before, model_dir)
            self.assertFalse(os.path.exists(gone))

    def real_input(self):
        """The folder where set-up keeps the publisher's tiny.en files."""
        lock = os.path.join(os.path.dirname(CONVERTER), "models.lock")
        with open(lock, encoding="utf-8") as f:
            pins = [line.split() for line in f if line.split()[:1] == ["tiny.en"]]
        folder = os.path.join(MODEL_ROOT or "", ".hub", pins[0][1], pins[0][2])
        if not MODEL_ROOT or not all(os.path.isfile(os.path.join(folder, p[3])) for p in pins):
            self.skipTest(f"set-up has not kept tiny.en's files under {MODEL_ROOT}/.hub")
        return folder, [p[3] for p in pins]

    def test_the_real_input_gives_the_model_setup_made(self):
        folder, _ = self.real_input()
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "tiny.en.bin")
            result = converter_check.run(CONVERTER, folder, out)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertRegex(result.stdout, r"4 layers, width 384, English-only, 50256 tokens \+ 1608 special")
            made = os.path.join(MODEL_ROOT, "tiny.en.bin")
            # A model made by another converter is made again by set-up, not
            # compared here.
            if os.path.isfile(made) and converter_check.made_by(
                    os.path.join(MODEL_ROOT, ".fetched-from"), "tiny.en.bin", CONVERTER):
                self.assertEqual(converter_check.sha256_of(out), converter_check.sha256_of(made))

    def test_the_real_input_cut_in_half(self):
        folder, names = self.real_input()
        with tempfile.TemporaryDirectory() as tmp:
            model_dir = os.path.join(tmp, "in")
            os.makedirs(model_dir)
            for name in names:
                if name != "model.safetensors":
                    shutil.copy(os.path.join(folder, name), model_dir)
            whole = os.path.join(folder, "model.safetensors")
            with open(whole, "rb") as src, open(os.path.join(model_dir, "model.safetensors"), "wb") as dst:
                dst.write(src.read(os.path.getsize(whole) // 2))
            out_dir = os.path.join(tmp, "out")
            os.makedirs(out_dir)
            before = converter_check.files_under(model_dir)
            result = converter_check.run(CONVERTER, model_dir, os.path.join(out_dir, "tiny.en.bin"))
            converter_check.assert_fails_cleanly(self, result, r"model\.safetensors: .*\(file truncated\?\)",
                                                 out_dir, before, model_dir)


if __name__ == "__main__":
    converter_check.main(sys.modules[__name__])
