// The built libvellora.so used without registering it, as a program that
// ships the module beside itself does: with an empty registry, the module is
// loaded with LoadLibraryA, the filter made through its DllGetClassObject,
// put into the stand-in's graph before an audio renderer that records to a
// WAV file, and fed through IVelloraSource until its stream ends, which the
// application learns as EC_COMPLETE from the graph's IMediaEventEx. After
// each test everything is released and the module answers that it can be
// unloaded.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "include/vellora.h"
#include "module/com_reference.h"
#include "platform.h"
#include "standin_audio_renderer.h"
#include "tests/support/loaded_module.h"
#include "tests/support/registry_fixture.h"
#include "tests/support/wait_until.h"
#include "tests/support/wav_file.h"

namespace {

constexpr REFERENCE_TIME kSampleTime = 1250;  // 100 ns units at 8000 samples a second
constexpr LONG kBufferSamples = 360;          // 720 bytes

// Sample `n` (from the start of streaming) of the feed `id`.
int16_t Value(int id, long n) { return static_cast<int16_t>((id << 12) | (n & 0xfff)); }

std::vector<int16_t> FeedSamples(int id, long count) {
  std::vector<int16_t> samples;
  for (long n = 0; n < count; ++n) {
    samples.push_back(Value(id, n));
  }
  return samples;
}

// A filter's own feed, handed to its callback as the context: it writes the
// feed's samples for each buffer's start and ends the stream (S_FALSE) at
// the call `endAt`.
struct Feed {
  int id;
  long endAt;
  long calls = 0;
};

HRESULT WINAPI FeedFill(void* context, BYTE* buffer, LONG bytes, REFERENCE_TIME start) {
  Feed* feed = static_cast<Feed*>(context);
  if (++feed->calls >= feed->endAt) {
    return S_FALSE;
  }
  for (LONG at = 0; at + 1 < bytes; at += 2) {
    const int16_t value = Value(feed->id, static_cast<long>(start / kSampleTime) + at / 2);
    buffer[at] = static_cast<BYTE>(value & 0xff);
    buffer[at + 1] = static_cast<BYTE>((value >> 8) & 0xff);
  }
  return S_OK;
}

class RegistrationFreeTest : public ComRegistryFixture {
 protected:
  void SetUp() override {
    ComRegistryFixture::SetUp();
    ComReference<IUnknown> registered;
    ASSERT_EQ(CoCreateInstance(CLSID_Vellora, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, registered.ReceiveVoid()),
              REGDB_E_CLASSNOTREG)
        << "the test's registry must not know the module";
    registered.Detach();

    module_.emplace(VELLORA_MODULE_PATH);
    ASSERT_NE(module_->handle(), nullptr);
    ComReference<IClassFactory> factory;
    ASSERT_EQ(module_->GetClassObject(CLSID_Vellora, IID_IClassFactory, factory.ReceiveVoid()), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter_.ReceiveVoid()), S_OK);
    ASSERT_EQ(filter_->QueryInterface(IID_IVelloraSource, source_.ReceiveVoid()), S_OK);

    ASSERT_EQ(
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph_.ReceiveVoid()),
        S_OK);
    ComReference<IBaseFilter> renderer;
    ASSERT_EQ(
        CoCreateInstance(CLSID_AudioRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.ReceiveVoid()),
        S_OK);
    ASSERT_EQ(graph_->AddFilter(filter_.Get(), u"Vellora"), S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer.Get(), u"Renderer"), S_OK);
    ComReference<IPin> output;
    ComReference<IPin> input;
    ASSERT_EQ(filter_->FindPin(u"1", output.Receive()), S_OK);
    ComReference<IEnumPins> pins;
    ASSERT_EQ(renderer->EnumPins(pins.Receive()), S_OK);
    ASSERT_EQ(pins->Next(1, input.Receive(), nullptr), S_OK);
    ASSERT_EQ(graph_->Connect(output.Get(), input.Get()), S_OK);

    ComReference<IFileSinkFilter> file;
    ASSERT_EQ(renderer->QueryInterface(IID_IFileSinkFilter, file.ReceiveVoid()), S_OK);
    const std::string path = Folder() + "/recorded.wav";
    ASSERT_EQ(file->SetFileName(std::u16string(path.begin(), path.end()).c_str(), nullptr), S_OK);
    wav_ = path;
    ASSERT_EQ(renderer->QueryInterface(IID_IStandinAudioRenderer, renderer_.ReceiveVoid()), S_OK);

    // No clock: the renderer takes each sample as it comes.
    ComReference<IMediaFilter> timing;
    ASSERT_EQ(graph_->QueryInterface(IID_IMediaFilter, timing.ReceiveVoid()), S_OK);
    ASSERT_EQ(timing->SetSyncSource(nullptr), S_OK);
    ASSERT_EQ(graph_->QueryInterface(IID_IMediaControl, control_.ReceiveVoid()), S_OK);
    ASSERT_EQ(graph_->QueryInterface(IID_IMediaEventEx, events_.ReceiveVoid()), S_OK);
  }

  void TearDown() override {
    if (control_) {
      control_->Stop();
    }
    events_.Reset();
    control_.Reset();
    renderer_.Reset();
    graph_.Reset();
    source_.Reset();
    filter_.Reset();
    if (module_ && module_->handle() != nullptr) {
      // Once a filter that the Stop left inside a callback has gone.
      EXPECT_TRUE(WaitUntil([&] { return module_->CanUnloadNow() == S_OK; }))
          << "something the module served is still alive";
    }
    module_.reset();
    ComRegistryFixture::TearDown();
  }

  // Runs the graph and reads its events until EC_COMPLETE; fails on
  // EC_ERRORABORT or when none comes in 10 s.
  void RunToCompletion() {
    ASSERT_EQ(control_->Run(), S_OK);
    for (;;) {
      LONG code = 0;
      LONG_PTR param1 = 0;
      LONG_PTR param2 = 0;
      ASSERT_EQ(events_->GetEvent(&code, &param1, &param2, 10000), S_OK) << "no EC_COMPLETE in 10 s";
      events_->FreeEventParams(code, param1, param2);
      ASSERT_NE(code, EC_ERRORABORT) << std::hex << param1;
      if (code == EC_COMPLETE) {
        return;
      }
    }
  }

  // What the renderer recorded: the file is complete once the graph stopped.
  std::vector<int16_t> Recorded() {
    EXPECT_EQ(control_->Stop(), S_OK);
    const WavFile file = WavFile::Read(wav_);
    EXPECT_TRUE(file.Valid);
    EXPECT_EQ(file.SamplesPerSecond, 8000u);
    return file.Samples;
  }

  StandinRenderStatistics RenderStatistics() {
    StandinRenderStatistics statistics{};
    renderer_->GetStatistics(&statistics);
    return statistics;
  }

  std::optional<LoadedModule> module_;
  ComReference<IBaseFilter> filter_;
  ComReference<IVelloraSource> source_;
  ComReference<IGraphBuilder> graph_;
  ComReference<IStandinAudioRenderer> renderer_;
  ComReference<IMediaControl> control_;
  ComReference<IMediaEventEx> events_;
  std::string wav_;
};

// The filter's own callback, with its context, fills every buffer until it
// ends the stream with S_FALSE: the buffers before that one reach the file.
TEST_F(RegistrationFreeTest, ACallbackWithItsContextFeedsTheGraphUntilItEndsTheStream) {
  Feed feed{3, 12};
  ASSERT_EQ(source_->SetCallback(FeedFill, &feed), S_OK);
  RunToCompletion();
  const std::vector<int16_t> recorded = Recorded();
  EXPECT_EQ(feed.calls, 12);
  EXPECT_EQ(recorded, FeedSamples(3, 11 * kBufferSamples));
  EXPECT_EQ(RenderStatistics().Discontinuities, 0);
}

// Audio pushed before the run, then EndStream: every pushed byte reaches the
// file in order, the last part in a shorter buffer, and nothing after it.
TEST_F(RegistrationFreeTest, AQueueEndedWithEndStreamDeliversEveryPushedByte) {
  const std::vector<int16_t> pushed = FeedSamples(5, 2500);  // six buffers and 340 samples
  const BYTE* bytes = reinterpret_cast<const BYTE*>(pushed.data());
  ASSERT_EQ(source_->SetQueue(8000), S_OK);
  LONG accepted = 0;
  ASSERT_EQ(source_->Push(bytes, 3000, &accepted), S_OK);
  EXPECT_EQ(accepted, 3000);
  ASSERT_EQ(source_->Push(bytes + 3000, 2000, &accepted), S_OK);
  EXPECT_EQ(accepted, 2000);
  ASSERT_EQ(source_->EndStream(), S_OK);
  RunToCompletion();
  const StandinRenderStatistics statistics = RenderStatistics();
  EXPECT_EQ(Recorded(), pushed);
  EXPECT_EQ(statistics.SamplesRendered, 7);
  EXPECT_EQ(statistics.Discontinuities, 0);
  VelloraStatistics own{};
  ASSERT_EQ(source_->GetStatistics(&own), S_OK);
  EXPECT_EQ(own.BytesDelivered, 5000);
  EXPECT_EQ(own.UnderrunBytes, 0);
}

}  // namespace
