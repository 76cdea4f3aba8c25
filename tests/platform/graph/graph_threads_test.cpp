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

// A source whose worker lists the graph's filters, looks one up and sends an
// event, round after round.
class BusySource : public WorkerSource {
 public:
  using WorkerSource::WorkerSource;
  ~BusySource() override { EndWorker(); }

  std::atomic<long> rounds{0};

 private:
  void Round() override {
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
