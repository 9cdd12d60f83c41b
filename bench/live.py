"""Live dictation on the virtual microphone: launch to ready, stop to final
on a recording of about ten seconds, peak memory, and (for information) the
word error rate of what it heard. whisper-cli has no live mode: these rows
have nothing to compare with but their targets and the PocketSphinx figures."""

import os
import signal
import subprocess
import time
from dataclasses import dataclass

from children import EXIT_TIMEOUT, NotAvailable, Watched, event, is_event
from table import Row, log, median, mib, ms, spread, verdict
from wer import LIBRIVOX, word_error_rate

READY_TIMEOUT = 20.0  # a cold model read on a slow disk stays well inside
FINAL_TIMEOUT = 6.0   # the tool's own drain ends at 4 s
READY_TARGET = "<= 100 ms"
STOP_LIMIT = 1.0  # seconds, for a speaker who is done
STOP_TARGET = f"<= {STOP_LIMIT:.1f} s"
NO_LIVE = "(no live mode)"


@dataclass
class Run:
    ready: float = None        # launch to ready, seconds
    first_level: float = None  # launch to the first level event, seconds
    stop_to_final: float = None
    text: str = None           # what it understood
    finished: object = None    # children.Finished
    problem: str = None


@dataclass
class Speech:
    path: str
    seconds: float
    words: list


def make_speech(folder, refs):
    """Two read utterances with a short lead-in and tail, so that both
    recognizers hear speech start and end."""
    first = "sense_and_sensibility_01_austen_64kb-0870"
    second = "sense_and_sensibility_01_austen_64kb-0930"
    path = os.path.join(folder, "live-speech.wav")
    made = subprocess.run(["sox", f"{LIBRIVOX}/{first}.wav", f"{LIBRIVOX}/{second}.wav", path,
                           "pad", "0.3", "0.7"], capture_output=True, text=True)
    if made.returncode != 0:
        raise NotAvailable("sox could not make the live recording: " + made.stderr.strip())
    length = subprocess.run(["soxi", "-D", path], capture_output=True, text=True)
    return Speech(path, float(length.stdout), refs[first] + refs[second])


def speak(speech, env, tail):
    """Plays the recording into the virtual microphone at real-time pace and
    returns `tail` seconds after it has ended."""
    player = subprocess.Popen(["paplay", "--device=rig_speaker", speech.path], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        player.wait(speech.seconds + 10)
    except subprocess.TimeoutExpired:
        player.kill()
        player.wait()
        raise NotAvailable("paplay did not finish the recording in time")
    if player.returncode != 0:
        raise NotAvailable("paplay failed: " + player.stderr.read().decode(errors="replace").strip())
    time.sleep(tail)


def no_ready(child, what, output):
    """Why a program gave no ready line: it ended, or it hung."""
    hung = child.alive()
    finished = child.wait(2, interrupt=signal.SIGTERM)
    when = f"within {READY_TIMEOUT:.0f} s" if hung else f"before it exited with {finished.status}"
    return f"{what} {when}; last output: {output or 'none'}"


def tool_run(tool, env, speech, tail):
    run = Run()
    child = Watched([tool, "en-US"], env=env, stdin=True)
    try:
        found = child.wait_line(is_event("ready"), READY_TIMEOUT)
        if not found:
            raise NotAvailable(no_ready(child, "no ready event",
                                        " ".join(l.text for l in child.stdout_lines()[-2:])))
        run.ready = found[1].seconds
        speak(speech, env, tail)
        stopped = child.write("stop\n")
        final = lambda l: l.seconds >= stopped and is_event("final")(l)
        found = child.wait_line(final, FINAL_TIMEOUT)
        if found:
            run.stop_to_final = found[1].seconds - stopped
            run.text = event(found[1]).get("text", "")
        else:
            errors = [l.text for l in child.stdout_lines() if is_event("error")(l)]
            run.problem = f"no final event within {FINAL_TIMEOUT:.0f} s of stop" + (
                f" ({errors[-1]})" if errors else "")
        first = child.wait_line(is_event("level"), 0)
        run.first_level = first[1].seconds if first else None
    finally:
        # Closing stdin ends a dictation that is still running, as a host's
        # exit would.
        child.close_stdin()
        run.finished = child.wait(EXIT_TIMEOUT)
    return run


def rig_environment(rig_env):
    env = dict(os.environ)
    with open(rig_env, encoding="utf-8") as settings:
        for entry in settings:
            name, _, value = entry.strip().partition("=")
            if name:
                env[name] = value
    return env


def measure(tool, runs, tail, env, speech):
    """The tool's runs; the first that fails ends them with its reason."""
    results = []
    for i in range(runs):
        try:
            results.append(tool_run(tool, env, speech, tail))
        except NotAvailable as why:
            log(f"live run {i + 1}/{runs}: {why}")
            return results, str(why)
        last = results[-1]
        extra = (f", stop -> final {ms(last.stop_to_final)}"
                 if last.stop_to_final is not None else "")
        log(f"live run {i + 1}/{runs}: ready {ms(last.ready)}{extra}")
    return results, None


def ready_row(ours, problem):
    row = Row("Launch -> ready, live", target=READY_TARGET, theirs=NO_LIVE)
    ready = [r.ready for r in ours]
    if not ready:
        row.ours = f"n/a ({problem})"
        return row
    row.ours = ms(median(ready))
    row.met = verdict(median(ready) <= 0.100)
    row.notes.append("zentrova-dictate " + spread(ready, ms))
    levels = [r.first_level for r in ours if r.first_level is not None]
    if levels:
        row.notes.append("zentrova-dictate launch -> first level event " + spread(levels, ms))
    return row


def stop_row(ours, problem, speech, tail):
    row = Row("Stop -> final, live, speaker done", target=STOP_TARGET, theirs=NO_LIVE)
    stops = [r.stop_to_final for r in ours if r.stop_to_final is not None]
    failed = [r.problem for r in ours if r.problem]
    if stops:
        row.ours = ms(median(stops))
        row.met = verdict(median(stops) <= STOP_LIMIT and not failed)
        row.notes.append(f"a {speech.seconds:.1f} s recording, stop {ms(tail)} after its end; "
                         "zentrova-dictate " + spread(stops, ms))
    else:
        row.ours = f"n/a ({failed[0] if failed else problem})"
    if failed:
        row.notes.append(f"{len(failed)} of {len(ours)} runs: {failed[0]}")
    return row


def wer_row(ours, reference_words):
    row = Row("WER, live (informative)", target="-", theirs=NO_LIVE)
    texts = [r.text for r in ours if r.text is not None]
    if not texts:
        row.ours = "n/a (no transcript)"
        return row
    row.ours = f"{word_error_rate([(reference_words, t) for t in texts]) * 100:.1f} %"
    row.notes.append(f"zentrova-dictate, first run: {texts[0]}")
    return row


def rows(tool, runs, tail, rig_env, rig_problem, refs, folder):
    try:
        if not rig_env:
            raise NotAvailable(rig_problem or "no virtual microphone")
        if not refs:
            raise NotAvailable(f"no transcripts in {LIBRIVOX}: pocketsphinx-testdata")
        speech = make_speech(folder, refs)
        ours, problem = measure(tool, runs, tail, rig_environment(rig_env), speech)
    except NotAvailable as why:
        return [Row("Launch -> ready, live", f"n/a ({why})", target=READY_TARGET),
                Row("Stop -> final, live, speaker done", f"n/a ({why})", target=STOP_TARGET),
                Row("Peak RSS, live", f"n/a ({why})", target="-")]
    rss = Row("Peak RSS, live", target="-", theirs=NO_LIVE)
    peaks = [r.finished.max_rss_kib for r in ours]
    rss.ours = mib(median(peaks)) if peaks else f"n/a ({problem})"
    if peaks:
        rss.notes.append("zentrova-dictate " + spread(peaks, mib))
    return [ready_row(ours, problem), stop_row(ours, problem, speech, tail), wer_row(ours, speech.words),
            rss]
