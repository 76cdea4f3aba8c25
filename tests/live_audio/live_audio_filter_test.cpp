// The Vellora filter and its pin, apart from streaming: what the filter shows
// of itself and its one pin, the media type it accepts and proposes, how it
// sizes the buffers, and what happens when any allocation of its life fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "include/vellora.h"
#include "media/type_record.h"
#include "tests/live_audio/live_audio_fixture.h"
#include "tests/support/allocation_hook_probe.h"

namespace live_audio_test {
namespace {

const GUID kMediaTypeVideo = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID kSubtypeIeeeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID kSomeFormatType = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

std::u16string Text(const WCHAR* text) { return text != nullptr ? std::u16string(text) : std::u16string(); }

TEST_F(LiveAudioTest, ShowsOneOutputPinNamedVelloraWithIdentifierOne) {
  Create();
  CLSID classId = GUID_NULL;
  EXPECT_EQ(Filter()->GetClassID(&classId), S_OK);
  EXPECT_TRUE(IsEqualGUID(classId, CLSID_Vellora));

  IEnumPins* pins = nullptr;
  ASSERT_EQ(Filter()->EnumPins(&pins), S_OK);
  IPin* listed[2] = {nullptr, nullptr};
  ULONG fetched = 0;
  EXPECT_EQ(pins->Next(2, listed, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(listed[0], Pin());
  listed[0]->Release();
  pins->Release();

  IPin* found = nullptr;
  ASSERT_EQ(Filter()->FindPin(u"1", &found), S_OK);
  EXPECT_EQ(found, Pin());
  found->Release();
  for (const char16_t* id : {u"2", u"0", u"-1", u"", u"Vellora"}) {
    found = Pin();
    EXPECT_EQ(Filter()->FindPin(id, &found), VFW_E_NOT_FOUND) << Text(id).size() << " units";
    EXPECT_EQ(found, nullptr);
  }

  LPWSTR id = nullptr;
  ASSERT_EQ(Pin()->QueryId(&id), S_OK);
  EXPECT_EQ(Text(id), u"1");
  CoTaskMemFree(id);

  PIN_INFO info{};
  ASSERT_EQ(Pin()->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(Text(info.achName), u"Vellora");
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);
  EXPECT_EQ(info.pFilter, Filter());
  info.pFilter->Release();

  IQualityControl* quality = nullptr;
  ASSERT_EQ(Pin()->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&quality)), S_OK);
  Quality late{};
  late.Type = Famine;
  late.Proportion = 500;
  late.Late = 10000000;
  EXPECT_EQ(quality->Notify(Filter(), late), S_OK);
  quality->Release();
}

// The one type: exactly these fields and this 18-byte block, then no more.
TEST_F(LiveAudioTest, ProposesOnePcmTypeAndNothingMore) {
  Create();
  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(Pin()->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* record = nullptr;
  ULONG fetched = 0;
  ASSERT_EQ(types->Next(1, &record, &fetched), S_OK);
  ASSERT_EQ(fetched, 1u);
  ASSERT_NE(record, nullptr);

  EXPECT_TRUE(IsEqualGUID(record->majortype, MEDIATYPE_Audio));
  EXPECT_TRUE(IsEqualGUID(record->subtype, MEDIASUBTYPE_PCM));
  EXPECT_EQ(record->bFixedSizeSamples, TRUE);
  EXPECT_EQ(record->bTemporalCompression, FALSE);
  EXPECT_EQ(record->lSampleSize, 1u);
  EXPECT_TRUE(IsEqualGUID(record->formattype, FORMAT_WaveFormatEx));
  EXPECT_EQ(record->pUnk, nullptr);
  ASSERT_EQ(record->cbFormat, 18u);
  ASSERT_NE(record->pbFormat, nullptr);
  WAVEFORMATEX format;
  std::memcpy(&format, record->pbFormat, sizeof(format));
  EXPECT_EQ(format.wFormatTag, 1);
  EXPECT_EQ(format.nChannels, 1);
  EXPECT_EQ(format.nSamplesPerSec, 8000u);
  EXPECT_EQ(format.nAvgBytesPerSec, 16000u);
  EXPECT_EQ(format.nBlockAlign, 2);
  EXPECT_EQ(format.wBitsPerSample, 16);
  EXPECT_EQ(format.cbSize, 0);
  EXPECT_EQ(Pin()->QueryAccept(record), S_OK) << "the pin takes what it proposes";
  DeleteTypeRecord(record);

  record = nullptr;
  EXPECT_EQ(types->Next(1, &record, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(types->Skip(1), S_FALSE);
  types->Release();
}

WAVEFORMATEX Pcm8000Mono16() {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = 8000;
  format.nAvgBytesPerSec = 16000;
  format.nBlockAlign = 2;
  format.wBitsPerSample = 16;
  return format;
}

struct TypeCase {
  const char* name;
  HRESULT checked;  // CheckType's answer; QueryAccept shows a refusal as S_FALSE
  GUID major = MEDIATYPE_Audio;
  GUID sub = MEDIASUBTYPE_PCM;
  GUID format = FORMAT_WaveFormatEx;
  WAVEFORMATEX wave = Pcm8000Mono16();
  // The block offered: these many bytes of `wave`, then zeros; none when 0.
  ULONG blockBytes = 18;
  // A malformed record: claims `blockBytes` but carries no block.
  bool blockMissing = false;
};

TypeCase WithWave(TypeCase given, void (*change)(WAVEFORMATEX&)) {
  change(given.wave);
  return given;
}

class LiveAudioTypeTest : public LiveAudioTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(LiveAudioTypeTest, TakesOnly8000HzMono16BitPcm) {
  const TypeCase& given = GetParam();
  Create();
  // Exactly as long as the record says, so that any read past it shows.
  std::vector<BYTE> block(given.blockBytes, 0);
  const auto* wave = reinterpret_cast<const BYTE*>(&given.wave);
  std::copy_n(wave, std::min<size_t>(block.size(), sizeof(WAVEFORMATEX)), block.begin());
  AM_MEDIA_TYPE type{};
  ResetTypeRecord(type);
  type.majortype = given.major;
  type.subtype = given.sub;
  type.formattype = given.format;
  type.cbFormat = given.blockBytes;
  type.pbFormat = given.blockMissing || block.empty() ? nullptr : block.data();

  EXPECT_EQ(AudioPin().CheckType(type), given.checked);
  EXPECT_EQ(Pin()->QueryAccept(&type), given.checked == S_OK ? S_OK : S_FALSE);
}

INSTANTIATE_TEST_SUITE_P(
    Types, LiveAudioTypeTest,
    ::testing::Values(
        TypeCase{.name = "WaveFormatEx", .checked = S_OK},
        TypeCase{.name = "NoFormatTypeAndNoCbSize", .checked = S_OK, .format = GUID_NULL, .blockBytes = 16},
        WithWave(TypeCase{.name = "OtherFormatTypeAndExtraBytes", .checked = S_OK, .format = kSomeFormatType,
                          .blockBytes = 40},
                 [](WAVEFORMATEX& wave) { wave.cbSize = 22; }),
        WithWave(TypeCase{.name = "Rate44100", .checked = E_INVALIDARG},
                 [](WAVEFORMATEX& wave) {
                   wave.nSamplesPerSec = 44100;
                   wave.nAvgBytesPerSec = 88200;
                 }),
        WithWave(TypeCase{.name = "TwoChannels", .checked = E_INVALIDARG},
                 [](WAVEFORMATEX& wave) {
                   wave.nChannels = 2;
                   wave.nBlockAlign = 4;
                   wave.nAvgBytesPerSec = 32000;
                 }),
        WithWave(TypeCase{.name = "EightBits", .checked = E_INVALIDARG},
                 [](WAVEFORMATEX& wave) {
                   wave.wBitsPerSample = 8;
                   wave.nBlockAlign = 1;
                   wave.nAvgBytesPerSec = 8000;
                 }),
        WithWave(TypeCase{.name = "FloatFormatTag", .checked = E_INVALIDARG},
                 [](WAVEFORMATEX& wave) { wave.wFormatTag = 3; }),
        TypeCase{.name = "NoFormatBlock", .checked = E_INVALIDARG, .blockBytes = 0},
        TypeCase{.name = "SizeWithoutBlock", .checked = E_INVALIDARG, .blockMissing = true},
        TypeCase{.name = "BlockOf15Bytes", .checked = E_INVALIDARG, .blockBytes = 15},
        TypeCase{.name = "FloatSubtype", .checked = E_INVALIDARG, .sub = kSubtypeIeeeFloat},
        TypeCase{.name = "VideoMajorType", .checked = E_INVALIDARG, .major = kMediaTypeVideo}),
    [](const auto& info) { return info.param.name; });

struct GrantCase {
  const char* name;
  void (*adjust)(ALLOCATOR_PROPERTIES&);  // none: granted as asked
  HRESULT sized;
};

class LiveAudioGrantTest : public LiveAudioTest, public ::testing::WithParamInterface<GrantCase> {};

// The pin asks for one buffer of BufferBytes and takes nothing else: a
// refused grant sends the connection to the memory allocator, and with that
// unavailable the connection fails and keeps nothing.
TEST_P(LiveAudioGrantTest, TakesExactlyOneBufferOfTheSetSize) {
  const GrantCase& given = GetParam();
  UseSettings(nullptr, 100);
  Create();
  if (given.adjust != nullptr) {
    downstreamAllocator.adjustGrant = given.adjust;
  }
  ALLOCATOR_PROPERTIES request{5, 4000, 1, 8};
  EXPECT_EQ(AudioPin().SizeBuffers(&downstreamAllocator, request), given.sized);
  ASSERT_EQ(downstreamAllocator.requests.size(), 1u);
  const ALLOCATOR_PROPERTIES& asked = downstreamAllocator.requests[0];
  EXPECT_EQ(asked.cBuffers, 1);
  EXPECT_EQ(asked.cbBuffer, 100);
  EXPECT_EQ(asked.cbAlign, 1);
  EXPECT_EQ(asked.cbPrefix, 8) << "the downstream pin's prefix is kept";

  sink.ownAllocator = &downstreamAllocator;
  StandinHideClass(CLSID_MemoryAllocator, TRUE);
  const HRESULT connected = ConnectSink();
  StandinHideClass(CLSID_MemoryAllocator, FALSE);
  if (SUCCEEDED(given.sized)) {
    ASSERT_EQ(connected, S_OK);
    EXPECT_EQ(AgreedAllocator(sink), &downstreamAllocator);
    return;
  }
  EXPECT_TRUE(FAILED(connected)) << std::hex << connected;
  IPin* peer = nullptr;
  EXPECT_EQ(Pin()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(sink.References(), 0u);
  EXPECT_EQ(downstreamAllocator.References(), 0u);
  EXPECT_EQ(sink.disconnectCalls, 1) << "the sink had accepted the connection";

  // With the memory allocator back, the same pin connects on it.
  ASSERT_EQ(ConnectSink(), S_OK);
  IMemAllocator* agreed = AgreedAllocator(sink);
  ASSERT_NE(agreed, &downstreamAllocator);
  ALLOCATOR_PROPERTIES granted{};
  ASSERT_EQ(agreed->GetProperties(&granted), S_OK);
  EXPECT_EQ(granted.cBuffers, 1);
  EXPECT_EQ(granted.cbBuffer, 100);
}

INSTANTIATE_TEST_SUITE_P(Grants, LiveAudioGrantTest,
                         ::testing::Values(GrantCase{"AsAsked", nullptr, S_OK},
                                           GrantCase{"TwoBuffers",
                                                     [](ALLOCATOR_PROPERTIES& grant) { grant.cBuffers = 2; }, E_FAIL},
                                           GrantCase{"LargerBuffer",
                                                     [](ALLOCATOR_PROPERTIES& grant) { grant.cbBuffer += 2; }, E_FAIL},
                                           GrantCase{"SmallerBuffer",
                                                     [](ALLOCATOR_PROPERTIES& grant) { grant.cbBuffer -= 2; },
                                                     E_FAIL}),
                         [](const auto& info) { return info.param.name; });

// Adding itself to the filter's pin array is the last thing creation does,
// so its last allocation is the array's. A pin the array could not take goes
// with the filter.
TEST_F(LiveAudioTest, APinTheArrayCannotTakeIsFreedWithTheFilter) {
  IBaseFilter* filter = nullptr;
  LiveAudioFilter* object = nullptr;
  const LONG before = StandinAllocationCount();
  ASSERT_EQ(CreateFilter(&filter, &object), S_OK);
  const LONG creationAllocations = StandinAllocationCount() - before;
  EXPECT_EQ(filter->Release(), 0u);
  ASSERT_GE(creationAllocations, 2);

  const LONG live = AtomicRead(&LiveObjectCount);
  StandinFailNthAllocation(creationAllocations);
  EXPECT_EQ(CreateFilter(&filter, &object), E_OUTOFMEMORY);
  EXPECT_EQ(filter, nullptr);
  EXPECT_EQ(AtomicRead(&LiveObjectCount), live) << "the pin is gone with the filter";
}

// A stand-in fault hook: arming it with N makes the Nth counted call from
// then on fail; probing tells whether that call is still to come, by making
// N more calls and seeing one of them fail.
struct FaultHook {
  const char* name;
  void (*arm)(LONG nth);
  bool (*stillArmed)(LONG nth);
};

bool EventCreationStillArmed(LONG nth) {
  bool armed = false;
  for (LONG probe = 0; probe < nth && !armed; ++probe) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    armed = event == nullptr;
    if (event != nullptr) {
      CloseHandle(event);
    }
  }
  return armed;
}

// The worker's events are made with the filter: one that cannot be had
// fails the creation with E_OUTOFMEMORY, instead of a filter whose every
// Pause would fail.
TEST_F(LiveAudioTest, AnEventTheWorkerCannotHaveFailsTheCreation) {
  LONG nth = 1;
  for (;; ++nth) {
    ASSERT_LT(nth, 20) << "the sweep does not end";
    SCOPED_TRACE("event creation " + std::to_string(nth) + " fails");
    const LONG live = AtomicRead(&LiveObjectCount);
    IBaseFilter* filter = nullptr;
    LiveAudioFilter* object = nullptr;
    StandinFailNthEventCreation(nth);
    const HRESULT created = CreateFilter(&filter, &object);
    const bool reached = !EventCreationStillArmed(nth);
    StandinFailNthEventCreation(0);
    if (!reached) {
      EXPECT_EQ(created, S_OK);
      EXPECT_EQ(filter->Release(), 0u);
      break;
    }
    EXPECT_EQ(created, E_OUTOFMEMORY);
    EXPECT_EQ(filter, nullptr);
    EXPECT_EQ(AtomicRead(&LiveObjectCount), live);
  }
  EXPECT_GE(nth, 3) << "the command and reply events are made at creation";
}

// A stopped filter's allocator hands out nothing: no failed start leaves its
// buffers committed.
void ExpectDecommitted(IMemAllocator* allocator) {
  IMediaSample* sample = nullptr;
  EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_NOT_COMMITTED);
  if (sample != nullptr) {
    sample->Release();
  }
}

class LiveAudioFaultTest : public LiveAudioTest, public ::testing::WithParamInterface<FaultHook> {};

// Each allocation (or event creation) of creating, connecting, pausing and
// running the filter, failed in turn: every session either fails at some
// step or, where nothing needed what was refused (a pin left nameless),
// succeeds and streams. Nothing is left behind either way.
TEST_P(LiveAudioFaultTest, EveryFailureOfASessionIsReportedOrHarmless) {
  const FaultHook& hook = GetParam();
  int failedSessions = 0;
  for (LONG nth = 1;; ++nth) {
    ASSERT_LT(nth, 200) << "the sweep does not end";
    SCOPED_TRACE(std::string(hook.name) + " " + std::to_string(nth) + " fails");
    const LONG live = AtomicRead(&LiveObjectCount);
    FakeSampleSink session;
    session.holdSamples = true;
    IBaseFilter* filter = nullptr;
    LiveAudioFilter* object = nullptr;

    hook.arm(nth);
    HRESULT hr = CreateFilter(&filter, &object);
    const bool created = SUCCEEDED(hr);
    if (SUCCEEDED(hr)) {
      hr = PinOf(object)->Connect(&session, nullptr);
    }
    if (SUCCEEDED(hr)) {
      hr = filter->Pause();
    }
    if (SUCCEEDED(hr)) {
      hr = filter->Run(0);
    }
    if (SUCCEEDED(hr)) {
      EXPECT_TRUE(WaitUntilBlockedAfter(session, 1)) << "a session that succeeded streams";
    }
    const bool reached = !hook.stillArmed(nth);
    hook.arm(0);
    FILTER_STATE state = State_Running;
    if (filter != nullptr && SUCCEEDED(filter->GetState(0, &state)) && state == State_Stopped &&
        PinOf(object)->IsConnected()) {
      ExpectDecommitted(AgreedAllocator(session));
    }

    if (filter != nullptr) {
      TakeApart(filter, object, session);
    }
    EXPECT_EQ(AtomicRead(&LiveObjectCount), live);
    EXPECT_EQ(session.References(), 0u);
    EXPECT_EQ(session.liveTypeLists, 0);
    if (!reached) {
      EXPECT_EQ(hr, S_OK) << "a session where nothing failed";
      break;
    }
    if (!created) {
      EXPECT_EQ(hr, E_OUTOFMEMORY);
      EXPECT_EQ(filter, nullptr);
    }
    failedSessions += FAILED(hr) ? 1 : 0;
  }
  EXPECT_GE(failedSessions, 1);
}

INSTANTIATE_TEST_SUITE_P(Hooks, LiveAudioFaultTest,
                         ::testing::Values(FaultHook{"Allocation", StandinFailNthAllocation, AllocationStillArmed},
                                           FaultHook{"EventCreation", StandinFailNthEventCreation,
                                                     EventCreationStillArmed}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace live_audio_test
