#include "live_audio/live_audio_pin.h"

#include <cstring>

#include "live_audio/audio_settings.h"
#include "source/push_source_filter.h"
#include "threading/scoped_lock.h"

namespace {

// 10,000,000 units of 100 ns a second over 16,000 bytes a second.
constexpr REFERENCE_TIME UnitsPerByte = 10000000 / VELLORA_BYTES_PER_SECOND;
static_assert(UnitsPerByte * VELLORA_BYTES_PER_SECOND == 10000000, "a byte lasts a whole number of units");

// The fields CheckType reads: everything before cbSize.
constexpr ULONG CheckedFormatBytes = offsetof(WAVEFORMATEX, cbSize);

WAVEFORMATEX PcmFormat() {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = VELLORA_CHANNELS;
  format.nSamplesPerSec = VELLORA_SAMPLES_PER_SECOND;
  format.nAvgBytesPerSec = VELLORA_BYTES_PER_SECOND;
  format.nBlockAlign = VELLORA_BYTES_PER_SAMPLE;
  format.wBitsPerSample = VELLORA_BITS_PER_SAMPLE;
  return format;
}

bool IsPcmFormat(const BYTE* block) {
  WAVEFORMATEX offered{};
  std::memcpy(&offered, block, CheckedFormatBytes);
  const WAVEFORMATEX wanted = PcmFormat();
  return offered.wFormatTag == wanted.wFormatTag && offered.nChannels == wanted.nChannels &&
         offered.nSamplesPerSec == wanted.nSamplesPerSec && offered.nAvgBytesPerSec == wanted.nAvgBytesPerSec &&
         offered.nBlockAlign == wanted.nBlockAlign && offered.wBitsPerSample == wanted.wBitsPerSample;
}

}  // namespace

LiveAudioPin::LiveAudioPin(HRESULT* result, PushSourceFilter* filter, const WCHAR* name) noexcept
    : PushSourcePin(result, filter, name) {}

// --- Media type and buffers ---

HRESULT LiveAudioPin::CheckType(const AM_MEDIA_TYPE& type) {
  if (!IsEqualGUID(type.majortype, MEDIATYPE_Audio) || !IsEqualGUID(type.subtype, MEDIASUBTYPE_PCM) ||
      type.pbFormat == nullptr || type.cbFormat < CheckedFormatBytes) {
    return E_INVALIDARG;
  }
  return IsPcmFormat(type.pbFormat) ? S_OK : E_INVALIDARG;
}

HRESULT LiveAudioPin::ProposeSingleType(OwnedMediaType& type) {
  // A value that keeps a larger block when a fresh one cannot be had would
  // describe the wrong format.
  BYTE* block = type.EnsureFormatBlock(sizeof(WAVEFORMATEX));
  if (block == nullptr || type.cbFormat != sizeof(WAVEFORMATEX)) {
    return E_OUTOFMEMORY;
  }
  const WAVEFORMATEX format = PcmFormat();
  std::memcpy(block, &format, sizeof(format));
  type.SetTemporalCompressionFlag(FALSE);
  type.SetMajorTypeId(MEDIATYPE_Audio);
  type.SetSubtypeId(MEDIASUBTYPE_PCM);
  type.SetFormatTypeId(FORMAT_WaveFormatEx);
  return S_OK;
}

HRESULT LiveAudioPin::SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES& request) {
  ScopedLock hold(*StateLock);
  // Read once: the grant is compared with what was asked for, so a change
  // of the setting meanwhile cannot fail the connection.
  const LONG bufferBytes =
      OwnBufferBytes != 0 ? OwnBufferBytes : AudioSettings::BufferBytes.load(std::memory_order_relaxed);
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
  if (!AudioSettings::IsValidBufferBytes(bytes)) {
    return E_INVALIDARG;
  }
  // The worker streams only while the pin is connected; and it must not
  // wait for FilterLock, which a Stop may hold while it waits for the worker.
  if (SourceFilter->OnStreamingThread()) {
    return VFW_E_ALREADY_CONNECTED;
  }
  ScopedLock hold(*StateLock);
  if (IsConnected()) {
    return VFW_E_ALREADY_CONNECTED;
  }
  OwnBufferBytes = bytes;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE LiveAudioPin::Notify(IBaseFilter*, Quality) { return S_OK; }

// --- On the worker ---

HRESULT LiveAudioPin::OnStreamThreadStart() {
  BytesSinceStreamStart = 0;
  return S_OK;
}

HRESULT LiveAudioPin::FillSample(IMediaSample* sample) {
  BYTE* buffer = nullptr;
  HRESULT hr = sample->GetPointer(&buffer);
  if (FAILED(hr)) {
    return hr;
  }
  // Whole 16-bit samples only, whatever size the allocator handed out: an odd
  // byte would shift every later sample downstream by half, and a sample with
  // room for none would go out empty, again and again, with the time stood
  // still and the queue never drained.
  const LONG size = WholeSampleBytes(sample->GetSize());
  if (buffer == nullptr || size < VELLORA_BYTES_PER_SAMPLE) {
    return E_UNEXPECTED;
  }
  REFERENCE_TIME start = BytesSinceStreamStart * UnitsPerByte;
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
  REFERENCE_TIME end = (BytesSinceStreamStart + fed.Bytes) * UnitsPerByte;
  sample->SetTime(&start, &end);
  sample->SetSyncPoint(TRUE);
  return S_OK;
}

void LiveAudioPin::OnSampleSent(HRESULT sent) { BytesSinceStreamStart += AudioFeed.Sent(sent == S_OK); }
