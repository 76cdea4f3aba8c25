// The fixture of the playback integration tests: the built libvellora.so
// registered in the test's own registry and loaded from its file, its
// exported ConfigAudioPlay, and a Graph wrapper that finds the filters, the
// stand-in renderer's statistics, and runs without a clock. TearDown checks
// that the module's DllCanUnloadNow answers S_OK: every object it served has
// been released (once a callback that a Stop found under way has returned:
// the filter lives until then).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "include/vellora.h"
#include "module/com_reference.h"
#include "platform.h"
#include "standin_audio_renderer.h"
#include "standin_hooks.h"
#include "tests/support/loaded_module.h"
#include "tests/support/registry_fixture.h"
#include "tests/support/wait_until.h"
#include "tests/support/wav_file.h"

namespace playback_test {

using ConfigAudioPlayRoutine = HRESULT(WINAPI*)(AudioFillCallback, IMediaControl**, void*, LONG);

inline constexpr REFERENCE_TIME kBufferTime = 450000;  // 720 bytes at 16 bytes per ms

// Each callback counts its calls and fills its buffers with its own value.
inline std::atomic<long> firstCalls{0};
inline std::atomic<long> secondCalls{0};

inline void WINAPI FillFirst(BYTE* buffer, LONG bytes) {
  for (LONG at = 0; at + 1 < bytes; at += 2) {
    buffer[at] = 0x34;
    buffer[at + 1] = 0x12;  // 0x1234
  }
  firstCalls.fetch_add(1);
}

inline void WINAPI FillSecond(BYTE* buffer, LONG bytes) {
  std::memset(buffer, 0, static_cast<std::size_t>(bytes));
  secondCalls.fetch_add(1);
}

inline std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// What a test asks of a graph that ConfigAudioPlay built.
class Graph {
 public:
  explicit Graph(IMediaControl* control) : Control(control) {}

  ComReference<IBaseFilter> Filter(const char* name) const {
    ComReference<IFilterGraph> graph;
    ComReference<IBaseFilter> filter;
    if (SUCCEEDED(Control->QueryInterface(IID_IFilterGraph, graph.ReceiveVoid()))) {
      const std::u16string wide = Wide(name);
      graph->FindFilterByName(wide.c_str(), filter.Receive());
    }
    return filter;
  }

  std::vector<CLSID> FilterClasses() const {
    std::vector<CLSID> classes;
    ComReference<IFilterGraph> graph;
    ComReference<IEnumFilters> filters;
    if (FAILED(Control->QueryInterface(IID_IFilterGraph, graph.ReceiveVoid())) ||
        FAILED(graph->EnumFilters(filters.Receive()))) {
      return classes;
    }
    ComReference<IBaseFilter> filter;
    while (filters->Next(1, filter.Receive(), nullptr) == S_OK) {
      CLSID id = GUID_NULL;
      filter->GetClassID(&id);
      classes.push_back(id);
    }
    return classes;
  }

  static CLSID ClassOf(IBaseFilter* filter) {
    CLSID id = GUID_NULL;
    if (filter != nullptr) {
      filter->GetClassID(&id);
    }
    return id;
  }

  ComReference<IStandinAudioRenderer> Renderer() const {
    ComReference<IStandinAudioRenderer> renderer;
    ComReference<IBaseFilter> filter = Filter(VELLORA_PLAYBACK_RENDERER_NAME);
    if (filter) {
      filter->QueryInterface(IID_IStandinAudioRenderer, renderer.ReceiveVoid());
    }
    return renderer;
  }

  StandinRenderStatistics Statistics() const {
    StandinRenderStatistics statistics{};
    if (ComReference<IStandinAudioRenderer> renderer = Renderer()) {
      renderer->GetStatistics(&statistics);
    }
    return statistics;
  }

  HRESULT RunWithoutClock() const {
    ComReference<IMediaFilter> graph;
    HRESULT hr = Control->QueryInterface(IID_IMediaFilter, graph.ReceiveVoid());
    if (SUCCEEDED(hr)) {
      hr = graph->SetSyncSource(nullptr);
    }
    return SUCCEEDED(hr) ? Control->Run() : hr;
  }

  // Runs without a clock until the renderer has recorded `samples` samples
  // to the file `path`, stops, and reads the file back (not Valid when a
  // step failed).
  WavFile Record(const std::string& path, LONGLONG samples) const {
    ComReference<IFileSinkFilter> sink;
    ComReference<IBaseFilter> renderer = Filter(VELLORA_PLAYBACK_RENDERER_NAME);
    ComReference<IStandinAudioRenderer> recorder = Renderer();
    if (!renderer || !recorder || FAILED(renderer->QueryInterface(IID_IFileSinkFilter, sink.ReceiveVoid())) ||
        FAILED(sink->SetFileName(Wide(path).c_str(), nullptr)) ||
        FAILED(recorder->SetRecordingLength(samples * 1250)) || FAILED(RunWithoutClock())) {
      return WavFile{};
    }
    WaitUntil([&] { return Statistics().BytesRecorded >= samples * 2; });
    return Control->Stop() == S_OK ? WavFile::Read(path) : WavFile{};
  }

  bool WaitForSamples(LONGLONG samples, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    return WaitUntil([&] { return Statistics().SamplesRendered >= samples; }, limit);
  }

  ComReference<IMediaControl> Control;
};

class PlaybackGraphTest : public ComRegistryFixture {
 protected:
  void SetUp() override {
    ComRegistryFixture::SetUp();
    module_.emplace(VELLORA_MODULE_PATH);
    ASSERT_NE(module_->handle(), nullptr);
    configure_ = module_->Export<ConfigAudioPlayRoutine>("ConfigAudioPlay");
    ASSERT_NE(configure_, nullptr);
    ASSERT_EQ(module_->Export<HRESULT (*)()>("DllRegisterServer")(), S_OK);
    firstCalls = 0;
    secondCalls = 0;
  }

  void TearDown() override {
    StandinFailNthAllocation(0);
    for (const CLSID* id : {&CLSID_AudioRender, &CLSID_DSoundRender, &CLSID_NullRenderer, &CLSID_FilterGraph}) {
      StandinHideClass(*id, FALSE);
    }
    if (module_ && module_->handle() != nullptr) {
      EXPECT_TRUE(Unloadable()) << "something the module served is still alive";
    }
    module_.reset();
    ComRegistryFixture::TearDown();
  }

  // Whether DllCanUnloadNow answers S_OK, once a filter that a Stop left
  // inside a callback (Stop does not wait for one) has gone after it.
  bool Unloadable() const {
    return WaitUntil([&] { return module_->CanUnloadNow() == S_OK; });
  }

  HRESULT Configure(AudioFillCallback callback, IMediaControl** control, LONG bytes = 720) {
    return configure_(callback, control, nullptr, bytes);
  }

  // A graph built with `callback`, or a failed test.
  std::unique_ptr<Graph> Build(AudioFillCallback callback) {
    IMediaControl* control = nullptr;
    const HRESULT hr = Configure(callback, &control);
    EXPECT_EQ(hr, S_OK);
    if (FAILED(hr) || control == nullptr) {
      return nullptr;
    }
    return std::make_unique<Graph>(control);
  }

  std::string TemporaryWav(const char* name) const { return Folder() + "/" + name; }

  std::optional<LoadedModule> module_;
  ConfigAudioPlayRoutine configure_ = nullptr;
};

// The IVelloraSource of a playback graph's Vellora filter, or none.
inline ComReference<IVelloraSource> SourceOf(const Graph& graph) {
  ComReference<IVelloraSource> source;
  if (ComReference<IBaseFilter> filter = graph.Filter(VELLORA_PLAYBACK_SOURCE_NAME)) {
    filter->QueryInterface(IID_IVelloraSource, source.ReceiveVoid());
  }
  return source;
}

}  // namespace playback_test
