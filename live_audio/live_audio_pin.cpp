#include "live_audio/live_audio_pin.h"

#include <cstring>

#include "live_audio/audio_settings.h"
#include "source/push_source_filter.h"
#include "threading/scoped_lock.h"

namespace {

// The fields CheckType reads: everything before cbSize.
constexpr ULONG CheckedFormatBytes = offsetof(WAVEFORMATEX, cbSize);

WAVEFORMATEX OfferedFormat(const BYTE* block) {
  WAVEFORMATEX offered{};
  std::memcpy(&offered, block, CheckedFormatBytes);
  return offered;
}

}  // namespace

LiveAudioPin::LiveAudioPin(HRESULT* result, PushSourceFilter* filter, const WCHAR* name) noexcept
    : PushSourcePin(result, filter, name) {}

// --- Media type and buffers ---

HRESULT LiveAudioPin::CheckType(const AM_MEDIA_TYPE& type) {
  const AudioFormat format = CurrentFormat();
  if (!IsEqualGUID(type.majortype, MEDIATYPE_Audio) || !IsEqualGUID(type.subtype, format.Subtype()) ||
      type.pbFormat == nullptr || type.cbFormat < CheckedFormatBytes) {
    return E_INVALIDARG;
  }
  return format.Matches(OfferedFormat(type.pbFormat)) ? S_OK : E_INVALIDARG;
}

HRESULT LiveAudioPin::ProposeSingleType(OwnedMediaType& type) {
  // A value that keeps a larger block when a fresh one cannot be had would
  // describe the wrong format.
  BYTE* block = type.EnsureFormatBlock(sizeof(WAVEFORMATEX));
  if (block == nullptr || type.cbFormat != sizeof(WAVEFORMATEX)) {
    return E_OUTOFMEMORY;
  }
  const AudioFormat format = CurrentFormat();
  const WAVEFORMATEX wave = format.ToWaveFormat();
  std::memcpy(block, &wave, sizeof(wave));
  type.SetTemporalCompressionFlag(FALSE);
  type.SetMajorTypeId(MEDIATYPE_Audio);
  type.SetSubtypeId(format.Subtype());
  type.SetFormatTypeId(FORMAT_WaveFormatEx);
  return S_OK;
}

HRESULT LiveAudioPin::SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES& request) {
  ScopedLock hold(*StateLock);
  // Read once: the grant is compared with what was asked for, so a change
  // of the setting meanwhile cannot fail the connection.
  LONG bufferBytes = OwnBufferBytes;
  if (bufferBytes == 0) {
    // The process-wide size is for the process-wide format.
    bufferBytes = AudioFeed.HasOwnFormat() ? CurrentFormat().DefaultBufferBytes()
                                           : AudioSettings::BufferBytes.load(std::memory_order_relaxed);
  }
  request.cBuffers = 1;
  request.cbBuffer = bufferBytes;
  request.cbAlign = 1;
  ALLOCATOR_PROPERTIES granted{};
  const HRESULT hr = allocator->SetProperties(&request, &granted);
  if (FAILED(hr)) {
    return hr;
  }
  return granted.cBuffers == 1 && granted.cbBuffer == bufferBytes ? S_OK : E_FAIL;
}

HRESULT LiveAudioPin::SetBufferBytes(LONG bytes) {
  if (bytes <= 0 || !CurrentFormat().IsWholeFrames(bytes)) {
    return E_INVALIDARG;
  }
  // The worker streams only while the pin is connected; and it must not
  // wait for StateLock, which a Stop may hold while it waits for the worker.
  if (SourceFilter->OnStreamingThread()) {
    return VFW_E_ALREADY_CONNECTED;
  }
  ScopedLock hold(*StateLock);
  // Again under the lock: SetFormat, under it too, refuses a format that the
  // size would split.
  if (!CurrentFormat().IsWholeFrames(bytes)) {
    return E_INVALIDARG;
  }
  if (IsConnected()) {
    return VFW_E_ALREADY_CONNECTED;
  }
  OwnBufferBytes = bytes;
  return S_OK;
}

HRESULT LiveAudioPin::SetFormat(const WAVEFORMATEX* wave) {
  if (wave == nullptr) {
    return E_POINTER;
  }
  AudioFormat format;
  if (!AudioFormat::FromWaveFormat(*wave, &format)) {
    return E_INVALIDARG;
  }
  if (SourceFilter->OnStreamingThread()) {
    return VFW_E_ALREADY_CONNECTED;
  }
  ScopedLock hold(*StateLock);
  if (OwnBufferBytes != 0 && !format.IsWholeFrames(OwnBufferBytes)) {
    return E_INVALIDARG;
  }
  if (IsConnected()) {
    return VFW_E_ALREADY_CONNECTED;
  }
  // The feed may still refuse (a queue the new frame would split); past it,
  // nothing fails.
  const HRESULT hr = AudioFeed.SetFormat(format.FrameBytes(), !(format == CurrentFormat()));
  if (FAILED(hr)) {
    return hr;
  }
  PackedFormat.store(format.Pack(), std::memory_order_release);
  return hr;
}

HRESULT LiveAudioPin::GetFormat(WAVEFORMATEX* wave) const {
  if (wave == nullptr) {
    return E_POINTER;
  }
  *wave = CurrentFormat().ToWaveFormat();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE LiveAudioPin::Notify(IBaseFilter*, Quality) { return S_OK; }

// --- On the worker ---

HRESULT LiveAudioPin::OnStreamThreadStart() {
  FramesSinceStreamStart = 0;
  StreamFormat = CurrentFormat();
  return S_OK;
}

HRESULT LiveAudioPin::FillSample(IMediaSample* sample) {
  BYTE* buffer = nullptr;
  HRESULT hr = sample->GetPointer(&buffer);
  if (FAILED(hr)) {
    return hr;
  }
  // Whole frames only, whatever size the allocator handed out: a split frame
  // would shift every later sample downstream (and swap the channels), and a
  // sample with room for none would go out empty, again and again, with the
  // time stood still and the queue never drained.
  const LONG size = StreamFormat.WholeFrameBytes(sample->GetSize());
  if (buffer == nullptr || size < StreamFormat.FrameBytes()) {
    return E_UNEXPECTED;
  }
  const DWORD rate = StreamFormat.SamplesPerSecond;
  REFERENCE_TIME start = FramesToTime(FramesSinceStreamStart, rate);
  // The callbacks run through this pin's gate: they may stop the graph or
  // let the filter go.
  const FeedResult fed = AudioFeed.Fill(buffer, size, start, this);
  if (fed.Result != S_OK) {
    return fed.Result;  // S_FALSE ends the stream, a failure aborts it
  }
  // What the feed filled goes, whatever length the allocator handed out.
  hr = sample->SetActualDataLength(fed.Bytes);
  if (FAILED(hr)) {
    AudioFeed.Sent(FALSE);
    return hr;
  }
  const ULONGLONG frames = static_cast<ULONGLONG>(fed.Bytes / StreamFormat.FrameBytes());
  REFERENCE_TIME end = FramesToTime(FramesSinceStreamStart + frames, rate);
  sample->SetTime(&start, &end);
  sample->SetSyncPoint(TRUE);
  return S_OK;
}

void LiveAudioPin::OnSampleSent(HRESULT sent) {
  FramesSinceStreamStart += static_cast<ULONGLONG>(AudioFeed.Sent(sent == S_OK) / StreamFormat.FrameBytes());
}
