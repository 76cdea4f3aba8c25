// The stand-in renderers as objects: their classes, names and pins, the
// types they take, the connection rules and the allocators.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "standin_hooks.h"
#include "tests/platform/renderers/renderer_fixture.h"
#include "tests/support/fake_input_pin.h"

namespace renderer_test {
namespace {

// One renderer class under test: its gtest name, class id, the expected pin name (which is also
// its id), and whether it is an audio renderer that answers IFileSinkFilter.
struct RendererClass {
  const char* name;
  const CLSID* classId;
  const char16_t* pinName;
  bool audio;

  friend std::ostream& operator<<(std::ostream& out, const RendererClass& given) { return out << given.name; }
};

class RendererClassTest : public RendererTest, public ::testing::WithParamInterface<RendererClass> {};

TEST_P(RendererClassTest, AnswersAsItsClassWithOneInputPin) {
  const RendererClass& given = GetParam();
  IUnknown* outer = static_cast<IUnknown*>(&source_);
  IBaseFilter* aggregated = nullptr;
  // Asking for the class with an outer unknown must be refused with CLASS_E_NOAGGREGATION, so the
  // class cannot be aggregated.
  EXPECT_EQ(CoCreateInstance(*given.classId, outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&aggregated)),
            CLASS_E_NOAGGREGATION);
  Create(*given.classId);

  CLSID classId{};
  EXPECT_EQ(filter_->GetClassID(&classId), S_OK);
  EXPECT_EQ(classId, *given.classId);
  IFileSinkFilter* sink = nullptr;
  // Audio classes answer IFileSinkFilter and the null renderer answers E_NOINTERFACE; the
  // interface is released only when one was handed out.
  EXPECT_EQ(filter_->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink)),
            given.audio ? S_OK : E_NOINTERFACE);
  if (sink != nullptr) {
    sink->Release();
  }
  LPWSTR vendor = nullptr;
  EXPECT_EQ(filter_->QueryVendorInfo(&vendor), E_NOTIMPL);

  // The pin: input, named, found by its id, the only one enumerated.
  PIN_INFO info{};
  ASSERT_EQ(pin_->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.pFilter, filter_);
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  EXPECT_EQ(std::u16string(info.achName), std::u16string(given.pinName));
  info.pFilter->Release();
  LPWSTR id = nullptr;
  ASSERT_EQ(pin_->QueryId(&id), S_OK);
  // The pin's id equals its name, so the id can be passed straight back to FindPin.
  EXPECT_EQ(std::u16string(id), std::u16string(given.pinName));
  IPin* found = nullptr;
  EXPECT_EQ(filter_->FindPin(id, &found), S_OK);
  EXPECT_EQ(found, pin_);
  found->Release();
  CoTaskMemFree(id);
  // A name no pin has yields VFW_E_NOT_FOUND and sets the out pointer to null.
  EXPECT_EQ(filter_->FindPin(u"Out", &found), VFW_E_NOT_FOUND);
  EXPECT_EQ(found, nullptr);

  IEnumPins* pins = nullptr;
  ASSERT_EQ(filter_->EnumPins(&pins), S_OK);
  IPin* listed[2] = {};
  ULONG fetched = 0;
  // Two pins are requested but only one exists, so Next returns S_FALSE with one fetched; after
  // Reset and Skip(1) the enumerator is at its end and Next returns S_FALSE again.
  EXPECT_EQ(pins->Next(2, listed, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(listed[0], pin_);
  listed[0]->Release();
  EXPECT_EQ(pins->Reset(), S_OK);
  EXPECT_EQ(pins->Skip(1), S_OK);
  EXPECT_EQ(pins->Next(1, listed, nullptr), S_FALSE);
  pins->Release();

  IMemInputPin* input = nullptr;
  ASSERT_EQ(pin_->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)), S_OK);
  // S_OK here means Receive may block the caller, for example while it waits for a sample's time.
  EXPECT_EQ(input->ReceiveCanBlock(), S_OK);
  input->Release();
}

TEST_P(RendererClassTest, TakesItsNameFromTheGraphAndHoldsTheGraphUncounted) {
  Create(*GetParam().classId);
  FILTER_INFO info{};
  ASSERT_EQ(filter_->QueryFilterInfo(&info), S_OK);
  // Before joining a graph the name is empty and no graph is held.
  EXPECT_EQ(info.achName[0], 0);
  EXPECT_EQ(info.pGraph, nullptr);

  ASSERT_EQ(filter_->JoinFilterGraph(&graph_, u"Live Audio Render"), S_OK);
  // Joining takes no reference on graph_ or on events_, so the filter does not keep its graph
  // alive.
  EXPECT_EQ(graph_.References(), 0u);
  EXPECT_EQ(events_.References(), 0u);
  ASSERT_EQ(filter_->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"Live Audio Render");
  EXPECT_EQ(info.pGraph, &graph_);
  EXPECT_EQ(graph_.References(), 1u) << "QueryFilterInfo hands out a counted graph";
  info.pGraph->Release();

  const std::u16string longName(300, u'x');
  ASSERT_EQ(filter_->JoinFilterGraph(&graph_, longName.c_str()), S_OK);
  ASSERT_EQ(filter_->QueryFilterInfo(&info), S_OK);
  // A 300-character name is cut to MAX_FILTER_NAME - 1 characters, leaving room for the terminator
  // in achName.
  EXPECT_EQ(std::u16string(info.achName), longName.substr(0, MAX_FILTER_NAME - 1));
  info.pGraph->Release();

  // Leaving the graph clears both the name and the graph pointer.
  ASSERT_EQ(filter_->JoinFilterGraph(nullptr, nullptr), S_OK);
  ASSERT_EQ(filter_->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.achName[0], 0);
  EXPECT_EQ(info.pGraph, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Classes, RendererClassTest,
    ::testing::Values(RendererClass{"AudioRender", &CLSID_AudioRender, u"Audio Input pin (rendered)", true},
                      RendererClass{"DSoundRender", &CLSID_DSoundRender, u"Audio Input pin (rendered)", true},
                      RendererClass{"NullRenderer", &CLSID_NullRenderer, u"In", false}),
    [](const auto& info) { return info.param.name; });

// --- Types ---

struct TypeCase {
  const char* name;
  // Edits the default stereo 44.1 kHz 16-bit PCM type or its format before the case is tried.
  void (*change)(AM_MEDIA_TYPE& type, WAVEFORMATEX& format);
  // Expected answer of both audio classes, AudioRender and DSoundRender.
  bool audioTakes;
  bool nullTakes;  // every well-formed type

  friend std::ostream& operator<<(std::ostream& out, const TypeCase& given) { return out << given.name; }
};

// Unlike RendererTest, this fixture builds its own filter for each class in Expect and only sets
// up COM around the test.
class RendererTypeTest : public ::testing::TestWithParam<TypeCase> {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
  void TearDown() override { CoUninitialize(); }

  // QueryAccept's and ReceiveConnection's answers of one renderer class.
  void Expect(REFCLSID classId, bool takes) {
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(
        CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&filter)),
        S_OK);
    IEnumPins* pins = nullptr;
    IPin* pin = nullptr;
    ASSERT_EQ(filter->EnumPins(&pins), S_OK);
    ASSERT_EQ(pins->Next(1, &pin, nullptr), S_OK);
    pins->Release();

    WAVEFORMATEX format = Pcm(44100, 2, 16);
    AM_MEDIA_TYPE type = AudioType(format);
    // The case's edit gets both the type and the format that AudioType built it from.
    GetParam().change(type, format);
    TestSourcePin source;
    // A refused type gives S_FALSE from QueryAccept but VFW_E_TYPE_NOT_ACCEPTED from
    // ReceiveConnection.
    EXPECT_EQ(pin->QueryAccept(&type), takes ? S_OK : S_FALSE);
    EXPECT_EQ(pin->ReceiveConnection(&source, &type), takes ? S_OK : VFW_E_TYPE_NOT_ACCEPTED);
    AM_MEDIA_TYPE connected{};
    // For an accepted type the connection type must carry the same format bytes in a separate
    // block, which the caller frees with CoTaskMemFree.
    if (takes && pin->ConnectionMediaType(&connected) == S_OK) {
      EXPECT_EQ(connected.cbFormat, type.cbFormat);
      EXPECT_TRUE(connected.cbFormat == 0 || std::memcmp(connected.pbFormat, type.pbFormat, type.cbFormat) == 0);
      if (type.cbFormat > 0) {
        EXPECT_NE(connected.pbFormat, type.pbFormat) << "a copy";
      }
      CoTaskMemFree(connected.pbFormat);
    }
    // Disconnect is called whether or not the connection was made; afterwards the filter's Release
    // must reach 0 and the source must hold no references, so neither pin kept the other.
    pin->Disconnect();
    pin->Release();
    EXPECT_EQ(filter->Release(), 0u);
    EXPECT_EQ(source.References(), 0u);
  }
};

TEST_P(RendererTypeTest, AudioRenderersTakeSanePcmAndTheNullRendererAnyType) {
  Expect(CLSID_AudioRender, GetParam().audioTakes);
  Expect(CLSID_DSoundRender, GetParam().audioTakes);
  Expect(CLSID_NullRenderer, GetParam().nullTakes);
}

// Audio classes take PCM at 8 or 16 bits, 1 to 8 channels, a nonzero rate and matching block align
// and byte rate, or 32-bit float with the float subtype; a 16-byte format block is enough, 14 is
// not, and a nonzero cbSize is refused. The null renderer refuses only a nonzero cbFormat with a
// null pointer.
INSTANTIATE_TEST_SUITE_P(
    Types, RendererTypeTest,
    ::testing::Values(
        TypeCase{"Stereo44k16Bit", [](AM_MEDIA_TYPE&, WAVEFORMATEX&) {}, true, true},
        TypeCase{"Mono8k8Bit", [](AM_MEDIA_TYPE&, WAVEFORMATEX& f) { f = Pcm(8000, 1, 8); }, true, true},
        TypeCase{"EightChannels", [](AM_MEDIA_TYPE&, WAVEFORMATEX& f) { f = Pcm(48000, 8, 16); }, true, true},
        TypeCase{"ShortFormatBlock", [](AM_MEDIA_TYPE& t, WAVEFORMATEX&) { t.cbFormat = 16; }, true, true},
        TypeCase{"FormatTooShort", [](AM_MEDIA_TYPE& t, WAVEFORMATEX&) { t.cbFormat = 14; }, false, true},
        TypeCase{"FormatPointerMissing", [](AM_MEDIA_TYPE& t, WAVEFORMATEX&) { t.pbFormat = nullptr; }, false, false},
        TypeCase{"NoFormatAtAll", [](AM_MEDIA_TYPE& t, WAVEFORMATEX&) { t.cbFormat = 0, t.pbFormat = nullptr; }, false,
                 true},
        TypeCase{"ExtraBytesBeyondTheBlock", [](AM_MEDIA_TYPE&, WAVEFORMATEX& f) { f.cbSize = 2; }, false, true},
        TypeCase{"VideoMajorType", [](AM_MEDIA_TYPE& t, WAVEFORMATEX&) { t.majortype = GUID_NULL; }, false, true},
        TypeCase{"OtherSubtype", [](AM_MEDIA_TYPE& t, WAVEFORMATEX&) { t.subtype = MEDIATYPE_Audio; }, false, true},
        TypeCase{"OtherFormatType", [](AM_MEDIA_TYPE& t, WAVEFORMATEX&) { t.formattype = GUID_NULL; }, false, true},
        TypeCase{"StereoFloat",
                 [](AM_MEDIA_TYPE& t, WAVEFORMATEX& f) { f = Float(44100, 2), t.subtype = MEDIASUBTYPE_IEEE_FLOAT; },
                 true, true},
        TypeCase{"MonoFloat192k",
                 [](AM_MEDIA_TYPE& t, WAVEFORMATEX& f) { f = Float(192000, 1), t.subtype = MEDIASUBTYPE_IEEE_FLOAT; },
                 true, true},
        TypeCase{"FloatTag", [](AM_MEDIA_TYPE&, WAVEFORMATEX& f) { f.wFormatTag = 3; }, false, true},
        TypeCase{"FloatSubtypeOfPcm", [](AM_MEDIA_TYPE& t, WAVEFORMATEX&) { t.subtype = MEDIASUBTYPE_IEEE_FLOAT; },
                 false, true},
        TypeCase{"SixteenBitFloat",
                 [](AM_MEDIA_TYPE& t, WAVEFORMATEX& f) { f = Float(8000, 1, 16), t.subtype = MEDIASUBTYPE_IEEE_FLOAT; },
                 false, true},
        TypeCase{"SixtyFourBitFloat",
                 [](AM_MEDIA_TYPE& t, WAVEFORMATEX& f) { f = Float(8000, 1, 64), t.subtype = MEDIASUBTYPE_IEEE_FLOAT; },
                 false, true},
        TypeCase{"ExtensibleTag", [](AM_MEDIA_TYPE&, WAVEFORMATEX& f) { f.wFormatTag = 0xFFFE; }, false, true},
        TypeCase{"NoChannels", [](AM_MEDIA_TYPE&, WAVEFORMATEX& f) { f = Pcm(8000, 0, 16); }, false, true},
        TypeCase{"NineChannels", [](AM_MEDIA_TYPE&, WAVEFORMATEX& f) { f = Pcm(8000, 9, 16); }, false, true},
        TypeCase{"TwentyFourBits", [](AM_MEDIA_TYPE&, WAVEFORMATEX& f) { f = Pcm(8000, 2, 24); }, false, true},
        TypeCase{"NoRate", [](AM_MEDIA_TYPE&, WAVEFORMATEX& f) { f = Pcm(0, 2, 16); }, false, true},
        TypeCase{"BlockAlignWrong", [](AM_MEDIA_TYPE&, WAVEFORMATEX& f) { f.nBlockAlign = 2; }, false, true},
        TypeCase{"ByteRateWrong", [](AM_MEDIA_TYPE&, WAVEFORMATEX& f) { f.nAvgBytesPerSec += 1; }, false, true}),
    [](const auto& info) { return info.param.name; });

// --- Connection and allocators ---

class RendererConnectionTest : public RendererTest {};

TEST_F(RendererConnectionTest, ReceivesOneConnectionFromAnOutputPinWhileStopped) {
  Create(CLSID_AudioRender);
  WAVEFORMATEX format = Pcm();
  AM_MEDIA_TYPE type = AudioType(format);
  EXPECT_EQ(pin_->ReceiveConnection(nullptr, &type), E_POINTER);
  EXPECT_EQ(pin_->ReceiveConnection(&source_, nullptr), E_POINTER);
  // Connect is for output pins; on this input pin it answers E_UNEXPECTED.
  EXPECT_EQ(pin_->Connect(&source_, &type), E_UNEXPECTED);

  FakeInputPin wrongWay;  // an input pin offering itself as the upstream end
  // An input pin offered as the upstream end is refused by direction, and no reference to it is
  // kept.
  EXPECT_EQ(pin_->ReceiveConnection(&wrongWay, &type), VFW_E_INVALID_DIRECTION);
  EXPECT_EQ(wrongWay.References(), 0u);

  // Not while paused; then connected once, and a second connection refused.
  EXPECT_EQ(filter_->Pause(), S_OK) << "nothing to wait for without a connection";
  // A paused renderer refuses connections with VFW_E_NOT_STOPPED, so it is stopped before the real
  // connection is made.
  EXPECT_EQ(pin_->ReceiveConnection(&source_, &type), VFW_E_NOT_STOPPED);
  EXPECT_EQ(filter_->Stop(), S_OK);
  ASSERT_EQ(pin_->ReceiveConnection(&source_, &type), S_OK);
  TestSourcePin second;
  // A second upstream pin is refused while connected, and the refused pin is left unreferenced.
  EXPECT_EQ(pin_->ReceiveConnection(&second, &type), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(second.References(), 0u);

  IPin* peer = nullptr;
  ASSERT_EQ(pin_->ConnectedTo(&peer), S_OK);
  EXPECT_EQ(peer, &source_);
  peer->Release();

  // Only a stopped renderer disconnects; then it is empty again.
  EXPECT_EQ(filter_->Pause(), S_FALSE) << "connected: waits for its first sample";
  EXPECT_EQ(pin_->Disconnect(), VFW_E_NOT_STOPPED);
  EXPECT_EQ(filter_->Stop(), S_OK);
  EXPECT_EQ(pin_->Disconnect(), S_OK);
  EXPECT_EQ(source_.References(), 0u);
  // Disconnecting again when nothing is connected answers S_FALSE, not an error.
  EXPECT_EQ(pin_->Disconnect(), S_FALSE);
  EXPECT_EQ(pin_->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(peer, nullptr);
  AM_MEDIA_TYPE connected;
  // The 0xAB fill shows that a failed ConnectionMediaType still clears cbFormat and pbFormat
  // instead of leaving garbage behind.
  std::memset(&connected, 0xAB, sizeof connected);
  EXPECT_EQ(pin_->ConnectionMediaType(&connected), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(connected.cbFormat, 0u);
  EXPECT_EQ(connected.pbFormat, nullptr);
}

TEST_F(RendererConnectionTest, OffersItsOwnAllocatorAndDecommitsTheChosenOneAtStop) {
  Create(CLSID_AudioRender);
  IMemInputPin* input = nullptr;
  ASSERT_EQ(pin_->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)), S_OK);
  IMemAllocator* first = nullptr;
  IMemAllocator* second = nullptr;
  ASSERT_EQ(input->GetAllocator(&first), S_OK);
  ASSERT_EQ(input->GetAllocator(&second), S_OK);
  EXPECT_EQ(first, second) << "one allocator of its own";
  EXPECT_EQ(StandinAllocatorWaiters(first), 0) << "the runtime's memory allocator";
  first->Release();
  second->Release();
  ALLOCATOR_PROPERTIES requirements{};
  // The pin states no allocator requirements of its own.
  EXPECT_EQ(input->GetAllocatorRequirements(&requirements), E_NOTIMPL);
  EXPECT_EQ(input->NotifyAllocator(nullptr, FALSE), E_POINTER);
  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(pin_->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* offered = nullptr;
  // fetched starts at 7 so that the 0 below shows the enumerator wrote it: the pin offers no
  // preferred media types.
  ULONG fetched = 7;
  EXPECT_EQ(types->Next(1, &offered, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  types->Release();
  input->Release();

  // Upstream chooses an allocator of the runtime's own instead; samples from
  // it are rendered, and Stop decommits it.
  Connect();
  IMemAllocator* chosen = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                             reinterpret_cast<void**>(&chosen)),
            S_OK);
  // One 720-byte buffer with alignment 1 and no prefix, the fields being cBuffers, cbBuffer,
  // cbAlign and cbPrefix.
  ALLOCATOR_PROPERTIES request{1, 720, 1, 0};
  ALLOCATOR_PROPERTIES granted{};
  ASSERT_EQ(chosen->SetProperties(&request, &granted), S_OK);
  ASSERT_EQ(source_.Input()->NotifyAllocator(chosen, FALSE), S_OK);
  ASSERT_EQ(filter_->Run(0), S_OK);
  // The allocator is committed only after Run, and GetBuffer is called only after Commit succeeds.
  ASSERT_EQ(chosen->Commit(), S_OK);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(chosen->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(source_.Input()->Receive(sample), S_OK);
  sample->Release();
  EXPECT_EQ(Statistics().SamplesRendered, 1);
  EXPECT_EQ(filter_->Stop(), S_OK);
  // VFW_E_NOT_COMMITTED after Stop shows that Stop decommitted the chosen allocator.
  EXPECT_EQ(chosen->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(pin_->Disconnect(), S_OK);
  // After Disconnect only this test's reference remains, so Release returns 0.
  EXPECT_EQ(chosen->Release(), 0u) << "the pin let go of the allocator it was told of";
}

}  // namespace
}  // namespace renderer_test
