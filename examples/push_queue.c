// push_queue.c: feeds a filter from the program's own thread through its
// queue, with the module shipped beside the program and nothing registered.
//
// Shows: ConfigAudioPlay building its graph without registration; finding
// its Vellora filter (the one that answers IVelloraSource) and giving it a
// queue; pushing audio while it plays (Push never waits: when the queue is
// full the program waits a moment and pushes the rest); ending the stream
// (EndStream) and waiting until the last audio has played
// (IMediaEvent::WaitForCompletion); the filter's statistics.
//
// Build it by hand, from the unpacked package (x64 here; for 32-bit
// Windows use i686-w64-mingw32-gcc and x86/):
//   x86_64-w64-mingw32-gcc -Iinclude examples/push_queue.c x64/libvellora.dll.a -lstrmiids -lole32 -o push_queue.exe
// or with the platform vendor's compiler, from its x64 command prompt:
//   cl /Iinclude examples\push_queue.c x64\vellora.lib strmiids.lib ole32.lib
// then put x64/vellora.dll beside push_queue.exe and run it.
#define COBJMACROS
#include <math.h>
#include <stdio.h>

#include "vellora.h"

#define PI 3.14159265358979323846
#define SAMPLE_RATE 8000
#define AUDIO_BYTES (2 * 2 * SAMPLE_RATE)  // 2 s of 16-bit samples
#define QUEUE_BYTES (2 * SAMPLE_RATE / 2)  // room for 0.5 s

static BYTE Audio[AUDIO_BYTES];

// Fills Audio with a 660 Hz tone, 16-bit little-endian.
static void MakeTone(void) {
  int i;
  for (i = 0; i < AUDIO_BYTES / 2; i++) {
    const SHORT sample = (SHORT)lround(12000.0 * sin(2.0 * PI * 660.0 * i / SAMPLE_RATE));
    Audio[2 * i] = (BYTE)(sample & 0xff);
    Audio[2 * i + 1] = (BYTE)((sample >> 8) & 0xff);
  }
}

// The filter of the graph that answers IVelloraSource, with a reference for
// the caller; NULL when there is none.
static IVelloraSource* FindVellora(IMediaControl* control) {
  IFilterGraph* graph = NULL;
  IEnumFilters* filters = NULL;
  IBaseFilter* filter = NULL;
  IVelloraSource* source = NULL;
  if (FAILED(IMediaControl_QueryInterface(control, &IID_IFilterGraph, (void**)&graph))) {
    return NULL;
  }
  if (SUCCEEDED(IFilterGraph_EnumFilters(graph, &filters))) {
    while (source == NULL && IEnumFilters_Next(filters, 1, &filter, NULL) == S_OK) {
      if (FAILED(IBaseFilter_QueryInterface(filter, &IID_IVelloraSource, (void**)&source))) {
        source = NULL;
      }
      IBaseFilter_Release(filter);
    }
    IEnumFilters_Release(filters);
  }
  IFilterGraph_Release(graph);
  return source;
}

// Pushes all of `bytes` bytes at `data`, waiting while the queue is full.
static HRESULT PushAll(IVelloraSource* source, const BYTE* data, LONG bytes) {
  while (bytes > 0) {
    LONG accepted = 0;
    const HRESULT hr = IVelloraSource_Push(source, data, bytes, &accepted);
    if (FAILED(hr)) {
      return hr;
    }
    data += accepted;
    bytes -= accepted;
    if (bytes > 0) {
      Sleep(20);  // the filter takes 16 bytes a millisecond
    }
  }
  return S_OK;
}

// Reports a failed step; true when `hr` is a failure.
static int Failed(HRESULT hr, const char* step) {
  if (SUCCEEDED(hr)) {
    return 0;
  }
  fprintf(stderr, "push_queue: %s failed (0x%08lx)\n", step, (unsigned long)hr);
  return 1;
}

int main(void) {
  IMediaControl* control = NULL;
  IMediaEvent* events = NULL;
  IVelloraSource* source = NULL;
  VelloraStatistics statistics;
  LONG queued = 0;
  LONG completion = 0;
  int worked = 0;
  HRESULT hr;

  if (Failed(CoInitializeEx(NULL, COINIT_MULTITHREADED), "starting COM")) {
    return 1;
  }
  MakeTone();
  // No process-wide callback: the filter is fed from its queue.
  if (Failed(ConfigAudioPlay(NULL, &control, NULL, 720), "ConfigAudioPlay")) {
    goto done;
  }
  source = FindVellora(control);
  if (Failed(source != NULL ? S_OK : E_NOINTERFACE, "finding the Vellora filter") ||
      Failed(IVelloraSource_SetQueue(source, QUEUE_BYTES), "IVelloraSource_SetQueue") ||
      Failed(IMediaControl_QueryInterface(control, &IID_IMediaEvent, (void**)&events), "asking for IMediaEvent")) {
    goto done;
  }
  // The queue takes what fits before the graph runs (S_FALSE: a part); the
  // rest follows while it plays.
  if (Failed(IVelloraSource_Push(source, Audio, AUDIO_BYTES, &queued), "IVelloraSource_Push") ||
      Failed(IMediaControl_Run(control), "Run")) {
    goto done;
  }
  printf("push_queue: playing 2 s of a 660 Hz tone pushed from the main thread\n");
  if (Failed(PushAll(source, Audio + queued, AUDIO_BYTES - queued), "IVelloraSource_Push") ||
      Failed(IVelloraSource_EndStream(source), "IVelloraSource_EndStream")) {
    goto done;
  }
  // EC_COMPLETE comes once the last pushed audio has been played.
  hr = IMediaEvent_WaitForCompletion(events, 10000, &completion);
  if (Failed(hr, "waiting for the end of the stream") ||
      Failed(completion == EC_COMPLETE ? S_OK : E_FAIL, "completing the stream") ||
      Failed(IMediaControl_Stop(control), "Stop") ||
      Failed(IVelloraSource_GetStatistics(source, &statistics), "IVelloraSource_GetStatistics")) {
    goto done;
  }
  printf("push_queue: played %lld of the %d bytes pushed in %lld buffers; %lld bytes of silence in %lld underruns\n",
         (long long)(statistics.BytesDelivered - statistics.UnderrunBytes), AUDIO_BYTES,
         (long long)statistics.BuffersDelivered, (long long)statistics.UnderrunBytes, (long long)statistics.Underruns);
  // Every pushed byte played; whatever else went out was counted as silence.
  worked = statistics.BytesDelivered - statistics.UnderrunBytes == AUDIO_BYTES;

done:
  if (events != NULL) {
    IMediaEvent_Release(events);
  }
  if (source != NULL) {
    IVelloraSource_Release(source);
  }
  if (control != NULL) {
    IMediaControl_Stop(control);
    IMediaControl_Release(control);
  }
  CoUninitialize();
  return worked ? 0 : 1;
}
