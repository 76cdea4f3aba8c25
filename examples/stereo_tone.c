// stereo_tone.c: plays two seconds of 48 kHz stereo, 440 Hz on the left and
// 660 Hz on the right.
//
// Shows a filter with a format and a callback of its own: ConfigAudioPlayEx
// builds the playback graph around a new Vellora filter that streams the
// format given (here 48000 Hz stereo 16-bit PCM, in buffers of 45 ms by
// default: 2160 frames of 4 bytes) and calls this program's callback with
// the context given (the tone's state); the process-wide callback of
// ConfigAudioPlay is left alone. It also hands back the filter's
// IVelloraSource, through which the program reads the filter's counters.
// Needs no registration: vellora.dll beside stereo_tone.exe is enough.
//
// Build it by hand, from the unpacked package (x64 here; for 32-bit
// Windows use i686-w64-mingw32-gcc and x86/):
//   x86_64-w64-mingw32-gcc -Iinclude examples/stereo_tone.c x64/libvellora.dll.a -lole32 -o stereo_tone.exe
// or with the platform vendor's compiler, from its x64 command prompt:
//   cl /Iinclude examples\stereo_tone.c x64\vellora.lib ole32.lib
// then put x64/vellora.dll beside stereo_tone.exe and run it.
#define COBJMACROS
#include <math.h>
#include <stdio.h>

#include "vellora.h"

#define PI 3.14159265358979323846
#define RATE 48000
#define CHANNELS 2

// The callback's context: one filter calls it one buffer at a time.
typedef struct Tone {
  double Phase[CHANNELS];  // radians into each channel's tone
  double Hertz[CHANNELS];
  LONG Buffers;
} Tone;

// Writes `bytes` bytes of frames: a 16-bit little-endian sample for each
// channel, the left first. `start` (the buffer's time) is not needed here.
static HRESULT WINAPI FillTone(void* context, BYTE* buffer, LONG bytes, REFERENCE_TIME start) {
  Tone* tone = (Tone*)context;
  LONG at = 0;
  int channel;
  (void)start;
  while (at + 2 * CHANNELS <= bytes) {
    for (channel = 0; channel < CHANNELS; ++channel) {
      const SHORT sample = (SHORT)lround(12000.0 * sin(tone->Phase[channel]));
      buffer[at++] = (BYTE)(sample & 0xff);
      buffer[at++] = (BYTE)((sample >> 8) & 0xff);
      tone->Phase[channel] = fmod(tone->Phase[channel] + 2.0 * PI * tone->Hertz[channel] / RATE, 2.0 * PI);
    }
  }
  ++tone->Buffers;
  return S_OK;
}

int main(void) {
  Tone tone = {{0.0, 0.0}, {440.0, 660.0}, 0};
  WAVEFORMATEX format = {0};
  IMediaControl* control = NULL;
  IVelloraSource* source = NULL;
  VelloraStatistics statistics = {0};
  HRESULT hr = CoInitializeEx(NULL, COINIT_MULTITHREADED);
  if (FAILED(hr)) {
    fprintf(stderr, "stereo_tone: COM could not start (0x%08lx)\n", (unsigned long)hr);
    return 1;
  }
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = CHANNELS;
  format.nSamplesPerSec = RATE;
  format.wBitsPerSample = 16;
  format.nBlockAlign = CHANNELS * 16 / 8;  // one frame
  format.nAvgBytesPerSec = RATE * format.nBlockAlign;
  // 0: buffers of 45 ms of the format.
  hr = ConfigAudioPlayEx(&format, FillTone, &tone, 0, &control, &source);
  if (FAILED(hr)) {
    fprintf(stderr, "stereo_tone: ConfigAudioPlayEx failed (0x%08lx)\n", (unsigned long)hr);
  } else {
    hr = IMediaControl_Run(control);
    if (SUCCEEDED(hr)) {
      printf("stereo_tone: playing 48 kHz stereo, 440 Hz left and 660 Hz right, for 2 s\n");
      Sleep(2000);
      hr = IMediaControl_Stop(control);
    }
    if (FAILED(hr)) {
      fprintf(stderr, "stereo_tone: running the graph failed (0x%08lx)\n", (unsigned long)hr);
    }
    // Taking the callback back waits for a call of it still under way (a
    // Stop does not), so that the tone may then be read and go.
    IVelloraSource_SetCallback(source, NULL, NULL);
    IVelloraSource_GetStatistics(source, &statistics);
    IVelloraSource_Release(source);
    IMediaControl_Release(control);
  }
  CoUninitialize();
  if (FAILED(hr)) {
    return 1;
  }
  printf("stereo_tone: done: the callback filled %ld buffers, %ld frames went out\n", (long)tone.Buffers,
         (long)(statistics.BytesDelivered / format.nBlockAlign));
  return tone.Buffers > 0 ? 0 : 1;
}
