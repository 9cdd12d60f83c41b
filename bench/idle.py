"""CPU while listening to silence: the tool live on the virtual microphone
with digital silence playing into it, its user + system time from
/proc/PID/stat over a stretch of the silence, as a share of one core. The
stretch starts a while after ready, so that the model's load in the
background is not counted."""

import os
import subprocess
import time

from children import EXIT_TIMEOUT, NotAvailable, Watched, is_event
from live import READY_TIMEOUT, rig_environment
from table import Row, log, median, spread

SETTLE = 5.0     # seconds after ready before the stretch: the model's load
STRETCH = 20.0   # seconds measured
MOST_RUNS = 3


def cpu_seconds(pid):
    """User + system time of a process so far, from /proc/PID/stat."""
    with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    # utime and stime are the 14th and 15th fields; the split starts at the 3rd.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def make_silence(folder):
    path = os.path.join(folder, "silence.wav")
    made = subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-b", "16", path, "synth",
                           str(SETTLE + STRETCH + 5), "sine", "0", "vol", "0"],
                          capture_output=True, text=True)
    if made.returncode != 0:
        raise NotAvailable("sox could not make the silence: " + made.stderr.strip())
    return path


def one_run(tool, env, path):
    """The share of a core the tool used over the stretch."""
    child = Watched([tool, "en-US"], env=env, stdin=True)
    player = None
    try:
        if not child.wait_line(is_event("ready"), READY_TIMEOUT):
            raise NotAvailable("no ready event")
        player = subprocess.Popen(["paplay", "--device=rig_speaker", path], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(SETTLE)
        used, began = cpu_seconds(child.proc.pid), time.perf_counter()
        time.sleep(STRETCH)
        used = cpu_seconds(child.proc.pid) - used
        return used / (time.perf_counter() - began)
    finally:
        if player:
            player.kill()
            player.wait()
        child.close_stdin()
        child.wait(EXIT_TIMEOUT)


def rows(tool, runs, rig_env, rig_problem, folder):
    row = Row("CPU listening to silence, live", target="<= 3 %", theirs="(no live mode)")
    try:
        if not rig_env:
            raise NotAvailable(rig_problem or "no virtual microphone")
        env, path = rig_environment(rig_env), make_silence(folder)
        shares = []
        for i in range(min(runs, MOST_RUNS)):
            shares.append(one_run(tool, env, path))
            log(f"idle run {i + 1}: {shares[-1] * 100:.1f} % of a core")
    except (NotAvailable, OSError) as why:
        row.ours = f"n/a ({why})"
        return [row]
    percent = lambda share: f"{share * 100:.1f} % of a core"
    row.ours = percent(median(shares))
    row.notes.append(f"user + system over {STRETCH:.0f} s, from {SETTLE:.0f} s after ready; "
                     + spread(shares, percent))
    return [row]
