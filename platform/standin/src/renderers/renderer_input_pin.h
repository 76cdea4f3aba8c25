// The one pin of a stand-in renderer: an input pin (IPin, IMemInputPin) that
// takes the renderer's types, offers a memory allocator of its own, accepts
// whichever allocator the upstream pin chooses, and hands each sample to the
// renderer's SampleScheduler and RenderingSession.
//
// The pin lives inside its filter and shares the filter's reference count.
// Connection calls come from the application thread (usually through the
// graph); Receive, ReceiveMultiple, EndOfStream and NewSegment from the
// upstream streaming thread; BeginFlush and EndFlush from either. The
// connection (peer, type, allocators) is guarded by the filter's lock;
// Receive and EndOfStream never take it while they wait: they wait inside
// the scheduler. Holds one reference on the peer, on the allocator it was
// told of, and on its own allocator once made.
#pragma once

#include <atomic>

#include "platform.h"
#include "renderers/connection_type.h"
#include "renderers/rendering_session.h"
#include "renderers/sample_scheduler.h"

namespace standin {

class RendererFilter;
struct RendererTraits;

class RendererInputPin final : public IPin, public IMemInputPin {
 public:
  RendererInputPin(RendererFilter* filter, const RendererTraits& traits, SampleScheduler* scheduler,
                   RenderingSession* session) noexcept;
  ~RendererInputPin();
  RendererInputPin(const RendererInputPin&) = delete;
  RendererInputPin& operator=(const RendererInputPin&) = delete;

  // IUnknown: the pin's own identity (its IPin), the filter's count.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IPin. Connect: E_UNEXPECTED (an input pin only receives connections).
  HRESULT STDMETHODCALLTYPE Connect(IPin* receiver, const AM_MEDIA_TYPE* type) override;
  // In this order: VFW_E_ALREADY_CONNECTED, VFW_E_NOT_STOPPED,
  // VFW_E_INVALID_DIRECTION (not an output pin), VFW_E_TYPE_NOT_ACCEPTED.
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  // S_FALSE when not connected; VFW_E_NOT_STOPPED unless stopped.
  HRESULT STDMETHODCALLTYPE Disconnect() override;
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override;
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override;
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) override;
  // The pin's name, in task memory.
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) override;
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** pins, ULONG* count) override;
  // EC_COMPLETE once running (see SampleScheduler::EndOfStream).
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // IMemInputPin. GetAllocator hands out the pin's own memory allocator,
  // made once; GetAllocatorRequirements has none (E_NOTIMPL).
  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) override;
  HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
  // Reads the sample's times and data, waits for its turn, renders it. A
  // sample whose GetPointer fails, or hands out no buffer, is refused with
  // that failure or E_POINTER; an actual length outside 0..GetSize counts as
  // the nearest end of that range. Once the recording has failed, answers
  // its code (see RenderingSession::Render) and has the filter send
  // EC_ERRORABORT with it, once.
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
  HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
  // S_OK when Receive may wait (the audio renderers), S_FALSE otherwise.
  HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override;

  // For the filter, with its lock held.
  bool IsConnectedLocked() const { return peer_ != nullptr; }
  bool ConnectionFormatLocked(WAVEFORMATEX* format) const;
  HRESULT CopyConnectionTypeLocked(AM_MEDIA_TYPE* type) const { return type_.CopyTo(type); }
  // The allocator in use with a reference for the caller, or none.
  IMemAllocator* NotifiedAllocatorLocked() const;

 private:
  bool Accepts(const AM_MEDIA_TYPE& type) const;

  RendererFilter* const filter_;  // not counted: the pin lives inside it
  const RendererTraits& traits_;
  SampleScheduler* const scheduler_;
  RenderingSession* const session_;

  // Guarded by the filter's lock; connected_ mirrors peer_ for Receive.
  IPin* peer_ = nullptr;
  ConnectionType type_;
  IMemAllocator* notified_ = nullptr;
  IMemAllocator* own_ = nullptr;
  std::atomic<bool> connected_{false};
};

}  // namespace standin
