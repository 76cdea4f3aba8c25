// Vellora: a live audio source filter for the platform's media graphs.
//
// The filter "Vellora" (class id CLSID_Vellora) has one output pin that
// streams 8000 Hz mono 16-bit PCM in buffers of a fixed size (720 bytes,
// 45 ms, by default). Each buffer is filled by the application's fill
// callback, or with silence while none is set, and is time-stamped to start
// where the previous one ended, from 0 at each start of streaming. It streams
// until the graph is stopped.
//
// Use: register the module (regsvr32 vellora.dll; on Linux, regsvr
// libvellora.so), then either call ConfigAudioPlay, which sets the callback
// and the buffer size and builds a playback graph (Vellora feeding an audio
// renderer) whose IMediaControl it hands back:
//
//   IMediaControl* control = nullptr;
//   if (SUCCEEDED(ConfigAudioPlay(MyFill, &control, nullptr, 720))) {
//     control->Run();  ...  control->Stop();
//     control->Release();
//   }
//
// or create the filter with CoCreateInstance(CLSID_Vellora, ...) and put it
// into a graph of your own.
//
// The fill callback:
//  - runs on the filter's own worker thread, once per buffer, one call at a
//    time for each filter;
//  - must write all `bytes` bytes of PCM at `buffer` (what it leaves
//    unwritten goes out as it was);
//  - must not call into the graph (Stop, Pause, Run, releasing the graph):
//    Stop waits for that very thread, so the filter refuses a state change
//    made there (E_UNEXPECTED), and a release there would destroy the filter
//    under the running callback;
//  - is shared by every Vellora filter of the process: with several graphs
//    it is called from each filter's thread, possibly at the same time, and
//    may still be called once just after it was replaced.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <dshow.h>
#else
#include "platform.h"  // the Linux declarations of the platform
#endif

// Exported by the module's .def file on Windows; by visibility on Linux.
#ifndef MODULE_EXPORT
#define MODULE_EXPORT
#endif

// {0DD7B044-4226-4740-87E0-BB92C13564AB}
static const CLSID CLSID_Vellora = {0x0dd7b044, 0x4226, 0x4740, {0x87, 0xe0, 0xbb, 0x92, 0xc1, 0x35, 0x64, 0xab}};

// Fills `bytes` bytes of audio at `buffer`.
typedef void(WINAPI* AudioFillCallback)(BYTE* buffer, LONG bytes);

// Sets the fill callback (none: silence) for every Vellora filter of the
// process, the streaming ones included (from their next buffer), and the
// buffer size in bytes for the filters that connect from now on; then builds
// a playback graph (a new Vellora filter feeding an audio renderer) and
// stores its IMediaControl, with a reference for the caller, in `*control`.
// Nothing runs until the caller runs the graph. The calling thread must have
// initialised COM, and the module must be registered.
//
// E_POINTER without `control`, and E_INVALIDARG for a size that is not a
// positive even number (a 16-bit sample cannot be split): both change
// nothing. Otherwise the settings are taken whatever follows; a failure to
// build the graph is returned with `*control` untouched (or none, when only
// the last step failed) and nothing left alive. `reserved` is not read.
EXTERN_C MODULE_EXPORT HRESULT WINAPI ConfigAudioPlay(AudioFillCallback callback, IMediaControl** control,
                                                      void* reserved, LONG bufferBytes);
