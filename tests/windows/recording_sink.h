// A downstream filter of the host's own with one input pin that checks and
// counts the samples it receives. The pin offers no allocator, so the
// upstream pin has to bring one; it never blocks, and it accepts samples
// while paused or running and refuses them while stopped. It is the graph's
// renderer: an end of stream is reported to the graph as EC_COMPLETE once
// the sink runs, as the platform's renderers do.
//
// The graph calls it on its own thread (state changes, connection) and on
// the upstream worker (Receive); one lock guards the state and the tallies.
#pragma once

#include <vector>

#include "tests/windows/host_support.h"

class RecordingSink final : public IBaseFilter, public IAMFilterMiscFlags {
 public:
  // What the samples must hold: zeros or the pattern of PatternFill, each in
  // 720 bytes; or anything, in samples of any whole number of 16-bit values,
  // kept for the host to read (Recorded).
  enum class Content { Silence, Pattern, Recorded };

  explicit RecordingSink(Content content);
  ~RecordingSink();

  IPin* Input();  // no reference added

  // Fills a buffer with its call number (4 bytes, little-endian) and 0xA5
  // after it; a fill callback for ConfigAudioPlay.
  static void WINAPI PatternFill(BYTE* buffer, LONG bytes);

  // What the connection brought.
  bool TypeIsVelloraPcm();
  ALLOCATOR_PROPERTIES AllocatorProperties();

  // The samples of the streaming run that the last Stop ended; the faults
  // found since the sink was made, and the first one's description.
  LONG LastRunSamples();
  LONG Faults(char (&first)[256]);

  // The payload of the streaming run under way, or of the last one once
  // stopped (Recorded only), and the ends of stream it received.
  std::vector<BYTE> RecordedBytes();
  LONG EndsOfStream();

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IPersist, IMediaFilter
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* classId) override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
  HRESULT STDMETHODCALLTYPE GetState(DWORD timeout, FILTER_STATE* state) override;
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override;
  // IBaseFilter
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override;
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* info) override;
  // IAMFilterMiscFlags
  ULONG STDMETHODCALLTYPE GetMiscFlags() override;

 private:
  // Both return whether EC_COMPLETE is now due; the caller sends it with
  // ReportComplete, outside the lock.
  bool EnterState(FILTER_STATE state);
  bool ReceiveEndOfStream();
  void ReportComplete();
  class InputPin;
  friend class InputPin;

  void Fault(const char* format, ...) __attribute__((format(printf, 2, 3)));
  HRESULT ReceiveSample(IMediaSample* sample);

  LONG References = 1;
  CRITICAL_SECTION Lock;
  const Content Expected;
  InputPin* Pin;
  IFilterGraph* Graph = nullptr;  // not held: the graph holds us
  IReferenceClock* Clock = nullptr;
  FILTER_STATE State = State_Stopped;
  IPin* Peer = nullptr;
  AM_MEDIA_TYPE Type{};
  BYTE Format[sizeof(WAVEFORMATEX)]{};
  IMemAllocator* Allocator = nullptr;

  // The current streaming run: samples so far, where the next must start,
  // the pattern number it must carry, its payload (Recorded), and its ends
  // of stream, the last one not yet reported while not running.
  LONG RunSamples = 0;
  LONG EndedRunSamples = 0;
  REFERENCE_TIME NextStart = 0;
  bool HaveNumber = false;
  DWORD NextNumber = 0;
  std::vector<BYTE> Payload;
  LONG RunEnds = 0;
  bool CompletionDue = false;
  LONG FaultCount = 0;
  char FirstFault[256] = "";
};
