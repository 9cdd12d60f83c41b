#!/usr/bin/env python3
"""The manual page's Python host, as printed on the page, against fake
tools named zentrova-dictate that end in each way: it must end when the
tool does, print the final text or the message and the status, and never
a traceback.

    manpage_example_test.py MANPAGE
"""

import os
import re
import stat
import subprocess
import sys
import tempfile
import time
import unittest

MANPAGE = None

# (why, the fake's shell, its standard output, the least and the most seconds
# the example may take, what the fake read from its standard input)
CASES = [
    ("fails at once", """cat <<'LINES'
{"t":"error","message":"Couldn't open the microphone: No audio input device was found."}
LINES
exit 5""", "Couldn't open the microphone: No audio input device was found.\nstatus 5\n",
     0, 5, ""),
    ("ends at once without a word", "exit 1", "status 1\n", 0, 5, ""),
    ("killed at once", "kill -KILL $$", "status -9\n", 0, 5, ""),
    ("ends by itself after its final", """echo '{"t":"ready"}'
echo '{"t":"final","text":"Done."}'""", "Done.\nstatus 0\n", 0, 5, ""),
    # The one case that waits for the page's ten seconds.
    ("stops after ten seconds", """echo '{"t":"ready"}'
echo '{"t":"level","v":0.5}'
echo '{"t":"partial","text":"Hello"}'
IFS= read -r line
printf '%s\\n' "$line" > "$FAKE_DIR/got"
echo '{"t":"final","text":"Hello world."}'""", "Hello world.\nstatus 0\n", 9.5, 20, "stop\n"),
]

ROFF_ESCAPE = re.compile(r"\\(.)")


def example_program(page):
    """The literal block after "In Python": roff's \\e is a backslash, and
    any other escape would be a page this test cannot read."""
    with open(page, encoding="utf-8") as source:
        lines = source.read().split("\n")
    start = next(i for i, line in enumerate(lines) if "In Python" in line)
    start = next(i for i in range(start, len(lines)) if lines[i].startswith(".Bd -literal"))
    end = next(i for i in range(start, len(lines)) if lines[i] == ".Ed")

    def unescape(match):
        if match.group(1) != "e":
            raise ValueError(f"a roff escape in the example: {match.group(0)}")
        return "\\"

    return "\n".join(ROFF_ESCAPE.sub(unescape, line) for line in lines[start + 1:end]) + "\n"


class ManpageExample(unittest.TestCase):
    def test_each_way_a_tool_ends(self):
        program = example_program(MANPAGE)
        for why, fake, expected, least, most, got in CASES:
            with self.subTest(why), tempfile.TemporaryDirectory() as folder:
                tool = os.path.join(folder, "zentrova-dictate")
                with open(tool, "w", encoding="utf-8") as script:
                    script.write("#!/bin/sh\n" + fake + "\n")
                os.chmod(tool, stat.S_IRWXU)
                env = dict(os.environ, FAKE_DIR=folder,
                           PATH=folder + os.pathsep + os.environ.get("PATH", ""))
                began = time.monotonic()
                try:
                    ran = subprocess.run([sys.executable, "-c", program], env=env,
                                         stdin=subprocess.DEVNULL, capture_output=True,
                                         text=True, timeout=most + 10)
                except subprocess.TimeoutExpired:
                    self.fail(f"still running after {most + 10} s")
                took = time.monotonic() - began
                shown = f"\n--- stdout ---\n{ran.stdout}--- stderr ---\n{ran.stderr}"
                self.assertEqual(ran.stdout, expected, shown)
                self.assertEqual(ran.stderr, "", "no traceback, no warning" + shown)
                self.assertEqual(ran.returncode, 0, shown)
                self.assertGreaterEqual(took, least)
                self.assertLessEqual(took, most, "it waited on a tool that had ended")
                path = os.path.join(folder, "got")
                if got:
                    with open(path, encoding="utf-8") as seen:
                        self.assertEqual(seen.read(), got)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    MANPAGE = sys.argv.pop()
    unittest.main(verbosity=2)
