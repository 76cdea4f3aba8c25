// The graph manager under a filter's streaming thread: while the
// application runs, pauses and stops the graph from two threads, a source's
// worker asks the graph for its filters and sends it events, as streaming
// threads do. Run it under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>

#include "platform.h"
#include "tests/platform/graph/graph_fixture.h"
#include "tests/support/test_thread.h"

namespace {

constexpr LONG kWorkerEvent = 0x8002;

// A source whose worker runs from Pause (out of the stopped state) to Stop,
// which waits for it, as a push source's does.
class BusySource : public TestFilter {
 public:
  using TestFilter::TestFilter;
  ~BusySource() override { EndWorker(); }

  std::atomic<long> rounds{0};

  HRESULT STDMETHODCALLTYPE Pause() override {
    if (!worker_) {
      ending_ = false;
      worker_ = std::make_unique<std::thread>([this] { Work(); });
    }
    return TestFilter::Pause();
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    EndWorker();
    return TestFilter::Stop();
  }
  // Keeps the graph's event sink uncounted, as filters do: a counted one
  // would let the application's last Release leave the graph to the worker.
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* joined, LPCWSTR name) override {
    sink_ = nullptr;
    if (joined != nullptr && SUCCEEDED(joined->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink_)))) {
      sink_->Release();
    }
    return TestFilter::JoinFilterGraph(joined, name);
  }

 private:
  void EndWorker() {
    if (worker_) {
      ending_ = true;
      worker_->join();
      worker_.reset();
    }
  }

  // `graph` and `sink_` were set before the worker started and are cleared
  // only after it has ended.
  void Work() {
    while (!ending_) {
      IEnumFilters* list = nullptr;
      ASSERT_EQ(graph->EnumFilters(&list), S_OK);
      IBaseFilter* filter = nullptr;
      while (list->Next(1, &filter, nullptr) == S_OK) {
        filter->Release();
      }
      list->Release();
      ASSERT_EQ(graph->FindFilterByName(u"Sink", &filter), S_OK);
      filter->Release();
      EXPECT_EQ(sink_->Notify(kWorkerEvent, rounds.load(), 0), S_OK);
      ++rounds;
    }
  }

  IMediaEventSink* sink_ = nullptr;
  std::unique_ptr<std::thread> worker_;
  std::atomic<bool> ending_{false};
};

TEST_F(GraphTest, StateChangesRaceAStreamingThreadThatQueriesAndNotifies) {
  BusySource busy{"Busy", &log_};
  busy.AddPin(PINDIR_OUTPUT);
  sink_.AddPin(PINDIR_INPUT);
  ASSERT_EQ(graph_->AddFilter(&busy, u"Busy"), S_OK);
  ASSERT_EQ(graph_->AddFilter(&sink_, u"Sink"), S_OK);
  ASSERT_EQ(graph_->Connect(&busy.Pin(0), &sink_.Pin(0)), S_OK);

  auto drive = [this](unsigned seed) {
    std::mt19937 random(seed);
    for (int at = 0; at < 200; ++at) {
      switch (random() % 3) {
        case 0:
          EXPECT_EQ(control_->Run(), S_OK);
          break;
        case 1:
          EXPECT_EQ(control_->Pause(), S_OK);
          break;
        default:
          EXPECT_EQ(control_->Stop(), S_OK);
          break;
      }
      OAFilterState state = 0;
      EXPECT_EQ(control_->GetState(0, &state), S_OK);
    }
  };
  std::atomic<bool> reading{true};
  TestThread reader([&] {
    LONG code = 0;
    LONG_PTR param1 = 0;
    LONG_PTR param2 = 0;
    while (reading) {
      events_->GetEvent(&code, &param1, &param2, 1);
    }
  });
  {
    TestThread first([&] { drive(1); });
    TestThread second([&] { drive(2); });
  }
  ASSERT_EQ(control_->Run(), S_OK);
  const long before = busy.rounds.load();
  while (busy.rounds.load() < before + 10) {
    Sleep(1);
  }
  reading = false;
  reader.Join();
  ReleaseGraph();  // stops the worker before the filters go
  EXPECT_EQ(busy.References(), 0u);
  EXPECT_EQ(busy.Pin(0).References(), 0u);
}

}  // namespace
