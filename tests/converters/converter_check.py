"""What every converter test checks of a run that must fail: status 1, one
line on standard error that names the fault, nothing on standard output,
and no file left behind, neither the output nor a temporary one."""

import hashlib
import os
import re
import subprocess
import sys
import unittest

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


def stamped_converter_hash(stamp, made_file):
    """The converter hash that set-up's stamp records for made_file, or None."""
    try:
        with open(stamp, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return None
    for line in lines:
        if line.split(" ", 1)[0] == made_file or made_file is None:
            found = re.search(r"\bconverter=([0-9a-f]{64})\b", line)
            if found:
                return found.group(1)
    return None


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def main(module):
    """Runs `module`'s tests with the converter (and the optional model root)
    its command line names, set as its CONVERTER and MODEL_ROOT."""
    if len(sys.argv) not in (2, 3):
        sys.exit(module.__doc__.strip().splitlines()[-1].strip())
    module.CONVERTER = os.path.abspath(sys.argv[1])
    module.MODEL_ROOT = sys.argv[2] if len(sys.argv) == 3 else None
    unittest.main(module=module, argv=sys.argv[:1], verbosity=2)
