// An allocator that answers what a test sets and records what it was asked.
// It lives on the test's stack and counts references instead of freeing
// itself; it hands out no samples unless a test gives it one, which it then
// hands out (with a reference) for every successful GetBuffer.
#pragma once

#include <functional>
#include <vector>

#include "platform.h"
#include "tests/support/counted_fake.h"

class FakeAllocator : public CountedFake<IMemAllocator> {
 public:
  FakeAllocator() : CountedFake(IID_IMemAllocator) {}

  // --- What it answers ---
  // On success the request is granted as it is.
  HRESULT setPropertiesResult = S_OK;
  HRESULT commitResult = S_OK;
  HRESULT decommitResult = S_OK;
  HRESULT getBufferResult = VFW_E_NOT_COMMITTED;
  // Changes what a successful SetProperties grants.
  std::function<void(ALLOCATOR_PROPERTIES&)> adjustGrant;
  IMediaSample* sample = nullptr;
  // Runs at the start of every Decommit, on the caller's thread.
  std::function<void()> onDecommit;

  // --- What it saw ---
  std::vector<ALLOCATOR_PROPERTIES> requests;
  int commits = 0;
  int decommits = 0;
  int getBufferCalls = 0;
  DWORD lastFlags = 0;

  HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    requests.push_back(*request);
    if (SUCCEEDED(setPropertiesResult)) {
      *actual = *request;
      if (adjustGrant) {
        adjustGrant(*actual);
      }
    }
    return setPropertiesResult;
  }
  HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Commit() override {
    ++commits;
    return commitResult;
  }
  HRESULT STDMETHODCALLTYPE Decommit() override {
    if (onDecommit) {
      onDecommit();
    }
    ++decommits;
    return decommitResult;
  }
  HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** out, REFERENCE_TIME*, REFERENCE_TIME*, DWORD flags) override {
    ++getBufferCalls;
    lastFlags = flags;
    *out = nullptr;
    if (SUCCEEDED(getBufferResult) && sample != nullptr) {
      sample->AddRef();
      *out = sample;
    }
    return getBufferResult;
  }
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }
};
