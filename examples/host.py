#!/usr/bin/env python3
"""A reference host for zentrova-dictate, with Python's standard library only.

    python3 host.py [--tool PATH] [ARGUMENT...]

Starts the tool (PATH, or zentrova-dictate from PATH) with the ARGUMENTs: a
locale for a dictation, or --file AUDIO to transcribe a file
(--file /dev/stdin hands this host's own standard input to the tool).

A dictation shows a live level bar and the partial text on one terminal
line. It stops on Enter, at the end of the host's own standard input (a
closed one, /dev/null or a regular file: at once), on Ctrl-C and on
SIGTERM: the host writes "stop" to the tool and waits for the final text.
A file has no stop, so Ctrl-C or SIGTERM cancels it; so does a second one
while a dictation is finishing.

Standard output gets the final text and nothing else. Standard error gets
the rest: the live line, the tool's error message with what its status
means, and the host's own messages.

Exit status: the tool's own, 0 to 5, after the event that status promises
(a final event for 0, an error event for 1 to 5); otherwise the host's own:
    10  the tool could not be started: not found, not executable, a folder
    11  the tool was ended by a signal that the host did not send
    12  the tool's status came without the event it promises
    13  the tool ended with a status that it does not have (above 5)
    14  the tool did not end within FINISH_SECONDS of the stop: the host
        killed it
    15  cancelled: the host ended the tool before its final text
    64  this host's command line is wrong (--tool without a path)

What every host does the same way:
- It starts the tool in a session of its own, so that Ctrl-C in the
  terminal reaches only the host, which turns it into a stop. The tool
  installs no signal handlers: a signal ends it at once, without an event.
- It reads the tool's standard output all the time, whatever else it is
  busy with. A host that stops reading fills the pipe: the tool's level
  events then wait, and so does its stop. Here one loop waits on the tool's
  output, the keyboard and the signals together, and a read never waits
  for more than what is there.
- It splits the output at line feeds and parses each line as one JSON
  object, finding keys by name ("t" first or not).
- It keeps the text of the latest partial event: each carries the whole
  text so far, not an increment.
- It ends a dictation by writing the line "stop" and keeps the pipe open
  until the tool has ended; the final event comes at the latest about 4
  seconds later.
- The outcome is the exit status with the last event: 0 after a final
  event, 1 to 5 after an error event whose message is shown unchanged.
"""

import json
import os
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import time

# What each of the tool's exit statuses means, for the user; the message
# the tool sends says the rest.
MEANINGS = {
    0: "finished",
    1: "no usable speech recognizer: its model files are missing or damaged",
    2: "speech recognition is not authorized",
    3: "speech recognition failed before any text",
    4: "access to the microphone was refused",
    5: "the microphone could not be opened",
}

CANNOT_START = 10
SIGNALLED = 11
NO_EVENT = 12
UNKNOWN_STATUS = 13
NOT_FINISHED = 14
CANCELLED = 15
USAGE = 64

# The tool's final event comes at the latest about 4 s after the stop; a
# tool still running long after that is stuck, and waiting on helps no one.
FINISH_SECONDS = 30
# A cancelled tool ends at once on SIGTERM; this is for one that does not.
CANCEL_SECONDS = 5
EXIT_POLL_SECONDS = 0.25

BAR_WIDTH = 20


class Dictation:
    """What the events have said so far."""

    def __init__(self):
        self.ready = False
        self.level = 0.0
        self.text = ""        # the latest partial text, whole
        self.final = None     # the final text, once it came
        self.error = None     # the error message, once it came

    def take(self, line):
        """One line of the tool's output (bytes, without its line feed).
        Anything that is not a well-formed event is passed over: this tool
        never writes one, and a host stays up all the same."""
        try:
            event = json.loads(line)
        except ValueError:  # not JSON, or not UTF-8
            return
        if not isinstance(event, dict):
            return
        kind = event.get("t")
        value = event.get("v")
        text = event.get("text")
        message = event.get("message")
        if kind == "ready":
            self.ready = True
        elif kind == "level" and isinstance(value, (int, float)) and not isinstance(value, bool):
            self.level = max(0.0, min(1.0, float(value)))
        elif kind == "partial" and isinstance(text, str):
            self.text = text
        elif kind == "final" and isinstance(text, str):
            self.final = text
        elif kind == "error" and isinstance(message, str):
            self.error = message


class Screen:
    """The host's side of the terminal, on standard error: its messages,
    and one status line redrawn in place when that is a terminal."""

    def __init__(self, out):
        self.out = out
        self.live = out.isatty()
        self.shown = False

    def say(self, text):
        self.clear()
        self.out.write(text + "\n")
        self.out.flush()

    def status(self, dictation, stopping):
        if not self.live:
            return
        filled = round(dictation.level * BAR_WIDTH)
        bar = "[" + "#" * filled + "-" * (BAR_WIDTH - filled) + "]"
        if stopping:
            bar += " finishing:"
        room = shutil.get_terminal_size().columns - len(bar) - 2
        # A dictated new line would break the status line.
        text = " ".join(dictation.text.splitlines())
        if len(text) > room:  # the newest words are at the end
            text = "..." + text[len(text) - max(room - 3, 0):]
        self.out.write("\r\x1b[K" + bar + " " + text)
        self.out.flush()
        self.shown = True

    def clear(self):
        if self.shown:
            self.out.write("\r\x1b[K")
            self.out.flush()
            self.shown = False


def reads_a_file(arguments):
    """Whether the tool will transcribe a file, read as the tool reads its
    command line: whatever follows "--file" is the path, and a "--file"
    with nothing after it leaves none."""
    path = None
    rest = list(arguments)
    while rest:
        if rest.pop(0) == "--file":
            path = rest.pop(0) if rest else None
    return path is not None


def own_input():
    """The host's own standard input as a keyboard to watch for Enter, or
    None when its end has already come: closed, or something that is
    always ready to read (/dev/null, a regular file), whose line or end is
    there at once."""
    if sys.stdin is None:  # closed before the host started
        return None
    try:
        keyboard = sys.stdin.fileno()
        os.fstat(keyboard)
        probe = selectors.DefaultSelector()
        probe.register(keyboard, selectors.EVENT_READ)
        probe.close()
        return keyboard
    except (OSError, ValueError):
        return None


def send_stop(tool):
    """The stop line, on the pipe that stays open until the tool has ended.
    A tool that has already ended has closed its end: no error here. One
    unbuffered write, so nothing is left to flush at exit."""
    try:
        os.write(tool.stdin.fileno(), b"stop\n")
    except OSError:
        pass


def start(command, live):
    # In file mode the tool does not read a stop, but may read the host's
    # own standard input as its audio.
    if live:
        stdin = subprocess.PIPE
    else:
        stdin = sys.stdin if sys.stdin is not None else subprocess.DEVNULL
    return subprocess.Popen(command, stdin=stdin, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, start_new_session=True)


def run(command):
    name = command[0]
    live = not reads_a_file(command[1:])
    screen = Screen(sys.stderr)
    dictation = Dictation()

    # A signal only notes itself and wakes the loop, which does the rest:
    # the stop is written from the loop, never from inside a handler.
    signals = []
    wake_read, wake_write = socket.socketpair()
    wake_read.setblocking(False)
    wake_write.setblocking(False)
    signal.set_wakeup_fd(wake_write.fileno(), warn_on_full_buffer=False)
    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, lambda number, _frame: signals.append(number))

    keyboard = own_input() if live else None
    try:
        tool = start(command, live)
    except OSError as error:
        hint = "; install the zentrova-dictate package or give --tool PATH" \
            if isinstance(error, FileNotFoundError) else ""
        screen.say(f"{name} could not be started: {error.strerror or error}{hint}.")
        return CANNOT_START

    events = selectors.DefaultSelector()
    events.register(tool.stdout, selectors.EVENT_READ, "tool")
    events.register(wake_read, selectors.EVENT_READ, "signal")
    if keyboard is not None:
        events.register(keyboard, selectors.EVENT_READ, "keyboard")

    stop_wanted = live and keyboard is None
    stopped_at = None     # when the stop was written
    cancelled_at = None   # when the host sent SIGTERM
    killed = False        # the host sent SIGKILL
    pending = b""
    output_open = True
    while True:
        # Once the tool has ended, what it wrote is read and no more is
        # waited for: a process it left behind may hold the pipe open.
        ended = tool.poll() is not None
        if ended and not output_open:
            break
        now = time.monotonic()
        deadline = None
        if cancelled_at is not None:
            deadline = cancelled_at + CANCEL_SECONDS
        elif stopped_at is not None:
            deadline = stopped_at + FINISH_SECONDS
        if deadline is not None and now >= deadline and not killed:
            tool.kill()
            killed = True
        # The end of the process is no event to wait on: look again soon.
        timeout = 0 if ended else EXIT_POLL_SECONDS
        if deadline is not None and not killed:
            timeout = min(timeout, max(deadline - now, 0))
        ready = events.select(timeout)
        for key, _ in ready:
            if key.data == "tool":
                # Whatever is there, at most 64 KiB: never more than one read.
                chunk = os.read(tool.stdout.fileno(), 65536)
                if not chunk:
                    output_open = False
                    events.unregister(tool.stdout)
                    continue
                pending += chunk
                *lines, pending = pending.split(b"\n")
                for line in lines:
                    was_ready = dictation.ready
                    dictation.take(line)
                    if dictation.ready and not was_ready:
                        screen.say("Listening: speak, then press Enter to stop.")
            elif key.data == "keyboard":
                typed = os.read(keyboard, 4096)
                if b"\n" in typed or not typed:
                    stop_wanted = True
            elif key.data == "signal":
                try:
                    wake_read.recv(4096)
                except BlockingIOError:
                    pass
        if ended and not any(key.data == "tool" for key, _ in ready):
            break
        while signals:
            signals.pop()
            if live and stopped_at is None:
                stop_wanted = True
            elif cancelled_at is None:
                cancelled_at = time.monotonic()
                if tool.poll() is None:
                    tool.terminate()
        if stop_wanted and stopped_at is None and cancelled_at is None:
            stopped_at = time.monotonic()
            send_stop(tool)
            if keyboard is not None:
                events.unregister(keyboard)
                keyboard = None
        screen.status(dictation, stopped_at is not None)

    status = tool.wait()
    for pipe in (tool.stdin, tool.stdout):
        if pipe is not None:
            pipe.close()
    screen.clear()
    return report(name, status, dictation, screen, cancelled=cancelled_at is not None,
                  killed_after_stop=killed and cancelled_at is None)


def report(name, status, dictation, screen, cancelled, killed_after_stop):
    """Says how the tool ended, and returns the host's exit status."""
    if status == 0 and dictation.final is not None:
        if dictation.final:
            sys.stdout.write(dictation.final + "\n")
            sys.stdout.flush()
        else:
            screen.say("(nothing was recognised)")
        return 0
    if status < 0:
        signal_name = signal.Signals(-status).name if -status in signal.valid_signals() \
            else "unknown"
        if cancelled:
            screen.say(f"Cancelled: {name} was ended before its final text.")
            return CANCELLED
        if killed_after_stop:
            screen.say(f"{name} did not finish within {FINISH_SECONDS} s of the stop, "
                       "so the host ended it.")
            return NOT_FINISHED
        screen.say(f"{name} was ended by signal {-status} ({signal_name}) "
                   "before its final text.")
        return SIGNALLED
    if dictation.error is not None:
        screen.say(dictation.error)
    if status == 0:
        screen.say(f"{name} ended with status 0 but without a final event.")
        return NO_EVENT
    if status in MEANINGS:
        if dictation.error is None:
            screen.say(f"{name} ended with status {status} ({MEANINGS[status]}) "
                       "but without an error event.")
            return NO_EVENT
        screen.say(f"Exit status {status}: {MEANINGS[status]}.")
        return status
    screen.say(f"{name} ended with status {status}, which is none of its own (0 to 5).")
    return UNKNOWN_STATUS


def main(arguments):
    tool = "zentrova-dictate"
    if arguments[:1] == ["--tool"]:
        if len(arguments) < 2:
            sys.stderr.write("usage: host.py [--tool PATH] [ARGUMENT...]\n")
            return USAGE
        tool, arguments = arguments[1], arguments[2:]
    return run([tool, *arguments])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
