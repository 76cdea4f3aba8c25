// A reference clock whose time and GetTime result a test sets. The time may
// be set while another thread reads it.
#pragma once

#include <atomic>
#include <functional>

#include "platform.h"
#include "tests/support/counted_fake.h"

class FakeClock : public CountedFake<IReferenceClock> {
 public:
  FakeClock() : CountedFake(IID_IReferenceClock) {}

  std::atomic<REFERENCE_TIME> now{0};
  // Returned by GetTime; a failure writes nothing.
  HRESULT getTimeResult = S_OK;
  // Runs inside GetTime when set, so a test can act while a caller is in it.
  std::function<void()> duringGetTime;

  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* time) override {
    if (duringGetTime) {
      duringGetTime();
    }
    if (SUCCEEDED(getTimeResult)) {
      *time = now.load();
    }
    return getTimeResult;
  }
  HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR) override { return E_NOTIMPL; }
};
