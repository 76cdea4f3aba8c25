// tone.c: plays a 440 Hz tone for two seconds.
//
// Shows the shortest way to play: ConfigAudioPlay sets the fill callback and
// builds a playback graph (Vellora feeding the platform's audio renderer);
// the program runs it, waits, stops it and releases it. The callback runs on
// the filter's own thread, once per 45 ms buffer of 8000 Hz mono 16-bit PCM.
// Needs no registration: vellora.dll beside tone.exe is enough.
//
// Build it by hand, from the unpacked package (x64 here; for 32-bit
// Windows use i686-w64-mingw32-gcc and x86/):
//   x86_64-w64-mingw32-gcc -Iinclude examples/tone.c x64/libvellora.dll.a -lole32 -o tone.exe
// or with the platform vendor's compiler, from its x64 command prompt:
//   cl /Iinclude examples\tone.c x64\vellora.lib ole32.lib
// then put x64/vellora.dll beside tone.exe and run it.
#define COBJMACROS
#include <math.h>
#include <stdio.h>

#include "vellora.h"

#define PI 3.14159265358979323846

static double Phase;  // radians into the tone; one buffer is filled at a time
static volatile LONG BuffersFilled;

// Writes `bytes` bytes of the tone as 16-bit little-endian samples.
static void WINAPI FillTone(BYTE* buffer, LONG bytes) {
  const double step = 2.0 * PI * 440.0 / 8000.0;
  LONG i;
  for (i = 0; i + 1 < bytes; i += 2) {
    const SHORT sample = (SHORT)lround(12000.0 * sin(Phase));
    buffer[i] = (BYTE)(sample & 0xff);
    buffer[i + 1] = (BYTE)((sample >> 8) & 0xff);
    Phase = fmod(Phase + step, 2.0 * PI);
  }
  InterlockedIncrement(&BuffersFilled);
}

int main(void) {
  IMediaControl* control = NULL;
  HRESULT hr = CoInitializeEx(NULL, COINIT_MULTITHREADED);
  if (FAILED(hr)) {
    fprintf(stderr, "tone: COM could not start (0x%08lx)\n", (unsigned long)hr);
    return 1;
  }
  hr = ConfigAudioPlay(FillTone, &control, NULL, 720);
  if (FAILED(hr)) {
    fprintf(stderr, "tone: ConfigAudioPlay failed (0x%08lx)\n", (unsigned long)hr);
  } else {
    hr = IMediaControl_Run(control);
    if (SUCCEEDED(hr)) {
      printf("tone: playing 440 Hz for 2 s\n");
      Sleep(2000);
      hr = IMediaControl_Stop(control);
    }
    if (FAILED(hr)) {
      fprintf(stderr, "tone: running the graph failed (0x%08lx)\n", (unsigned long)hr);
    }
    IMediaControl_Release(control);
  }
  CoUninitialize();
  if (FAILED(hr)) {
    return 1;
  }
  printf("tone: done: the callback filled %ld buffers\n", (long)BuffersFilled);
  return BuffersFilled > 0 ? 0 : 1;
}
