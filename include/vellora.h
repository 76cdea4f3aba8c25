// Vellora: a live audio source filter for the platform's media graphs.
//
// The filter "Vellora" (class id CLSID_Vellora) has one output pin that
// streams 8000 Hz mono 16-bit PCM in buffers of a fixed size (720 bytes,
// 45 ms, by default), or, set per filter (IVelloraSource::SetFormat), PCM
// 16-bit or IEEE float 32-bit, mono or stereo, at 8000 to 192000 Hz. Each
// buffer is filled by the application's fill callback, or with silence while
// none is set, and is time-stamped to start where the previous one ended,
// from 0 at each start of streaming: a buffer starts at the frames delivered
// before it, and ends at those delivered up to its end, times 10^7 / rate
// (100 ns units, rounded down from the exact product), so the times neither
// gap nor drift at any rate. It streams
// until the graph is stopped, or until the application ends the stream. Each
// filter may also be fed on its own (IVelloraSource, at the end of this
// header): a callback with a context, or a queue that the application pushes
// audio into.
//
// Languages: on Windows this header serves C (C99 or later) and C++ (C++11
// to C++20) alike, with mingw-w64 or the platform vendor's compiler, as the
// platform's own headers do: C gets IVelloraSource as a function table with
// call macros (IVelloraSource_Push(source, ...)), C++ as an abstract class
// with its id attached (__uuidof, IID_PPV_ARGS). On Linux, where the
// platform's declarations are our own, it is C++ only. examples/ holds
// complete programs in both languages.
//
// Use: link the module's import library (libvellora.dll.a for mingw-w64,
// vellora.lib for the vendor's linker) and call ConfigAudioPlay, which sets
// the callback and the buffer size and builds a playback graph (Vellora
// feeding an audio renderer) whose IMediaControl it hands back:
//
//   IMediaControl* control = NULL;
//   if (SUCCEEDED(ConfigAudioPlay(MyFill, &control, NULL, 720))) {
//     IMediaControl_Run(control);  ...  IMediaControl_Stop(control);   // C++: control->Run() ...
//     IMediaControl_Release(control);
//   }
//
// It takes the filter from the module it is called in, so it needs no
// registration and plays the callback given to that very copy of the module,
// whichever copy (if any) is registered. For another format, or a callback
// and context of the filter's own, ConfigAudioPlayEx builds the same graph
// around a filter set up so, and hands back its IVelloraSource (from C,
// examples/stereo_tone.c plays 48 kHz stereo that way):
//
//   WAVEFORMATEX format = {WAVE_FORMAT_PCM, 2, 48000, 48000 * 4, 4, 16, 0};
//   IVelloraSource* source = NULL;
//   if (SUCCEEDED(ConfigAudioPlayEx(&format, MyOwnFill, &myState, 0, &control, &source))) { ... }
//
// Or register the module (regsvr32 vellora.dll; on Linux, regsvr
// libvellora.so), create the filter with CoCreateInstance(CLSID_Vellora,
// ...), put it into a graph of your own, and feed it on its own through
// IVelloraSource (below).
//
// Without registering: ship the module beside the program. The simplest way
// is ConfigAudioPlay, as above; to feed its filter through IVelloraSource,
// find the one filter of its graph that answers IID_IVelloraSource
// (IFilterGraph::EnumFilters, through the IMediaControl's QueryInterface;
// examples/push_queue.c does). For a graph of your own, load the module
// (LoadLibrary) and create the filter through its DllGetClassObject (in
// C++; from C pass the ids by address, &CLSID_Vellora, and call through the
// IClassFactory_ macros):
//
//   typedef HRESULT(STDAPICALLTYPE * GetClassObject)(REFCLSID, REFIID, void**);
//   HMODULE module = LoadLibraryA("vellora.dll");
//   GetClassObject get = (GetClassObject)GetProcAddress(module, "DllGetClassObject");
//   IClassFactory* factory = NULL;
//   IBaseFilter* filter = NULL;
//   if (get && SUCCEEDED(get(CLSID_Vellora, IID_IClassFactory, (void**)&factory))) {
//     factory->CreateInstance(NULL, IID_IBaseFilter, (void**)&filter);
//     factory->Release();
//   }
//
// then add it to a graph (IGraphBuilder::AddFilter), render or connect its
// pin, and feed it through IVelloraSource. Keep the module loaded until
// every object it made is released (its DllCanUnloadNow answers S_OK), then
// FreeLibrary it.
//
// The fill callback:
//  - runs on the filter's own worker thread, once per buffer, one call at a
//    time for each filter;
//  - must write all `bytes` bytes of PCM at `buffer` (what it leaves
//    unwritten goes out as it was);
//  - may stop, pause or run its graph (IMediaControl), and release the
//    graph and the filter, their last references included:
//     - a Stop is carried out at once: when it returns, the graph and the
//       filter are stopped, the buffer being filled is not delivered, and
//       the callback is not called again until the graph runs again. Pause
//       and Run are carried out at once too (a Run after a Stop streams
//       afresh, its times from 0);
//     - a filter released there stays alive until the callback returns, and
//       then goes, on that thread;
//     - a call that reaches the filter from inside its callback while
//       another thread is changing the same filter (its state, connection,
//       clock or graph; the graph manager keeps its own calls apart) answers
//       E_UNEXPECTED and changes nothing;
//  - is not waited for by a Stop made on another thread while a call of it
//    is under way, since that call may be waiting for the very graph that is
//    stopping: Stop returns at once, the call's buffer is not delivered and
//    no call follows it. (A Stop made between two calls returns once the
//    filter has stopped producing, as always.) Releasing the graph and the
//    filter does not wait for such a call either: the filter goes once it
//    has returned, and until its thread has ended DllCanUnloadNow answers
//    S_FALSE. To know that the call has returned, before freeing what the
//    callback uses, call IVelloraSource::SetCallback on the filter: it
//    waits for it;
//  - is shared by every Vellora filter of the module (the loaded copy of it
//    that ConfigAudioPlay was called in): with several graphs it is called
//    from each filter's thread, possibly at the same time, and may still be
//    called once just after it was replaced.
#pragma once

#include "vellora_version.h"  // VELLORA_VERSION_MAJOR, _MINOR, _PATCH and _STRING

#ifdef _WIN32
#include <windows.h>
#include <dshow.h>
#include <mmreg.h>  // WAVE_FORMAT_IEEE_FLOAT
#elif defined(__cplusplus)
#include "platform.h"  // the Linux declarations of the platform
#else
#error "vellora.h: on Linux the platform's declarations, and so this header, are C++ only"
#endif

// Exported by the module's .def file on Windows; by visibility on Linux.
#ifdef _WIN32
#define VELLORA_EXPORT
#else
#define VELLORA_EXPORT MODULE_EXPORT
#endif

// VELLORA_DEFINE_ID(type, name, ...): a class or interface id. On Windows one
// definition per program whatever the number of files (C or C++) that
// include this header: the linker keeps one of the copies (selectany), and
// an unused one costs no warning. On Linux a constant of each file's own.
#ifndef _WIN32
#define VELLORA_DEFINE_ID(type, name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  static const type name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#elif defined(__cplusplus)
#define VELLORA_DEFINE_ID(type, name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  extern "C" const type DECLSPEC_SELECTANY name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#else
#define VELLORA_DEFINE_ID(type, name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  const type DECLSPEC_SELECTANY name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#endif

// {0DD7B044-4226-4740-87E0-BB92C13564AB}
VELLORA_DEFINE_ID(CLSID, CLSID_Vellora, 0x0dd7b044, 0x4226, 0x4740, 0x87, 0xe0, 0xbb, 0x92, 0xc1, 0x35, 0x64, 0xab);

// The format a filter streams unless IVelloraSource::SetFormat chose another
// (WAVE_FORMAT_PCM): 8000 Hz, mono, signed 16-bit samples, the format of the
// process-wide callback. A buffer always holds whole samples (whole frames:
// a sample of each channel, in another format).
#define VELLORA_SAMPLES_PER_SECOND 8000
#define VELLORA_CHANNELS 1
#define VELLORA_BITS_PER_SAMPLE 16
#define VELLORA_BYTES_PER_SAMPLE (VELLORA_CHANNELS * VELLORA_BITS_PER_SAMPLE / 8)  // nBlockAlign
#define VELLORA_BYTES_PER_SECOND (VELLORA_SAMPLES_PER_SECOND * VELLORA_BYTES_PER_SAMPLE)  // nAvgBytesPerSec

// The names ConfigAudioPlay gives the two filters of its graph, to find them
// by (IFilterGraph::FindFilterByName): Vellora and the audio renderer.
// VELLORA_WIDE(VELLORA_PLAYBACK_SOURCE_NAME) is the wide string the
// platform's calls take.
#define VELLORA_PLAYBACK_SOURCE_NAME "Live Audio Filter"
#define VELLORA_PLAYBACK_RENDERER_NAME "Live Audio Render"
#define VELLORA_WIDE(name) OLESTR(name)

// Fills `bytes` bytes of audio at `buffer`.
typedef void(WINAPI* AudioFillCallback)(BYTE* buffer, LONG bytes);

// Sets the fill callback (none: silence) for every Vellora filter of this
// module (the loaded copy of it that was called), the streaming ones
// included (from their next buffer), and the buffer size in bytes for the
// filters that connect from now on; then builds a playback graph (a new
// Vellora filter feeding an audio renderer) and stores its IMediaControl,
// with a reference for the caller, in `*control`. Nothing runs until the
// caller runs the graph. The filter comes from this module's own class
// factory, so the module need not be registered; the graph manager and the
// renderer come through COM, so the calling thread must have initialised
// COM. Nothing but the caller keeps the module loaded for that filter: a
// program that loads the module itself (LoadLibrary) keeps it loaded until
// the graph is released and DllCanUnloadNow answers S_OK, then frees it.
//
// E_POINTER without `control`, and E_INVALIDARG for a size that is not a
// positive even number (a 16-bit sample cannot be split): both change
// nothing. Otherwise the settings are taken whatever follows; a failure to
// build the graph is returned with `*control` untouched (or none, when only
// the last step failed) and nothing left alive. `reserved` is not read.
EXTERN_C VELLORA_EXPORT HRESULT WINAPI ConfigAudioPlay(AudioFillCallback callback, IMediaControl** control,
                                                      void* reserved, LONG bufferBytes);

// --- Feeding one filter: IVelloraSource ---
//
// Every Vellora filter answers IVelloraSource (also when aggregated: ask the
// outer object). Its settings belong to that filter alone, may be changed
// from any thread at any moment, while it streams too (the next buffer sees
// them), and also from inside its own callback. A filter on which nothing is
// set follows the process-wide settings of ConfigAudioPlay.
//
// Where a filter's audio comes from is decided by the last of these calls:
//  - SetCallback(callback, context) with a callback: that callback;
//  - SetQueue(capacity) or SetQueueEx(capacity, flags) with a capacity: the
//    filter's queue, which the application fills with Push;
//  - SetCallback(NULL, ...), or a capacity of 0 while the queue feeds: the
//    process-wide callback of ConfigAudioPlay, or silence (always silence
//    for a filter whose format was set).
// EndStream ends the stream whatever the feed.

// A filter's own fill routine: writes `bytes` bytes of PCM at `buffer` for
// the buffer that starts at `start` (100 ns units from the start of
// streaming, as the buffer is stamped). Runs on the filter's worker thread,
// one call at a time, with no lock of the filter held. Its result:
//  - S_OK (or any success but S_FALSE): the buffer is delivered;
//  - S_FALSE: the stream ends: the buffer is not delivered, the pin sends
//    end of stream, and the graph reports EC_COMPLETE to the application;
//  - a failure: production ends: the graph reports EC_ERRORABORT with the
//    code, then the pin sends end of stream (so the error comes before any
//    EC_COMPLETE that follows it).
// The rules of AudioFillCallback apply: it may stop, run or release its
// graph and this filter, and a Stop on another thread does not wait for a
// call under way.
typedef HRESULT(WINAPI* VelloraSourceCallback)(void* context, BYTE* buffer, LONG bytes, REFERENCE_TIME start);

// What a filter has done since it was created. The counters only grow; each
// is read whole, but a record taken while the filter streams may mix two
// neighbouring buffers.
typedef struct VelloraStatistics {
  LONGLONG BuffersDelivered;   // buffers the downstream pin accepted
  LONGLONG BytesDelivered;     // their audio, silence included
  LONGLONG UnderrunBytes;      // silence filled in them because the queue ran short
  LONGLONG Underruns;          // delivered buffers that the queue could not fill
  LONGLONG CallbackCalls;      // calls of a fill callback (this filter's or the process-wide one)
  REFERENCE_TIME LongestCallback;  // the longest of them, 100 ns units
  REFERENCE_TIME AverageCallback;  // their average, 100 ns units (0 before the first)
} VelloraStatistics;

// What a filter's queue holds and has held (IVelloraSource::GetQueueStatistics),
// in bytes: all zero without a queue, but DroppedBytes, which only grows.
typedef struct VelloraQueueStatistics {
  LONGLONG CapacityBytes;       // the queue's capacity
  LONGLONG QueuedBytes;         // the audio queued now
  LONGLONG HighestQueuedBytes;  // the most ever queued since the queue was set
  LONGLONG DroppedBytes;        // audio dropped: by a leaky queue's Push, by SetQueue(Ex) or SetFormat
} VelloraQueueStatistics;

// SetQueueEx's flag: Push into a full queue drops the oldest queued audio
// (whole frames) to take the new, counted in DroppedBytes, so that the
// latency stays bounded by the capacity.
#define VELLORA_QUEUE_LEAKY 0x1

// {78782425-7812-4205-B899-4C4A513FDF12}: the interface as declared below.
VELLORA_DEFINE_ID(IID, IID_IVelloraSource, 0x78782425, 0x7812, 0x4205, 0xb8, 0x99, 0x4c, 0x4a, 0x51, 0x3f, 0xdf, 0x12);
// {4C0F324A-EB0F-4D3D-9789-8872972D041C}: the interface of version 1.0, its
// first nine methods (up to GetStatistics). Filters still answer it, with
// the same object, so programs built against 1.0 keep working.
VELLORA_DEFINE_ID(IID, IID_IVelloraSource_1_0, 0x4c0f324a, 0xeb0f, 0x4d3d, 0x97, 0x89, 0x88, 0x72, 0x97, 0x2d, 0x04, 0x1c);

// Declared through the platform's interface macros: in C a table of function
// pointers (IVelloraSourceVtbl) reached through `lpVtbl`, IUnknown's three
// methods first; in C++ an abstract class that inherits those three from
// IUnknown (with the typed QueryInterface of the system headers).
#undef INTERFACE
#define INTERFACE IVelloraSource
DECLARE_INTERFACE_IID_(IVelloraSource, IUnknown, "78782425-7812-4205-B899-4C4A513FDF12") {
#if !defined(__cplusplus) || defined(CINTERFACE)
  STDMETHOD(QueryInterface)(THIS_ REFIID riid, void** ppvObject) PURE;
  STDMETHOD_(ULONG, AddRef)(THIS) PURE;
  STDMETHOD_(ULONG, Release)(THIS) PURE;
#endif

  // This filter's own fill routine and the context handed to it; a null
  // callback gives the filter back to the process-wide setting. When it
  // returns, the previous routine of this filter is no longer running and
  // will not be called again, so its context may be freed, and no call of
  // the process-wide callback that this filter had under way is still
  // running either (called from this filter's callback itself, it waits for
  // nothing, and the change applies from the next buffer). Do not call it
  // from another Vellora filter's callback while that filter may be doing the
  // same to this one. S_OK.
  STDMETHOD(SetCallback)(THIS_ VelloraSourceCallback callback, void* context) PURE;

  // Feeds the filter from a queue of `capacityBytes` bytes (a positive
  // number of whole frames of the filter's format, else E_INVALIDARG). The audio already queued is kept, oldest
  // first; S_FALSE when the new capacity could not hold all of it and the
  // newest audio was dropped. 0 removes the queue and the audio in it (and
  // gives the filter back to the process-wide setting if the queue fed it).
  // E_OUTOFMEMORY changes nothing.
  //
  // While the queue feeds the filter, each buffer takes the oldest queued
  // audio. When less than a buffer is queued, the buffer is completed with
  // silence, counted in UnderrunBytes; the times stay back to back. After
  // EndStream the last audio goes out in a buffer of its own length and the
  // pin then sends end of stream. Audio stays queued across Pause and Stop:
  // a buffer that the downstream pin refuses gives its audio back to the
  // queue, so no pushed byte is lost or reordered.
  STDMETHOD(SetQueue)(THIS_ LONG capacityBytes) PURE;

  // Copies into the queue as many whole frames of `data` (`bytes` bytes) as
  // fit, and stores how many bytes it took in `*accepted` (when given). Any
  // thread, any moment; it never waits for the stream. S_OK when it took
  // everything, S_FALSE when it took a part (or nothing: the queue is full).
  // E_INVALIDARG for a negative size, E_POINTER for no data with a positive
  // size; VFW_E_WRONG_STATE without a queue; VFW_E_SAMPLE_REJECTED_EOS after
  // EndStream, until the pin has sent that end of stream. Nothing is taken
  // on a failure.
  STDMETHOD(Push)(THIS_ const BYTE* data, LONG bytes, LONG* accepted) PURE;

  // Ends the stream: with a queue feeding, once the audio queued so far has
  // gone out; otherwise at the next buffer, which is not delivered. The pin
  // then sends end of stream, and the graph reports EC_COMPLETE. The mark
  // stays across Pause and Stop until it is carried out; after that Push is
  // taken again, for the next run. S_FALSE when the end is already marked.
  STDMETHOD(EndStream)(THIS) PURE;

  // This filter's buffer size in bytes, in place of the process-wide one,
  // from its next connection: a positive number of whole frames of the
  // filter's format (else E_INVALIDARG),
  // and only while its pin is not connected (else VFW_E_ALREADY_CONNECTED).
  STDMETHOD(SetBufferBytes)(THIS_ LONG bytes) PURE;

  // Copies the counters. E_POINTER without a record.
  STDMETHOD(GetStatistics)(THIS_ VelloraStatistics* statistics) PURE;

  // --- Since 1.1 ---

  // This filter's format, from its next connection: WAVE_FORMAT_PCM with 16
  // bits or WAVE_FORMAT_IEEE_FLOAT with 32 bits, 1 or 2 channels (left
  // first), 8000 to 192000 samples a second, nBlockAlign the bytes of one
  // frame (channels * bits / 8) and nAvgBytesPerSec rate * nBlockAlign
  // (cbSize is not read). Else E_INVALIDARG, as for a buffer size set by
  // SetBufferBytes, or a queue's capacity, that is not whole frames of it;
  // E_POINTER without one; VFW_E_ALREADY_CONNECTED while the pin is
  // connected: each changes nothing. The pin then offers and accepts exactly that type, a buffer
  // lasts 45 ms of it by default (rounded down to whole frames), silence is
  // zero in either sample form, and every size (buffers, the queue, Push)
  // counts whole frames. Audio queued in the old format is dropped (counted
  // in DroppedBytes): S_FALSE then. A filter whose format was set never calls
  // the process-wide callback of ConfigAudioPlay, which makes 8000 Hz mono
  // audio: with no feed of its own it streams silence.
  STDMETHOD(SetFormat)(THIS_ const WAVEFORMATEX* format) PURE;

  // Copies this filter's format (cbSize 0): 8000 Hz mono 16-bit PCM until
  // SetFormat changes it. E_POINTER without a record.
  STDMETHOD(GetFormat)(THIS_ WAVEFORMATEX* format) PURE;

  // SetQueue with flags: SetQueue(c) is SetQueueEx(c, 0). The capacity is a
  // positive multiple of the format's frame (nBlockAlign), or 0 to remove
  // the queue. VELLORA_QUEUE_LEAKY: Push into a full queue drops the oldest
  // queued audio (whole frames) to take the new, counted in DroppedBytes.
  // Any other flag: E_INVALIDARG.
  //
  // A leaky queue takes every whole frame of each Push (S_OK; S_FALSE only
  // for a partial last frame), so the caller never pushes again what it
  // pushed once. The audio a buffer on its way downstream carries is never
  // dropped: what goes first is the audio queued behind it, then, when a
  // Push alone holds more than the rest of the queue, that Push's own
  // oldest frames. A leaky queue should hold more than one buffer. The
  // highest fill starts again with each SetQueueEx.
  STDMETHOD(SetQueueEx)(THIS_ LONG capacityBytes, DWORD flags) PURE;

  // Copies what the queue holds and has held. E_POINTER without a record.
  STDMETHOD(GetQueueStatistics)(THIS_ VelloraQueueStatistics* statistics) PURE;
};
#undef INTERFACE

#ifdef __CRT_UUID_DECL
// mingw-w64's __uuidof (and so IID_PPV_ARGS) for C++.
__CRT_UUID_DECL(IVelloraSource, 0x78782425, 0x7812, 0x4205, 0xb8, 0x99, 0x4c, 0x4a, 0x51, 0x3f, 0xdf, 0x12)
#endif

#if !defined(__cplusplus) || defined(CINTERFACE)
// C: IVelloraSource_Method(source, ...) calls source->lpVtbl->Method(source, ...).
#define IVelloraSource_QueryInterface(This, riid, ppvObject) (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IVelloraSource_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IVelloraSource_Release(This) (This)->lpVtbl->Release(This)
#define IVelloraSource_SetCallback(This, callback, context) (This)->lpVtbl->SetCallback(This, callback, context)
#define IVelloraSource_SetQueue(This, capacityBytes) (This)->lpVtbl->SetQueue(This, capacityBytes)
#define IVelloraSource_Push(This, data, bytes, accepted) (This)->lpVtbl->Push(This, data, bytes, accepted)
#define IVelloraSource_EndStream(This) (This)->lpVtbl->EndStream(This)
#define IVelloraSource_SetBufferBytes(This, bytes) (This)->lpVtbl->SetBufferBytes(This, bytes)
#define IVelloraSource_GetStatistics(This, statistics) (This)->lpVtbl->GetStatistics(This, statistics)
#define IVelloraSource_SetFormat(This, format) (This)->lpVtbl->SetFormat(This, format)
#define IVelloraSource_GetFormat(This, format) (This)->lpVtbl->GetFormat(This, format)
#define IVelloraSource_SetQueueEx(This, capacityBytes, flags) (This)->lpVtbl->SetQueueEx(This, capacityBytes, flags)
#define IVelloraSource_GetQueueStatistics(This, statistics) (This)->lpVtbl->GetQueueStatistics(This, statistics)
#endif

// Builds the playback graph of ConfigAudioPlay (the same filters, by the
// same names) around a new Vellora filter fed on its own, and leaves the
// process-wide settings as they are: the filter's format (`format`; none:
// 8000 Hz mono 16-bit PCM; the rules of IVelloraSource::SetFormat), its own
// callback and context (none: silence, until the application sets a queue
// or a callback through `*source`; never the process-wide callback), and its
// buffer size (0: 45 ms of the format, rounded down to whole frames; else a
// positive multiple of nBlockAlign). Stores the graph's IMediaControl in
// `*control` and, when `source` is given, the filter's IVelloraSource in
// `*source`, each with a reference for the caller. E_POINTER without
// `control`, E_INVALIDARG for a format or size the filter refuses: both
// change nothing. On a failure to build, nothing is stored or left alive.
EXTERN_C VELLORA_EXPORT HRESULT WINAPI ConfigAudioPlayEx(const WAVEFORMATEX* format, VelloraSourceCallback callback,
                                                        void* context, LONG bufferBytes, IMediaControl** control,
                                                        IVelloraSource** source);
