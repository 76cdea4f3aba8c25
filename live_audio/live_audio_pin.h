// LiveAudioPin: the Vellora filter's one output pin. It streams the filter's
// format (8000 Hz mono 16-bit PCM unless SetFormat chose another) in buffers
// of whole frames: the filter's own size, else 45 ms of a format that was
// set, else AudioSettings::BufferBytes. Each is filled by the feed and
// stamped to start where the previous one ended, from 0 at each start of
// streaming.
//
// Where the audio comes from is the pin's SourceFeed: the process-wide
// setting unless the application set this filter's own (IVelloraSource).
//
// Threads: FillSample, OnSampleSent and OnStreamThreadStart run on the
// worker; they alone touch FramesSinceStreamStart and StreamFormat, so they
// need no lock. OwnBufferBytes is guarded by StateLock.
// CheckType and ProposeSingleType take no lock: a downstream pin may call
// QueryAccept or EnumMediaTypes from inside Receive, on the worker, while a
// state change holds StateLock and waits for that worker; they read the
// format from one atomic word, which changes only while the pin is not
// connected. SizeBuffers runs inside Connect, under StateLock.
#pragma once

#include <atomic>
#include <cstdint>

#include "live_audio/audio_format.h"
#include "live_audio/source_feed.h"
#include "platform.h"
#include "source/push_source_pin.h"

class PushSourceFilter;

class LiveAudioPin : public PushSourcePin {
 public:
  LiveAudioPin(HRESULT* result, PushSourceFilter* filter, const WCHAR* name) noexcept;

  // Accepts the filter's format, whatever its format type and cbSize;
  // E_INVALIDARG for anything else, a format block too short to tell
  // included.
  HRESULT CheckType(const AM_MEDIA_TYPE& type) override;
  // Exactly one buffer of the filter's own size, else of 45 ms of a format
  // that was set, else of BufferBytes bytes; or E_FAIL.
  HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES& request) override;

  // This filter's own buffer size, from its next connection (see
  // IVelloraSource::SetBufferBytes).
  HRESULT SetBufferBytes(LONG bytes);
  // This filter's format, from its next connection (see
  // IVelloraSource::SetFormat and GetFormat).
  HRESULT SetFormat(const WAVEFORMATEX* format);
  HRESULT GetFormat(WAVEFORMATEX* format) const;
  SourceFeed& Feed() noexcept { return AudioFeed; }

  // --- IQualityControl ---

  // Quality messages are ignored: the audio is live and cannot be dropped
  // or hurried.
  HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality quality) override;

 protected:
  // The filter's type, with an 18-byte WAVEFORMATEX.
  HRESULT ProposeSingleType(OwnedMediaType& type) override;
  HRESULT FillSample(IMediaSample* sample) override;
  // Streaming starts its timestamps again from 0.
  HRESULT OnStreamThreadStart() override;
  // Times advance only by what the downstream pin accepted.
  void OnSampleSent(HRESULT sent) override;

 private:
  AudioFormat CurrentFormat() const noexcept {
    return AudioFormat::Unpack(PackedFormat.load(std::memory_order_acquire));
  }

  // Frames handed downstream since streaming started: times come from the
  // count, so they stay exact and back to back whatever the buffer size.
  ULONGLONG FramesSinceStreamStart = 0;
  // The format streamed, taken when streaming starts.
  AudioFormat StreamFormat;
  // 0 while the filter follows the default size.
  LONG OwnBufferBytes = 0; /* StateLock */
  // AudioFormat::Pack of the filter's format.
  std::atomic<uint64_t> PackedFormat{AudioFormat().Pack()}; /* StateLock, atomic */
  SourceFeed AudioFeed;
};
