// A media sample whose answers a test sets: its memory, size, the result of
// GetPointer and the actual length it starts with. It lives on the test's
// stack and counts references instead of freeing itself. Only one thread
// uses it at a time (the source's worker), and the test reads it once that
// thread has ended.
#pragma once

#include <vector>

#include "platform.h"
#include "tests/support/counted_fake.h"

class FakeMediaSample : public CountedFake<IMediaSample> {
 public:
  explicit FakeMediaSample(LONG size) : CountedFake(IID_IMediaSample), memory(static_cast<std::size_t>(size), 0xEE) {}

  // --- What it answers ---
  std::vector<BYTE> memory;
  HRESULT getPointerResult = S_OK;
  LONG actualLength = 0;

  // --- What it saw ---
  REFERENCE_TIME start = -1;
  REFERENCE_TIME end = -1;
  BOOL syncPoint = FALSE;

  HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override {
    if (FAILED(getPointerResult)) {
      return getPointerResult;
    }
    *buffer = memory.data();
    return S_OK;
  }
  LONG STDMETHODCALLTYPE GetSize() override { return static_cast<LONG>(memory.size()); }
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* from, REFERENCE_TIME* to) override {
    *from = start;
    *to = end;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* from, REFERENCE_TIME* to) override {
    start = from != nullptr ? *from : -1;
    end = to != nullptr ? *to : -1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return syncPoint ? S_OK : S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL value) override {
    syncPoint = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsPreroll() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetPreroll(BOOL) override { return S_OK; }
  LONG STDMETHODCALLTYPE GetActualDataLength() override { return actualLength; }
  HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) override {
    if (length < 0 || length > GetSize()) {
      return E_INVALIDARG;
    }
    actualLength = length;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) override {
    *type = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
};
