"""What every converter test checks of a run that must fail: status 1, one
line on standard error that names the fault, nothing on standard output,
and no file left behind, neither the output nor a temporary one. And what
their fixtures share: safetensors files written as the library writes them."""

import json
import os
import struct
import subprocess
import sys
import unittest

import numpy as np

# The converters' shared module, as they import it: from scripts/, without
# a bytecode cache left there.
SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")
sys.dont_write_bytecode = True
sys.path.insert(0, SCRIPTS)
from converter_common import sha256_of  # noqa: E402,F401

# Debian's Python with its numpy, as scripts/fetch-models.sh runs the
# converters.
PYTHON = "/usr/bin/python3"
RUN_SECONDS = 120


def run(converter, *args):
    return subprocess.run([PYTHON, converter, *args], capture_output=True, text=True,
                          timeout=RUN_SECONDS)


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder)
                  for d, _, names in os.walk(folder) for f in names)


def assert_fails_cleanly(test, result, pattern, out_folder, inputs_before, in_folder):
    """inputs_before: files_under(in_folder) before the run."""
    lines = result.stderr.splitlines()
    test.assertEqual(result.returncode, 1, result.stderr)
    test.assertEqual(len(lines), 1, f"not one line: {result.stderr!r}")
    test.assertRegex(lines[0], pattern)
    test.assertEqual(result.stdout, "")
    test.assertEqual(files_under(out_folder), [], "a file was left where the output goes")
    test.assertEqual(files_under(in_folder), inputs_before, "a file was left beside the input")


def made_by(stamp, made_file, converter):
    """Whether set-up's stamp says it made made_file (its only file, for
    None) with this converter and the shared module beside it as they are
    now: only then must a conversion here give the same bytes."""
    try:
        with open(stamp, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return False
    common = os.path.join(os.path.dirname(converter), "converter_common.py")
    wanted = f" converter={sha256_of(converter)} converter_common={sha256_of(common)} "
    return any((made_file is None or line.split(" ", 1)[0] == made_file) and wanted in f"{line} "
               for line in lines)


# How the fixtures store each dtype; float8's values matter to no converter,
# only its size does.
STORED = {"F32": "<f4", "F16": "<f2", "F64": "<f8", "I64": "<i8", "I32": "<i4", "I8": "i1", "U8": "u1"}


def tensor_bytes(array, dtype):
    if dtype == "BF16":
        return (np.ascontiguousarray(array, "<f4").view("<u4") >> 16).astype("<u2").tobytes()
    if dtype.startswith("F8_"):
        return bytes(array.size)
    return np.ascontiguousarray(array).astype(STORED[dtype]).tobytes()


def safetensors(tensors, dtypes=None, header_edit=None):
    """The file as the safetensors library writes it: the header's length,
    the JSON header padded with spaces to 8 bytes, the tensors' bytes back
    to back in their order. dtypes: one dtype for every float tensor, or a
    dtype by name; integer arrays are I64 or I8 as numpy holds them, float
    ones F32. header_edit(header) may change the header before it is
    written."""
    header, blobs, offset = {"__metadata__": {"format": "pt"}}, [], 0
    for name, array in tensors.items():
        dtype = {np.dtype(np.int64): "I64", np.dtype(np.int8): "I8"}.get(array.dtype, "F32")
        if isinstance(dtypes, dict):
            dtype = dtypes.get(name, dtype)
        elif dtypes and dtype == "F32":
            dtype = dtypes
        raw = tensor_bytes(array, dtype)
        header[name] = {"dtype": dtype, "shape": list(array.shape),
                        "data_offsets": [offset, offset + len(raw)]}
        blobs.append(raw)
        offset += len(raw)
    if header_edit:
        header_edit(header)
    encoded = json.dumps(header).encode()
    encoded += b" " * (-len(encoded) % 8)
    return struct.pack("<Q", len(encoded)) + encoded + b"".join(blobs)


def replaced(tensors, replacements):
    """tensors with some replaced; None removes one."""
    tensors = dict(tensors)
    for name, array in replacements.items():
        if array is None:
            del tensors[name]
        else:
            tensors[name] = array
    return tensors


def main(module):
    """Runs `module`'s tests with the converter (and the optional model root
    and quantizer) its command line names, set as its CONVERTER, MODEL_ROOT
    and QUANTIZER."""
    if len(sys.argv) not in (2, 3, 4):
        sys.exit(module.__doc__.strip().splitlines()[-1].strip())
    module.CONVERTER = os.path.abspath(sys.argv[1])
    module.MODEL_ROOT = sys.argv[2] if len(sys.argv) >= 3 else None
    if len(sys.argv) == 4:
        module.QUANTIZER = os.path.abspath(sys.argv[3])
    unittest.main(module=module, argv=sys.argv[:1], verbosity=2)
