#!/usr/bin/env python3
"""The reference host (examples/host.py) against small fake tools: shell
scripts that print scripted lines and end in each way a tool can end, with
the host's own standard input of each kind and the signals a person or a
service manager sends.

    host_fakes_test.py

Each fake notes in its folder that it has started ("started") and every
line it read from its standard input ("got"), so a case can tell a stop
line from a pipe that was closed on it.
"""

import json
import os
import re
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
EXAMPLES = os.path.join(ROOT, "examples")
HOST = os.path.join(EXAMPLES, "host.py")
# The host with a stop deadline short enough to wait for in a test.
HOST_IMPATIENT = ("import sys; sys.path.insert(0, sys.argv.pop(1)); import host; "
                  "host.FINISH_SECONDS = 1; sys.exit(host.main(sys.argv[1:]))")
CASE_SECONDS = 20

# A dictation that answers a stop line with its final text, and the end of
# its input with another text, which no case expects.
DICTATION = r"""
echo '{"t":"level","v":0.25}'
echo '{"t":"ready"}'
echo '{"t":"partial","text":"Send the"}'
: > "$FAKE_DIR/started"
while IFS= read -r line; do
  printf '%s\n' "$line" >> "$FAKE_DIR/got"
  if [ "$line" = stop ]; then
    echo '{"t":"final","text":"Send the note."}'
    exit 0
  fi
done
echo '{"t":"final","text":"the input ended without a stop line"}'
"""

# Reads the stop, then neither answers nor ends: the sleep is the tool's
# process itself, so a signal to the tool reaches it.
IGNORES_STOP = r"""
echo '{"t":"ready"}'
: > "$FAKE_DIR/started"
IFS= read -r line
printf '%s\n' "$line" >> "$FAKE_DIR/got"
exec sleep 60
"""

# A file transcription: the audio's bytes become the text.
TRANSCRIBES = r"""
[ "$1" = --file ] || exit 9
: > "$FAKE_DIR/started"
printf '{"t":"partial","text":"%s"}\n' "$(head -c 3 "$2")"
printf '{"t":"final","text":"%s"}\n' "$(cat "$2")"
"""

SLOW_FILE = r"""
: > "$FAKE_DIR/started"
exec sleep 60
"""


def says(*lines):
    """Shell that prints the lines as they are, quotes and backslashes too."""
    return "cat <<'LINES'\n" + "".join(line + "\n" for line in lines) + "LINES\n"


def fails(status, message):
    return says(json.dumps({"t": "error", "message": message})) + f"exit {status}\n"


MESSAGES = {
    1: "Dictation isn't available on this Mac right now.",
    2: "Speech recognition is off for Zentrova.",
    3: "Dictation stopped: The file couldn't be read as audio.",
    4: "The microphone is off for Zentrova.",
    5: "Couldn't open the microphone: no such device",
}
MEANINGS = {
    1: "no usable speech recognizer",
    2: "speech recognition is not authorized",
    3: "speech recognition failed before any text",
    4: "access to the microphone was refused",
    5: "the microphone could not be opened",
}


class Case:
    def __init__(self, why, fake, status, stdout="", stderr=None, arguments=("en-US",),
                 stdin="pipe-open", signals=(), got=None, impatient=False):
        self.why = why
        self.fake = fake          # the script's body, or one of the kinds in make_tool
        self.status = status      # the host's exit status
        self.stdout = stdout      # exactly
        self.stderr = stderr      # a pattern that standard error must match
        self.arguments = list(arguments)
        self.stdin = stdin        # the host's own standard input: see run_host
        self.signals = signals    # sent to the host once the fake has started
        self.got = got            # the lines the fake read, when it matters
        self.impatient = impatient


CASES = [
    # How a dictation is stopped: always the stop line, over an open pipe.
    Case("Enter on a pipe", DICTATION, 0, "Send the note.\n", r"Listening", stdin="enter",
         got="stop\n"),
    Case("end of a piped input", DICTATION, 0, "Send the note.\n", stdin="pipe-closed",
         got="stop\n"),
    Case("input from /dev/null", DICTATION, 0, "Send the note.\n", stdin="devnull",
         got="stop\n"),
    Case("input from a regular file", DICTATION, 0, "Send the note.\n", stdin="file",
         got="stop\n"),
    Case("input from an empty file", DICTATION, 0, "Send the note.\n", stdin="empty-file",
         got="stop\n"),
    Case("standard input closed", DICTATION, 0, "Send the note.\n", stdin="closed",
         got="stop\n"),
    Case("Ctrl-C", DICTATION, 0, "Send the note.\n", signals=(signal.SIGINT,), got="stop\n"),
    Case("SIGTERM", DICTATION, 0, "Send the note.\n", signals=(signal.SIGTERM,), got="stop\n"),
    # Every way the tool ends.
    *[Case(f"error, status {n}", fails(n, MESSAGES[n]), n, "",
           re.escape(MESSAGES[n]) + r"\nExit status " + str(n) + ": " + MEANINGS[n])
      for n in range(1, 6)],
    Case("fails at once while the host stops at once", fails(5, MESSAGES[5]), 5, "",
         re.escape(MESSAGES[5]), stdin="devnull"),
    Case("an empty final", says('{"t":"final","text":""}'), 0, "",
         r"nothing was recognised", stdin="devnull"),
    Case("a final with a new line and UTF-8",
         says(r'{"t":"final","text":"Caf\u00e9 \u2014 one.\nTwo."}'), 0,
         "Caf\u00e9 \u2014 one.\nTwo.\n", stdin="devnull"),
    Case("lines that are no events are passed over",
         r"""printf 'not JSON\n[1]\n{"t":"other"}\n{"t":"level","v":"x"}\n\377\n'
echo '{"t":"final","text":"still here"}'""", 0, "still here\n", stdin="devnull"),
    Case("status 0 without a final event", "exit 0", 12, "",
         r"ended with status 0 but without a final event", stdin="devnull"),
    Case("status 3 without an error event", "exit 3", 12, "",
         r"ended with status 3 \(speech recognition failed before any text\) but without an "
         r"error event", stdin="devnull"),
    Case("a status the tool does not have", fails(7, "Something new."), 13, "",
         r"Something new\.\n.*status 7, which is none of its own", stdin="devnull"),
    Case("killed", "echo '{\"t\":\"ready\"}'\nkill -KILL $$", 11, "",
         r"ended by signal 9 \(SIGKILL\) before its final text", stdin="devnull"),
    Case("crashed", "echo '{\"t\":\"ready\"}'\nkill -SEGV $$", 11, "",
         r"ended by signal 11 \(SIGSEGV\) before its final text", stdin="devnull"),
    Case("no end after the stop", IGNORES_STOP, 14, "",
         r"did not finish within 1 s of the stop, so the host ended it", stdin="devnull",
         got="stop\n", impatient=True),
    Case("a second Ctrl-C cancels the stop", IGNORES_STOP, 15, "",
         r"Cancelled: .* was ended before its final text",
         signals=(signal.SIGINT, signal.SIGINT), got="stop\n"),
    # A file: no stop; the host's input is the tool's.
    Case("a file, the host's input at its end", TRANSCRIBES, 0, "",
         arguments=("--file", "/dev/null"), stdin="devnull", stderr=r"nothing was recognised"),
    Case("a file from the host's standard input", TRANSCRIBES, 0, "audio bytes\n",
         arguments=("--file", "/dev/stdin"), stdin="file"),
    Case("a file cancelled by Ctrl-C", SLOW_FILE, 15, "", r"Cancelled",
         arguments=("--file", "talk.wav"), signals=(signal.SIGINT,)),
    Case("a file cancelled by SIGTERM", SLOW_FILE, 15, "", r"Cancelled",
         arguments=("--file", "talk.wav"), signals=(signal.SIGTERM,)),
    # A tool that cannot be started.
    Case("not found", "missing", 10, "",
         r"could not be started: No such file or directory; install the zentrova-dictate "
         r"package or give --tool PATH\.", stdin="devnull"),
    Case("not executable", "not-executable", 10, "",
         r"could not be started: Permission denied\.", stdin="devnull"),
    Case("a folder", "folder", 10, "", r"could not be started: Permission denied\.",
         stdin="devnull"),
    Case("not a program", "not-a-program", 10, "",
         r"could not be started: Exec format error\.", stdin="devnull"),
    Case("--tool without a path", "no-path", 64, "", r"^usage: host\.py \[--tool PATH\]",
         stdin="devnull"),
]


def make_tool(folder, fake):
    """The tool for a case, in its own folder; returns the path to give."""
    tool = os.path.join(folder, "zentrova-dictate")
    if fake == "missing":
        return tool
    if fake == "folder":
        os.mkdir(tool)
        return tool
    with open(tool, "w", encoding="utf-8") as script:
        if fake == "not-a-program":
            script.write("echo this has no interpreter line\n")
        else:
            script.write("#!/bin/sh\n" + ("" if fake == "not-executable" else fake) + "\n")
    if fake != "not-executable":
        os.chmod(tool, stat.S_IRWXU)
    return tool


def wait_for_file(path, containing="", seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path, encoding="utf-8") as seen:
                if containing in seen.read():
                    return True
        time.sleep(0.02)
    return False


def run_host(case, folder):
    """The host's exit status, standard output and standard error, and what
    the fake read. The host's own standard input is one of: pipe-open (kept
    open to the end), enter (a line feed, the pipe kept open), pipe-closed,
    devnull, file, empty-file, closed."""
    tool = make_tool(folder, case.fake)
    arguments = ["--tool"] if case.fake == "no-path" else ["--tool", tool, *case.arguments]
    if case.impatient:
        command = [sys.executable, "-c", HOST_IMPATIENT, EXAMPLES, *arguments]
    else:
        command = [sys.executable, HOST, *arguments]
    if case.stdin == "closed":
        command = ["/bin/sh", "-c", 'exec "$@" <&-', "sh", *command]
    stdin = subprocess.PIPE
    if case.stdin == "devnull":
        stdin = subprocess.DEVNULL
    elif case.stdin in ("file", "empty-file"):
        path = os.path.join(folder, "input")
        with open(path, "w", encoding="utf-8") as given:
            given.write("audio bytes" if case.stdin == "file" else "")
        stdin = open(path, "rb")
    elif case.stdin == "closed":
        stdin = None
    env = dict(os.environ, FAKE_DIR=folder)
    # Files, not pipes, for what the host writes: its own input stays open
    # until it has ended, as a terminal's would.
    out_path, err_path = os.path.join(folder, "stdout"), os.path.join(folder, "stderr")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        host = subprocess.Popen(command, stdin=stdin, stdout=out, stderr=err, env=env)
    if hasattr(stdin, "close"):
        stdin.close()
    if case.stdin == "enter":
        wait_for_file(os.path.join(folder, "started"))
        host.stdin.write(b"\n")
        host.stdin.flush()
    elif case.stdin == "pipe-closed":
        host.stdin.close()
    for number, sent in enumerate(case.signals):
        # The first once the tool runs; a second once the first has stopped it.
        if number == 0:
            wait_for_file(os.path.join(folder, "started"))
        else:
            wait_for_file(os.path.join(folder, "got"), "stop")
        host.send_signal(sent)
    try:
        status = host.wait(timeout=CASE_SECONDS)
    except subprocess.TimeoutExpired:
        host.kill()
        host.wait()
        status = None
    if host.stdin is not None and not host.stdin.closed:
        host.stdin.close()
    got = ""
    if os.path.exists(os.path.join(folder, "got")):
        with open(os.path.join(folder, "got"), encoding="utf-8") as lines:
            got = lines.read()
    with open(out_path, "rb") as out, open(err_path, "rb") as err:
        return status, out.read(), err.read(), got


class HostAgainstFakes(unittest.TestCase):
    def test_each_way_a_tool_ends(self):
        for case in CASES:
            with self.subTest(case.why), tempfile.TemporaryDirectory() as folder:
                status, out, err, got = run_host(case, folder)
                err = err.decode("utf-8", errors="replace")
                shown = f"\n--- stdout ---\n{out!r}\n--- stderr ---\n{err}"
                self.assertEqual(status, case.status, "the host's exit status" + shown)
                self.assertEqual(out.decode("utf-8"), case.stdout, "standard output" + shown)
                self.assertNotIn("Traceback", err, shown)
                if case.stderr is not None:
                    self.assertRegex(err, re.compile(case.stderr, re.MULTILINE), shown)
                if case.got is not None:
                    self.assertEqual(got, case.got, "what the tool read" + shown)

    def test_the_statuses_never_collide(self):
        sys.path.insert(0, EXAMPLES)
        import host
        own = [host.CANNOT_START, host.SIGNALLED, host.NO_EVENT, host.UNKNOWN_STATUS,
               host.NOT_FINISHED, host.CANCELLED, host.USAGE]
        self.assertEqual(len(set(own)), len(own))
        self.assertFalse(set(own) & set(host.MEANINGS))
        self.assertEqual(set(host.MEANINGS), set(range(6)))
        for status in own:
            self.assertIn(f"    {status}  ", host.__doc__, "documented in the docstring")


if __name__ == "__main__":
    unittest.main(verbosity=2)
