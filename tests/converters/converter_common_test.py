#!/usr/bin/python3
"""scripts/converter_common.py, which every converter reads its weights,
writes its output and fails through: each way a safetensors header can lie
is refused with a line that names it, before any tensor is read; a tensor
loads to the same float32 values from each float dtype; a failed write
leaves the file that was there; and the command line ends each kind of
fault with one line and status 1.

    converter_common_test.py
"""

import os
import struct
import subprocess
import tempfile
import unittest

import numpy as np

import converter_check
import converter_common
from converter_common import ConvertError, Safetensors

TENSORS = {"a": np.arange(6, dtype=np.float32).reshape(2, 3) / 7, "b": np.array([1.5, -2.25], np.float32)}
GOOD = converter_check.safetensors(TENSORS)


def with_header(header):
    """A file of header (JSON text, or bytes) over the fixture's data."""
    data = GOOD[8 + struct.unpack_from("<Q", GOOD)[0]:]
    raw = header.encode() if isinstance(header, str) else header
    return struct.pack("<Q", len(raw)) + raw + data


def entries(a='{"dtype": "F32", "shape": [2, 3], "data_offsets": [0, 24]}',
            b='{"dtype": "F32", "shape": [2], "data_offsets": [24, 32]}'):
    return with_header(f'{{"a": {a}, "b": {b}}}')


# (why, the file's bytes, the line's pattern after the file's name).
REFUSED = [
    ("a header that is a list", with_header("[1, 2]"), r"header is not a JSON object$"),
    ("a header not in UTF-8", with_header(b'{"\xff": 1}'), r"header is not valid JSON"),
    ("an entry that is a number", entries(a="7"), r"tensor 'a' has a malformed header entry"),
    ("no dtype", entries(a='{"shape": [2, 3], "data_offsets": [0, 24]}'), r"tensor 'a' has a malformed"),
    ("a dtype that is not a name", entries(a='{"dtype": 4, "shape": [2, 3], "data_offsets": [0, 24]}'),
     r"tensor 'a' has a malformed"),
    ("a negative dimension", entries(a='{"dtype": "F32", "shape": [-2, -3], "data_offsets": [0, 24]}'),
     r"tensor 'a' has a malformed"),
    ("a dimension of true", entries(b='{"dtype": "F32", "shape": [true, 2], "data_offsets": [24, 32]}'),
     r"tensor 'b' has a malformed"),
    ("a dimension in text", entries(b='{"dtype": "F32", "shape": ["2"], "data_offsets": [24, 32]}'),
     r"tensor 'b' has a malformed"),
    ("three offsets", entries(b='{"dtype": "F32", "shape": [2], "data_offsets": [24, 28, 32]}'),
     r"tensor 'b' has a malformed"),
    ("offsets the wrong way round", entries(b='{"dtype": "F32", "shape": [2], "data_offsets": [32, 24]}'),
     r"tensor 'b' has a malformed"),
    ("a fractional offset", entries(b='{"dtype": "F32", "shape": [2], "data_offsets": [24.5, 32]}'),
     r"tensor 'b' has a malformed"),
    ("a tensor past the data", entries(b='{"dtype": "F32", "shape": [4], "data_offsets": [24, 40]}'),
     r"tensor 'b' lies at bytes 24\.\.40, beyond the 32 bytes of data \(file truncated\?\)"),
    ("a shape larger than its bytes", entries(b='{"dtype": "F32", "shape": [3], "data_offsets": [24, 32]}'),
     r"tensor 'b' holds 8 bytes for F32 of shape \[3\], which needs 12"),
    ("a dtype wider than its bytes", entries(b='{"dtype": "F64", "shape": [2], "data_offsets": [24, 32]}'),
     r"tensor 'b' holds 8 bytes for F64 of shape \[2\], which needs 16"),
    ("two tensors on the same bytes", entries(b='{"dtype": "F32", "shape": [2], "data_offsets": [16, 24]}'),
     r"tensor 'b' overlaps 'a' at bytes 16\.\.24"),
    ("bytes no tensor holds", entries(a='{"dtype": "F32", "shape": [2, 2], "data_offsets": [8, 24]}'),
     r"8 unexpected bytes before tensor 'a'$"),
    ("bytes after the last tensor", GOOD + b"\0" * 12, r"12 unexpected bytes after its last tensor$"),
    ("nothing but a header's length", GOOD[:8], r"header length \d+ does not fit the file's 0 bytes after it"),
    ("seven bytes", GOOD[:7], r"too short for a safetensors file \(7 bytes\)$"),
]


class Reader(unittest.TestCase):
    def open(self, tmp, blob, **options):
        path = os.path.join(tmp, "w.safetensors")
        with open(path, "wb") as f:
            f.write(blob)
        return Safetensors(path, **options)

    def test_each_lie_of_the_header_is_refused_on_opening(self):
        for why, blob, pattern in REFUSED:
            with self.subTest(why), tempfile.TemporaryDirectory() as tmp:
                with self.assertRaises(ConvertError) as caught:
                    self.open(tmp, blob, shown="w.safetensors")
                self.assertRegex(str(caught.exception), r"^w\.safetensors: " + pattern)

    def test_a_header_longer_than_any_real_one_is_refused(self):
        saved = converter_common.MAX_HEADER
        converter_common.MAX_HEADER = 16
        try:
            with tempfile.TemporaryDirectory() as tmp, self.assertRaises(ConvertError) as caught:
                self.open(tmp, GOOD)
        finally:
            converter_common.MAX_HEADER = saved
        self.assertRegex(str(caught.exception), r"header length \d+ is beyond any safetensors header's 16")

    def test_a_missing_file_is_named(self):
        with tempfile.TemporaryDirectory() as tmp, self.assertRaises(ConvertError) as caught:
            Safetensors(os.path.join(tmp, "gone.safetensors"))
        self.assertRegex(str(caught.exception), r"gone\.safetensors: missing$")

    def test_each_float_dtype_loads_the_same_values(self):
        # Values that float16 and bfloat16 hold exactly, so that all three
        # must give the same float32 to the bit.
        values = {"a": np.array([[0.5, -3.0, 1024.0], [2 ** -10, 0.0, -0.0]], np.float32),
                  "b": np.array([1.5, -2.25], np.float32)}
        for dtype in ("F32", "F16", "BF16"):
            with self.subTest(dtype), tempfile.TemporaryDirectory() as tmp:
                st = self.open(tmp, converter_check.safetensors(values, dtype))
                for name, array in values.items():
                    got = st.load(name)
                    self.assertEqual((got.dtype, got.shape), (np.float32, array.shape))
                    self.assertEqual(got.tobytes(), array.tobytes(), name)

    def test_empty_and_scalar_tensors(self):
        tensors = {"none": np.zeros((0, 3), np.float32), "one": np.array(2.5, np.float32)}
        with tempfile.TemporaryDirectory() as tmp:
            st = self.open(tmp, converter_check.safetensors(tensors))
            self.assertEqual(st.load("none").shape, (0, 3))
            self.assertEqual((st.load("one").shape, float(st.load("one"))), ((), 2.5))

    def test_other_dtypes_open_but_do_not_load(self):
        # A checkpoint keeps integer counters beside its weights: they stand
        # in the file, and only loading one is refused.
        tensors = {**TENSORS, "steps": np.array(7, np.int64), "code": np.zeros(4, np.float32)}
        with tempfile.TemporaryDirectory() as tmp:
            st = self.open(tmp, converter_check.safetensors(tensors, {"code": "F8_E4M3"}))
            np.testing.assert_array_equal(st.load("b"), TENSORS["b"])
            for name, dtype in (("steps", "I64"), ("code", "F8_E4M3")):
                with self.assertRaisesRegex(ConvertError, rf"tensor '{name}' is {dtype}, expected F32, F16 or BF16$"):
                    st.load(name)
            only = self.open(tmp, converter_check.safetensors(TENSORS, {"b": "F16"}), floats=("F32",))
            with self.assertRaisesRegex(ConvertError, r"tensor 'b' is F16, expected F32$"):
                only.check_dtype("b")

    def test_a_value_that_is_not_finite_is_refused_on_loading(self):
        for bad in (np.nan, np.inf, -np.inf):
            with self.subTest(bad), tempfile.TemporaryDirectory() as tmp:
                st = self.open(tmp, converter_check.safetensors(
                    converter_check.replaced(TENSORS, {"b": np.array([1, bad], np.float32)})))
                st.load("a")
                with self.assertRaisesRegex(ConvertError, r"tensor 'b' holds non-finite values$"):
                    st.load("b")


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Replacing(unittest.TestCase):
    def test_the_file_is_replaced_only_when_the_block_ends(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "model.bin")
            with open(path, "wb") as f:
                f.write(b"old")
            with converter_common.replacing(path) as f:
                f.write(b"new")
                self.assertEqual(read(path), b"old")
            self.assertEqual((os.listdir(tmp), read(path)), (["model.bin"], b"new"))

    def test_a_failure_leaves_the_old_file_and_no_other(self):
        for fault in (ConvertError("bad tensor"), KeyboardInterrupt(), OSError(28, "No space left on device")):
            with self.subTest(type(fault).__name__), tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, "model.bin")
                with open(path, "wb") as f:
                    f.write(b"old")
                expected = ConvertError if isinstance(fault, OSError) else type(fault)
                with self.assertRaises(expected) as caught:
                    with converter_common.replacing(path) as f:
                        f.write(b"half")
                        raise fault
                if isinstance(fault, OSError):
                    self.assertEqual(str(caught.exception), f"cannot write {path}: No space left on device")
                self.assertEqual((os.listdir(tmp), read(path)), (["model.bin"], b"old"))

    def test_a_folder_that_does_not_exist(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "gone", "model.bin")
            with self.assertRaisesRegex(ConvertError, r"^cannot write .*gone/model\.bin: No such file"):
                with converter_common.replacing(path):
                    pass


# (why, the body of main(argv), status, stderr).
COMMAND_LINES = [
    ("a fault of the input", 'raise ConvertError("in.bin: header is not valid JSON")', 1,
     "convert-x: in.bin: header is not valid JSON\n"),
    ("a file it cannot open", 'open("/nonexistent/in.bin")', 1,
     "convert-x: /nonexistent/in.bin: No such file or directory\n"),
    ("memory running out", "raise MemoryError()", 1, "convert-x: out of memory\n"),
    ("a usage of its own", "return 2", 2, ""),
    ("success", "print(argv)", 0, ""),
]


class CommandLine(unittest.TestCase):
    def test_each_end_of_a_run(self):
        for why, body, status, stderr in COMMAND_LINES:
            with self.subTest(why):
                program = ("import sys; sys.dont_write_bytecode = True; "
                           f"sys.path.insert(0, {converter_check.SCRIPTS!r})\n"
                           "from converter_common import ConvertError, run\n"
                           f"def main(argv):\n    {body}\n"
                           'run("convert-x", main)\n')
                result = subprocess.run([converter_check.PYTHON, "-c", program, "a", "b"],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual((result.returncode, result.stderr), (status, stderr))
                self.assertEqual(result.stdout, "['a', 'b']\n" if status == 0 else "")


if __name__ == "__main__":
    unittest.main(verbosity=2)
