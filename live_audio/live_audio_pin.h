// LiveAudioPin: the Vellora filter's one output pin. It streams 8000 Hz mono
// 16-bit PCM in buffers of AudioSettings::BufferBytes bytes, each filled by
// the application's callback (or with silence) and stamped to start where
// the previous one ended, from 0 at each start of streaming.
//
// Where the audio comes from is the pin's SourceFeed: the process-wide
// setting unless the application set this filter's own (IVelloraSource).
//
// Threads: FillSample, OnSampleSent and OnStreamThreadStart run on the
// worker; they alone touch BytesSinceStreamStart, so it needs no lock.
// OwnBufferBytes is guarded by FilterLock. CheckType and ProposeType read
// only constants and take no lock: a downstream pin may call QueryAccept or
// EnumMediaTypes from inside Receive, on the worker, while a state change
// holds FilterLock and waits for that worker. SizeBuffers runs inside
// Connect, under FilterLock.
#pragma once

#include "live_audio/source_feed.h"
#include "platform.h"
#include "source/push_source_pin.h"

class PushSourceFilter;

class LiveAudioPin : public PushSourcePin {
 public:
  LiveAudioPin(HRESULT* result, PushSourceFilter* filter, const WCHAR* name) noexcept;

  // Accepts 8000 Hz mono 16-bit PCM, whatever its format type and cbSize;
  // E_INVALIDARG for anything else, a format block too short to tell
  // included.
  HRESULT CheckType(const AM_MEDIA_TYPE& type) override;
  // Exactly one buffer of the filter's own size, else of BufferBytes bytes,
  // or E_FAIL.
  HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES& request) override;

  // This filter's own buffer size, from its next connection (see
  // IVelloraSource::SetBufferBytes).
  HRESULT SetBufferBytes(LONG bytes);
  SourceFeed& Feed() noexcept { return AudioFeed; }

  // --- IQualityControl ---

  // Quality messages are ignored: the audio is live and cannot be dropped
  // or hurried.
  HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality quality) override;

 protected:
  // The one PCM type, with an 18-byte WAVEFORMATEX.
  HRESULT ProposeSingleType(OwnedMediaType& type) override;
  HRESULT FillSample(IMediaSample* sample) override;
  // Streaming starts its timestamps again from 0.
  HRESULT OnStreamThreadStart() override;
  // Times advance only by what the downstream pin accepted.
  void OnSampleSent(HRESULT sent) override;

 private:
  // Bytes handed downstream since streaming started. One byte of this format
  // lasts exactly 625 units of 100 ns, so the count gives exact times for
  // any buffer size.
  LONGLONG BytesSinceStreamStart = 0;
  // 0 while the filter follows the process-wide size.
  LONG OwnBufferBytes = 0;
  SourceFeed AudioFeed;
};
