"""Synthesized speech that is the same on every run.

espeak-ng drives an MBROLA voice by piping its phonemes to the mbrola
program and reading the samples back as they come; on a loaded machine the
same sentence came back cut differently one run in three or so, and the
model heard each cut differently. The phonemes espeak-ng writes are the same
on every run, and mbrola fed them at once writes the same samples; their
level is set where the recording is made (`LEVEL`), where espeak-ng would
scale them by its own voice setting. The tests make their MBROLA speech the
same way (tests/support/recordings.cpp: speakInLanguage)."""

import os
import subprocess

# Peak level of MBROLA speech, in dB below full scale (sox norm).
LEVEL = "-3"


def is_mbrola(voice):
    return voice.startswith("mb-")


def has_voice(voice):
    return not is_mbrola(voice) or os.path.isdir(f"/usr/share/mbrola/{voice[3:]}")


def espeak(voice, text, raw, pace):
    """`text` by espeak-ng's `voice` at `raw` (its own rate), `pace` being
    espeak-ng's options ("-s", "110", ...). Returns the sox effects that
    set the level of that voice's speech."""
    if not is_mbrola(voice):
        subprocess.run(["espeak-ng", "-v", voice, *pace, "-w", raw, text], check=True, capture_output=True)
        return []
    phonemes = raw + ".pho"
    subprocess.run(["espeak-ng", "-q", "--pho", f"--phonout={phonemes}", "-v", voice, *pace, text], check=True,
                   capture_output=True)
    database = os.path.join("/usr/share/mbrola", voice[3:], voice[3:])
    subprocess.run(["mbrola", "-e", database, phonemes, raw], check=True, capture_output=True)
    return ["norm", LEVEL]
