#!/usr/bin/env python3
"""Checks a recording of the tone host's playback: a WAV file of 16-bit PCM
at whatever rate and channel count the sound server recorded, holding a
440 Hz tone (or the frequency given after the file) played for 2 s, in its
first channel (or the channel given after the frequency, from 0).

Prints one line per check ("ok: ..." or "FAILED: ...") and exits non-zero
on any failure. Only the standard library: the machine has no numpy."""
import array
import math
import sys
import wave

TONE_HZ = 440.0
PLAYED_SECONDS = 2.0
WINDOW_SECONDS = 0.02
AUDIBLE_RMS = 1000  # the tone's RMS is about 8500; silence is 0
CANDIDATES_HZ = [220, 330, 392, 415, 430, 440, 450, 466, 494, 660, 880]

failures = 0


def check(ok, text):
    global failures
    print(("ok: " if ok else "FAILED: ") + text)
    failures += 0 if ok else 1
    return ok


def goertzel_power(samples, rate, frequency):
    coefficient = 2.0 * math.cos(2.0 * math.pi * frequency / rate)
    previous = before = 0.0
    for sample in samples:
        previous, before = sample + coefficient * previous - before, previous
    return previous * previous + before * before - coefficient * previous * before


def main(path, tone_hz, channel):
    try:
        with wave.open(path) as recording:
            channels = recording.getnchannels()
            rate = recording.getframerate()
            width = recording.getsampwidth()
            frames = recording.readframes(recording.getnframes())
    except (OSError, EOFError, wave.Error) as error:
        check(False, f"the recording {path} can be read ({error})")
        return 1
    if not check(width == 2 and channel < channels,
                 f"the recording is 16-bit and has channel {channel} ({8 * width}-bit, {channels} channels, {rate} Hz)"):
        return 1
    data = array.array("h", frames)
    if sys.byteorder != "little":
        data.byteswap()
    mono = data[channel::channels]

    window = max(1, int(rate * WINDOW_SECONDS))
    loud = [
        math.sqrt(sum(x * x for x in mono[i:i + window]) / window) > AUDIBLE_RMS
        for i in range(0, len(mono) - window + 1, window)
    ]
    audible = sum(loud) * window / rate
    check(1.4 <= audible <= PLAYED_SECONDS + 0.5,
          f"{audible:.2f} s of the {len(mono) / rate:.2f} s recorded are audible (most of the {PLAYED_SECONDS:.0f} s played)")
    if not any(loud):
        return 1
    first = loud.index(True)
    last = len(loud) - 1 - loud[::-1].index(True)
    span = loud[first:last + 1]
    check(sum(span) >= 0.95 * len(span),
          f"the tone plays without gaps ({len(span) - sum(span)} silent windows of {WINDOW_SECONDS * 1000:.0f} ms within it)")

    # The steady part: a window's length trimmed at both ends.
    tone = mono[(first + 1) * window:last * window]
    powers = {f: goertzel_power(tone, rate, f) for f in CANDIDATES_HZ}
    dominant = max(powers, key=powers.get)
    crossings = sum(1 for a, b in zip(tone, tone[1:]) if (a < 0) != (b < 0))
    estimate = crossings * rate / (2.0 * max(1, len(tone)))
    check(dominant == tone_hz and abs(estimate - tone_hz) <= 0.02 * tone_hz,
          f"the dominant frequency is {dominant} Hz among {CANDIDATES_HZ} (zero crossings: {estimate:.1f} Hz)")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3, 4):
        print("usage: tone_check.py RECORDING.wav [HZ [CHANNEL]]", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], float(sys.argv[2]) if len(sys.argv) >= 3 else TONE_HZ,
                  int(sys.argv[3]) if len(sys.argv) == 4 else 0))
