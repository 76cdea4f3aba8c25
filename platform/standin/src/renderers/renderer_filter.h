// A stand-in renderer: the filter (IBaseFilter, and for the audio renderers
// IFileSinkFilter) with its one input pin, and the runtime's own
// IStandinAudioRenderer. The audio renderers (CLSID_AudioRender,
// CLSID_DSoundRender) take PCM (integers or floats), record and play, and
// offer a clock of their own; the null renderer (CLSID_NullRenderer) takes
// any type, and only counts what it renders. Both hold the first sample
// while paused and, while running, render each sample at its time on the
// graph's clock (at once without a clock), and both keep the counters and
// times that IStandinAudioRenderer::GetStatistics reads.
//
// Threads: the application (or the graph) calls the state changes and the
// queries; the upstream streaming thread calls the pin's Receive and
// EndOfStream. Locks, in the order they may be taken:
//   1. lock_, the filter's lock: state, graph, name, settings, and the pin's
//      connection. The streaming thread takes it only briefly, to read the
//      event sink, never while it waits.
//   2. the SampleScheduler's lock: the streaming state; Receive waits on its
//      condition, which every state change signals.
//   3. the RenderingSession's lock: the recording, the sound and the counters.
// The graph's event sink is called with no lock held.
//
// Ownership: lives in a block from the allocation seam; the pin is a member
// and shares the filter's reference count. The graph is held uncounted (the
// graph holds the filter), and so is its event sink, which is the same
// object; the clock is counted (in the scheduler).
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "com/com_pointer.h"
#include "memory/allocation_hooks.h"
#include "platform.h"
#include "renderers/renderer_input_pin.h"
#include "renderers/rendering_session.h"
#include "renderers/sample_scheduler.h"
#include "standin_audio_renderer.h"

namespace standin {

// What sets one renderer class apart from another.
struct RendererTraits {
  const CLSID* classId;
  const WCHAR* pinName;
  // PCM only (IsPlayablePcm); records through IFileSinkFilter and plays.
  // Every renderer holds while paused and renders at the samples' times.
  bool audio;
};

class RendererFilter final : public IBaseFilter, public IFileSinkFilter, public IStandinAudioRenderer,
    public IReferenceClock, public SeamAllocated {
 public:
  // A runtime class's creation function for `traits` (which must outlive the
  // object): no aggregation.
  static HRESULT Create(const RendererTraits& traits, IUnknown* outer, REFIID iid, void** out);

  // IUnknown. IFileSinkFilter and IReferenceClock (with the runtime's mark
  // IID_IStandinMonotonicClock, the same pointer) only for the audio
  // renderers.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IPersist, IMediaFilter.
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* classId) override;
  // Ends the session (the recording is closed) and decommits the allocator
  // in use, so that an upstream thread waiting for a buffer is let go.
  HRESULT STDMETHODCALLTYPE Stop() override;
  // Out of the stopped state it starts a session: the recording file is
  // opened, and a failure to open it fails the Pause with HResultFromErrno's
  // code, still stopped. S_FALSE while a connected renderer waits for its
  // first sample.
  HRESULT STDMETHODCALLTYPE Pause() override;
  // Pauses first when stopped; reports an end of stream that came while paused.
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
  HRESULT STDMETHODCALLTYPE GetState(DWORD milliseconds, FILTER_STATE* state) override;
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override;

  // IBaseFilter.
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override;
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* info) override;

  // IFileSinkFilter. The name takes effect at the next Pause out of the
  // stopped state; an empty name ends recording; the type is not used. The
  // file system gets the name in UTF-8: a name holding a lone surrogate,
  // which UTF-8 cannot carry, is refused with
  // HRESULT_FROM_WIN32(ERROR_INVALID_NAME) and the earlier name kept.
  HRESULT STDMETHODCALLTYPE SetFileName(LPCOLESTR name, const AM_MEDIA_TYPE* type) override;
  // E_FAIL, with no name, when none is set.
  HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* type) override;

  // IReferenceClock (the audio renderers): the renderer's own clock, as the
  // platform's audio renderers offer one, so that a graph picks it. It keeps
  // the system clock's time: this renderer plays to no device whose pace it
  // could follow.
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* time) override;
  HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                                       DWORD_PTR* cookie) override;
  HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                           DWORD_PTR* cookie) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR cookie) override;

  // IStandinAudioRenderer. The null renderer neither records nor plays:
  // E_NOTIMPL for those two settings, while its statistics work.
  HRESULT STDMETHODCALLTYPE SetRecordingLength(REFERENCE_TIME length) override;
  HRESULT STDMETHODCALLTYPE SetSoundOutput(BOOL enabled) override;
  HRESULT STDMETHODCALLTYPE GetStatistics(StandinRenderStatistics* statistics) override;

  // For the pin and the pin enumerator.
  IPin* Pin() { return &pin_; }
  std::mutex& Lock() { return lock_; }
  bool IsStoppedLocked() const { return state_ == State_Stopped; }
  // Send EC_COMPLETE, EC_ERRORABORT with `failure`, or
  // EC_STANDIN_RECORDING_COMPLETE to the graph's event sink; take the lock
  // briefly.
  void ReportComplete();
  void ReportAbort(HRESULT failure);
  void ReportRecordingComplete();

  // Made by Create only.
  explicit RendererFilter(const RendererTraits& traits) noexcept;
  ~RendererFilter();

 private:
  HRESULT PauseLocked();
  // EC_COMPLETE and EC_STANDIN_RECORDING_COMPLETE name the renderer in
  // their second parameter, as the platform's renderers do for the first;
  // EC_ERRORABORT has none.
  void Notify(IMediaEventSink* sink, LONG code, LONG_PTR first = S_OK);
  IMediaEventSink* EventSink();

  const RendererTraits& traits_;
  std::atomic<ULONG> references_{0};
  // The clock behind the IReferenceClock methods (audio renderers); set by
  // Create, never changed.
  ComPointer<IReferenceClock> ownClock_;

  std::mutex lock_;  // guards what follows, and the pin's connection
  FILTER_STATE state_ = State_Stopped;
  unsigned long sessions_ = 0;
  IFilterGraph* graph_ = nullptr;
  IMediaEventSink* eventSink_ = nullptr;
  WCHAR name_[MAX_FILTER_NAME] = {};
  std::u16string fileName_;
  std::string filePath_;  // fileName_ in UTF-8
  REFERENCE_TIME recordingLength_ = 0;
  bool soundOutput_ = true;

  SampleScheduler scheduler_;
  RenderingSession session_;
  RendererInputPin pin_;  // last: it refers to the two above
};

}  // namespace standin
