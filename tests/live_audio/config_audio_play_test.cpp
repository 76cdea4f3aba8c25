// ConfigAudioPlay's argument checks and its first step, and FirstPin against
// filters that answer oddly. The whole call, against the stand-in's graph
// manager, is in playback_graph_test.cpp.
#include "live_audio/config_audio_play.h"

#include <gtest/gtest.h>

#include <climits>

#include "live_audio/audio_settings.h"
#include "module/atomic_read.h"
#include "module/tracked_object.h"
#include "platform.h"
#include "standin_hooks.h"
#include "tests/live_audio/live_audio_fixture.h"
#include "tests/support/counted_fake.h"

namespace {

void WINAPI Tone(BYTE*, LONG) {}
void WINAPI OtherTone(BYTE*, LONG) {}

// Restores the settings a test changes.
class ConfigAudioPlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    AudioSettings::BufferBytes = 720;
    AudioSettings::FillCallback = OtherTone;
  }
  void TearDown() override {
    AudioSettings::BufferBytes = AudioSettings::DefaultBufferBytes;
    AudioSettings::FillCallback = nullptr;
    CoUninitialize();
  }
  IMediaControl* const untouched = reinterpret_cast<IMediaControl*>(0x1234);
};

TEST_F(ConfigAudioPlayTest, RefusesBadArgumentsBeforeChangingAnything) {
  EXPECT_EQ(ConfigAudioPlay(Tone, nullptr, nullptr, 100), E_POINTER);
  const LONG sizes[] = {0, -2, 7, 101, INT_MIN};
  for (LONG size : sizes) {
    IMediaControl* control = untouched;
    EXPECT_EQ(ConfigAudioPlay(Tone, &control, nullptr, size), E_INVALIDARG) << size;
    EXPECT_EQ(control, untouched) << size;
  }
  EXPECT_EQ(AudioSettings::BufferBytes.load(), 720);
  EXPECT_EQ(AudioSettings::FillCallback.load(), OtherTone);
}

// Without a graph manager the call fails at its first step, with that
// step's code, after it has taken the settings.
TEST_F(ConfigAudioPlayTest, WithoutAGraphManagerReturnsItsCodeAndKeepsTheSettings) {
  StandinHideClass(CLSID_FilterGraph, TRUE);
  IMediaControl* control = untouched;
  const HRESULT expected = REGDB_E_CLASSNOTREG;
  const LONG liveBefore = AtomicRead(&LiveObjectCount);
  EXPECT_EQ(ConfigAudioPlay(Tone, &control, reinterpret_cast<void*>(0xBAD), 100), expected);
  EXPECT_EQ(control, untouched);
  EXPECT_EQ(AudioSettings::BufferBytes.load(), 100);
  EXPECT_EQ(AudioSettings::FillCallback.load(), Tone);
  EXPECT_EQ(ConfigAudioPlay(nullptr, &control, nullptr, 2), expected);
  EXPECT_EQ(AudioSettings::FillCallback.load(), nullptr) << "none means silence";
  EXPECT_EQ(AtomicRead(&LiveObjectCount), liveBefore);
  StandinHideClass(CLSID_FilterGraph, FALSE);
}

// A pin enumerator whose Next answers what a test sets, writing `written`
// into the caller's slot whatever it claims to have fetched.
class ScriptedPins : public CountedFake<IEnumPins> {
 public:
  ScriptedPins() : CountedFake(IID_IEnumPins) {}
  HRESULT nextResult = S_OK;
  ULONG claimed = 1;
  IPin* written = nullptr;

  HRESULT STDMETHODCALLTYPE Next(ULONG, IPin** pins, ULONG* fetched) override {
    pins[0] = written;
    if (fetched != nullptr) {
      *fetched = claimed;
    }
    return nextResult;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Clone(IEnumPins**) override { return E_NOTIMPL; }
};

// A filter that answers EnumPins with a ScriptedPins, or with a failure.
class PinListFilter : public CountedFake<IBaseFilter> {
 public:
  PinListFilter() : CountedFake(IID_IBaseFilter) {}
  HRESULT enumResult = S_OK;
  ScriptedPins pins;

  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** out) override {
    *out = nullptr;
    if (FAILED(enumResult)) {
      return enumResult;
    }
    pins.AddRef();
    *out = &pins;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Pause() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }
};

struct FirstPinCase {
  const char* name;
  HRESULT enumResult;
  HRESULT nextResult;
  ULONG claimed;
  bool found;
};

// A pin counts only when Next says it handed one out; a slot it wrote while
// claiming nothing, or alongside a failure, is none of ours to return or
// release.
TEST(FirstPinTest, ReturnsOnlyAPinThatNextHandedOut) {
  const FirstPinCase cases[] = {
      {"handed out", S_OK, S_OK, 1, true},
      {"list refused", E_OUTOFMEMORY, S_OK, 1, false},
      {"next failed", S_OK, E_FAIL, 1, false},
      {"no pin", S_OK, S_FALSE, 0, false},
      {"ok but nothing fetched", S_OK, S_OK, 0, false},
  };
  for (const FirstPinCase& c : cases) {
    PinListFilter filter;
    FakeInputPin slot;
    filter.enumResult = c.enumResult;
    filter.pins.nextResult = c.nextResult;
    filter.pins.claimed = c.claimed;
    filter.pins.written = &slot;
    IPin* pin = FirstPin(&filter);
    EXPECT_EQ(pin, c.found ? &slot : nullptr) << c.name;
    EXPECT_EQ(filter.pins.References(), 0u) << c.name << ": the list is let go";
  }
}

TEST(FirstPinTest, FindsTheVelloraPin) {
  const LONG liveBefore = AtomicRead(&LiveObjectCount);
  IBaseFilter* filter = nullptr;
  LiveAudioFilter* object = nullptr;
  ASSERT_EQ(live_audio_test::CreateFilter(&filter, &object), S_OK);
  IPin* pin = FirstPin(filter);
  EXPECT_EQ(pin, live_audio_test::PinOf(object)->PinInterface());
  pin->Release();
  EXPECT_EQ(filter->Release(), 0u);
  EXPECT_EQ(AtomicRead(&LiveObjectCount), liveBefore);
}

}  // namespace
