#!/usr/bin/python3
"""scripts/convert-silero-vad.py by its results: a safetensors file written
here with every tensor the converter maps, in its shape, converts; each
damage done to it ends the run with one line naming the fault and leaves no
file behind. The real weights, when set-up kept the silero-vad wheel,
convert to the very file set-up made, and cut in half fail like the fixture.

    vad_converter_test.py CONVERTER [MODEL_ROOT]
"""

import os
import struct
import sys
import tempfile
import unittest
import zipfile

import numpy as np

import converter_check

CONVERTER = None
MODEL_ROOT = None

# The real input set-up fetches (scripts/fetch-vad.sh).
VAD_VERSION = "6.2.3"
VAD_WHEEL = f"silero_vad-{VAD_VERSION}-py3-none-any.whl"
VAD_WEIGHTS = "silero_vad/data/silero_vad_16k.safetensors"

# The names and shapes of Silero's 16 kHz network as its wheel stores them.
SHAPES = {
    "stft_conv.weight": (258, 1, 256),
    "conv1.weight": (128, 129, 3), "conv1.bias": (128,),
    "conv2.weight": (64, 128, 3), "conv2.bias": (64,),
    "conv3.weight": (64, 64, 3), "conv3.bias": (64,),
    "conv4.weight": (128, 64, 3), "conv4.bias": (128,),
    "lstm_cell.weight_ih": (512, 128), "lstm_cell.weight_hh": (512, 128),
    "lstm_cell.bias_ih": (512,), "lstm_cell.bias_hh": (512,),
    "final_conv.weight": (1, 128, 1), "final_conv.bias": (1,),
}


def fixture_tensors():
    rng = np.random.default_rng(36)
    return {name: rng.normal(0, 0.1, shape).astype(np.float32) for name, shape in SHAPES.items()}


safetensors = converter_check.safetensors


def changed(replacements):
    """The fixture's tensors with some replaced; None removes one."""
    return converter_check.replaced(fixture_tensors(), replacements)


def with_nan():
    weight = fixture_tensors()["lstm_cell.weight_hh"].copy()
    weight[3, 4] = np.nan
    return weight


def damaged_header(blob):
    """The JSON header's first brace replaced, the length left as it was."""
    return blob[:8] + b"#" + blob[9:]


GOOD = safetensors(fixture_tensors())
NOISE = np.random.default_rng(7).integers(0, 256, len(GOOD), dtype=np.uint8).tobytes()

# (why, the input's bytes, the line's pattern).
FAILURES = [
    ("cut in the middle", GOOD[:len(GOOD) // 2], r"beyond the \d+ bytes of data \(file truncated\?\)"),
    ("cut by its last byte", GOOD[:-1], r"'final_conv\.bias' lies at bytes .* \(file truncated\?\)"),
    ("cut inside its header", GOOD[:100], r"header length \d+ does not fit the file"),
    ("emptied", b"", r"too short for a safetensors file"),
    ("noise in place of the file", NOISE, r"header length \d+ does not fit the file"),
    ("a damaged header", damaged_header(GOOD), r"header is not valid JSON"),
    ("a tensor in half precision", safetensors(fixture_tensors(), {"conv2.bias": "F16"}),
     r"tensor 'conv2\.bias' is F16, expected F32"),
    ("a NaN in a weight", safetensors(changed({"lstm_cell.weight_hh": with_nan()})),
     r"tensor 'lstm_cell\.weight_hh' holds non-finite values"),
    ("a tensor of another shape",
     safetensors(changed({"conv3.weight": np.zeros((64, 64, 5), np.float32)})),
     r"tensor 'conv3\.weight' has shape \[64, 64, 5\], expected \[64, 64, 3\]"),
    ("a tensor missing", safetensors(changed({"final_conv.bias": None})),
     r"tensor 'final_conv\.bias' is missing"),
    ("a tensor the layout lacks", safetensors(changed({"conv5.weight": np.zeros((2,), np.float32)})),
     r"unexpected tensor\(s\) conv5\.weight: not the Silero VAD 16 kHz layout"),
]



def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


class VadConverter(unittest.TestCase):
    def convert(self, tmp, blob):
        """Runs the converter on blob; returns (result, input folder,
        files there before, output folder)."""
        in_dir, out_dir = os.path.join(tmp, "in"), os.path.join(tmp, "out")
        os.makedirs(in_dir)
        os.makedirs(out_dir)
        source = os.path.join(in_dir, "silero_vad_16k.safetensors")
        write(source, blob)
        before = converter_check.files_under(in_dir)
        result = converter_check.run(CONVERTER, source, os.path.join(out_dir, "silero-vad.bin"),
                                     "--silero-version", VAD_VERSION)
        return result, in_dir, before, out_dir

    def test_the_whole_fixture_converts(self):
        with tempfile.TemporaryDirectory() as tmp:
            result, _, _, out_dir = self.convert(tmp, GOOD)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual((result.stdout, result.stderr), ("", ""))
            self.assertEqual(os.listdir(out_dir), ["silero-vad.bin"])
            with open(os.path.join(out_dir, "silero-vad.bin"), "rb") as f:
                magic, name_length = struct.unpack("<2i", f.read(8))
                self.assertEqual((magic, f.read(name_length)), (0x67676D6C, b"silero-16k"))

    def test_each_damage_fails_with_one_line_and_no_file(self):
        for why, blob, pattern in FAILURES:
            with self.subTest(why), tempfile.TemporaryDirectory() as tmp:
                result, in_dir, before, out_dir = self.convert(tmp, blob)
                converter_check.assert_fails_cleanly(self, result, pattern, out_dir, before, in_dir)

    def test_an_output_folder_that_does_not_exist(self):
        with tempfile.TemporaryDirectory() as tmp:
            source = os.path.join(tmp, "silero_vad_16k.safetensors")
            write(source, GOOD)
            gone = os.path.join(tmp, "gone")
            result = converter_check.run(CONVERTER, source, os.path.join(gone, "silero-vad.bin"))
            converter_check.assert_fails_cleanly(
                self, result, r"cannot write .*gone/silero-vad\.bin: No such file", gone,
                ["silero_vad_16k.safetensors"], tmp)

    def real_weights(self, tmp):
        wheel = os.path.join(MODEL_ROOT or "", ".wheels", VAD_WHEEL)
        if not MODEL_ROOT or not os.path.isfile(wheel):
            self.skipTest(f"set-up has not kept {VAD_WHEEL} under {MODEL_ROOT}/.wheels")
        with zipfile.ZipFile(wheel) as archive:
            return archive.read(VAD_WEIGHTS)

    def test_the_real_weights_give_the_model_setup_made(self):
        with tempfile.TemporaryDirectory() as tmp:
            result, _, _, out_dir = self.convert(tmp, self.real_weights(tmp))
            self.assertEqual(result.returncode, 0, result.stderr)
            made = os.path.join(MODEL_ROOT, "silero-vad.bin")
            # A model made by another converter is made again by set-up, not
            # compared here.
            if os.path.isfile(made) and converter_check.made_by(
                    os.path.join(MODEL_ROOT, ".silero-vad-from"), None, CONVERTER):
                self.assertEqual(converter_check.sha256_of(os.path.join(out_dir, "silero-vad.bin")), converter_check.sha256_of(made))

    def test_the_real_weights_cut_in_half(self):
        with tempfile.TemporaryDirectory() as tmp:
            blob = self.real_weights(tmp)
            result, in_dir, before, out_dir = self.convert(tmp, blob[:len(blob) // 2])
            converter_check.assert_fails_cleanly(self, result, r"\(file truncated\?\)",
                                                 out_dir, before, in_dir)


if __name__ == "__main__":
    converter_check.main(sys.modules[__name__])
