/*
 * Keeps the IMediaSample properties of one allocator buffer. These are the sample's flags, its
 * stream and media times, the actual length and an optional media type. The type's format bytes
 * are copied into format_ and its pUnk is counted. Getters report unset values with their own
 * codes rather than defaults. On the last Release the sample resets itself and goes back to its
 * owner through TakeBack. The owner's HandOut gives the next holder its single reference.
 */
#include "media_samples/media_sample.h"

#include <cstring>
#include <limits>

#include "common/export_guard.h"
#include "media_samples/memory_allocator.h"

namespace standin {

namespace {

// S_OK when the flag is set, S_FALSE when clear, as the Is* methods report.
HRESULT FlagResult(bool flag) { return flag ? S_OK : S_FALSE; }

}  // namespace

// The actual length starts at the full size, the same value Reset restores.
MediaSample::MediaSample(MemoryAllocator* owner, BYTE* buffer, LONG size)
    : owner_(owner), buffer_(buffer), size_(size), actualLength_(size) {}

MediaSample::~MediaSample() { ClearMediaType(); }

ULONG MediaSample::Release() {
  // left is the count after this release.
  const ULONG left = --references_;
  if (left == 0) {
    // No one else holds the sample now, so it is cleared here, outside the
    // allocator's lock (a kept media type's pUnk is released). The allocator
    // may free the sample before TakeBack returns.
    Reset();
    owner_->TakeBack(this);
  }
  // Returns the local copy: after TakeBack the sample may already be freed.
  return left;
}

HRESULT MediaSample::GetPointer(BYTE** buffer) {
  if (buffer == nullptr) {
    return E_POINTER;
  }
  *buffer = buffer_;
  return S_OK;
}

LONG MediaSample::GetSize() { return size_; }

HRESULT MediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  if (start == nullptr || stop == nullptr) {
    return E_POINTER;
  }
  if (!hasStart_) {
    return VFW_E_SAMPLE_TIME_NOT_SET;
  }
  *start = start_;
  if (!hasStop_) {
    // One unit after the start, but never past the end of the range.
    *stop = start_ < std::numeric_limits<REFERENCE_TIME>::max() ? start_ + 1 : start_;
    return VFW_S_NO_STOP_TIME;
  }
  *stop = stop_;
  return S_OK;
}

HRESULT MediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  hasStart_ = start != nullptr;
  // A stop without a start is dropped.
  hasStop_ = hasStart_ && stop != nullptr;
  start_ = hasStart_ ? *start : 0;
  stop_ = hasStop_ ? *stop : 0;
  return S_OK;
}

HRESULT MediaSample::IsSyncPoint() { return FlagResult(syncPoint_); }

HRESULT MediaSample::SetSyncPoint(BOOL isSyncPoint) {
  syncPoint_ = isSyncPoint != FALSE;
  return S_OK;
}

HRESULT MediaSample::IsPreroll() { return FlagResult(preroll_); }

HRESULT MediaSample::SetPreroll(BOOL isPreroll) {
  preroll_ = isPreroll != FALSE;
  return S_OK;
}

LONG MediaSample::GetActualDataLength() { return actualLength_; }

HRESULT MediaSample::SetActualDataLength(LONG length) {
  // With size 4096, 5000 gives VFW_E_BUFFER_OVERFLOW, -1 gives E_INVALIDARG and 4096 is kept.
  if (length > size_) {
    return VFW_E_BUFFER_OVERFLOW;
  }
  if (length < 0) {
    return E_INVALIDARG;
  }
  actualLength_ = length;
  return S_OK;
}

HRESULT MediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
  if (type == nullptr) {
    return E_POINTER;
  }
  *type = nullptr;
  if (!hasMediaType_) {
    return S_FALSE;
  }
  auto* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (copy == nullptr) {
    return E_OUTOFMEMORY;
  }
  *copy = mediaType_;
  if (mediaType_.cbFormat > 0) {
    copy->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(mediaType_.cbFormat));
    if (copy->pbFormat == nullptr) {
      // pUnk is not yet counted here, so freeing the copy alone keeps counts balanced.
      CoTaskMemFree(copy);
      return E_OUTOFMEMORY;
    }
    std::memcpy(copy->pbFormat, mediaType_.pbFormat, mediaType_.cbFormat);
  }
  if (copy->pUnk != nullptr) {
    // The caller's copy holds its own reference, released with that copy.
    copy->pUnk->AddRef();
  }
  *type = copy;
  return S_OK;
}

HRESULT MediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
  if (type == nullptr) {
    ClearMediaType();
    return S_OK;
  }
  // Rejected before anything changes, so the kept type stays.
  if (type->cbFormat > 0 && type->pbFormat == nullptr) {
    return E_POINTER;
  }
  std::vector<BYTE> format;
  const bool copied = Guarded(false, [&] {
    format.assign(type->pbFormat, type->pbFormat + type->cbFormat);
    return true;
  });
  // A failed copy leaves the kept type as it was.
  if (!copied) {
    return E_OUTOFMEMORY;
  }
  if (type->pUnk != nullptr) {
    // Counted before ClearMediaType releases the old one, so setting the type already kept does
    // not drop its last reference in between.
    type->pUnk->AddRef();
  }
  ClearMediaType();
  format_.swap(format);
  mediaType_ = *type;
  // Points into the sample's own copy; null when there are no format bytes.
  mediaType_.pbFormat = format_.empty() ? nullptr : format_.data();
  hasMediaType_ = true;
  return S_OK;
}

HRESULT MediaSample::IsDiscontinuity() { return FlagResult(discontinuity_); }

HRESULT MediaSample::SetDiscontinuity(BOOL discontinuity) {
  discontinuity_ = discontinuity != FALSE;
  return S_OK;
}

HRESULT MediaSample::GetMediaTime(LONGLONG* start, LONGLONG* stop) {
  if (start == nullptr || stop == nullptr) {
    return E_POINTER;
  }
  if (!hasMediaTime_) {
    return VFW_E_MEDIA_TIME_NOT_SET;
  }
  *start = mediaStart_;
  *stop = mediaStop_;
  return S_OK;
}

HRESULT MediaSample::SetMediaTime(LONGLONG* start, LONGLONG* stop) {
  // A null start clears the times whatever stop is.
  if (start == nullptr) {
    hasMediaTime_ = false;
    return S_OK;
  }
  if (stop == nullptr) {
    // Rejected without touching the earlier media times.
    return E_POINTER;
  }
  hasMediaTime_ = true;
  mediaStart_ = *start;
  mediaStop_ = *stop;
  return S_OK;
}

// Relaxed: the sample reaches another thread only through its holder's own
// synchronisation.
void MediaSample::HandOut() { references_.store(1, std::memory_order_relaxed); }

void MediaSample::Reset() {
  // Back to the values the constructor gives.
  actualLength_ = size_;
  syncPoint_ = false;
  preroll_ = false;
  discontinuity_ = false;
  hasStart_ = false;
  hasStop_ = false;
  hasMediaTime_ = false;
  ClearMediaType();
}

ULONG MediaSample::References() const { return references_.load(); }

void MediaSample::ClearMediaType() {
  if (!hasMediaType_) {
    return;  // the common case, once per sample: nothing was set
  }
  if (mediaType_.pUnk != nullptr) {
    mediaType_.pUnk->Release();
  }
  hasMediaType_ = false;
  // Zeroed so no stale pUnk or pbFormat remains.
  mediaType_ = AM_MEDIA_TYPE{};
  format_.clear();
}

}  // namespace standin
