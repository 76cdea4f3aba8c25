// GraphTest: a graph manager made through CoCreateInstance on a thread in
// the multithreaded apartment, with its interfaces at hand, and three test
// filters that outlive it. TearDown releases the graph and checks that it
// went with its last reference and gave back every reference on the
// filters and their pins.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform.h"
#include "tests/platform/graph/test_filters.h"

class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph_)),
              S_OK);
    Query(IID_IMediaControl, &control_);
    Query(IID_IMediaFilter, &mediaFilter_);
    Query(IID_IMediaEventEx, &events_);
    Query(IID_IMediaEventSink, &eventSink_);
  }
  void TearDown() override {
    if (graph_ != nullptr) {
      ReleaseGraph();
    }
    for (TestFilter* filter : {&source_, &middle_, &sink_}) {
      EXPECT_EQ(filter->References(), 0u) << "references left on a filter";
      for (std::size_t at = 0; at < filter->PinCount(); ++at) {
        EXPECT_EQ(filter->Pin(at).References(), 0u) << "references left on a pin";
      }
    }
    CoUninitialize();
  }

  void ReleaseGraph() {
    control_->Release();
    mediaFilter_->Release();
    events_->Release();
    eventSink_->Release();
    EXPECT_EQ(graph_->Release(), 0u);
    graph_ = nullptr;
  }

  // source (one output) -> sink (one input), added in that order.
  void BuildChain() {
    source_.AddPin(PINDIR_OUTPUT);
    sink_.AddPin(PINDIR_INPUT);
    ASSERT_EQ(graph_->AddFilter(&source_, u"Source"), S_OK);
    ASSERT_EQ(graph_->AddFilter(&sink_, u"Sink"), S_OK);
    ASSERT_EQ(graph_->Connect(&source_.Pin(0), &sink_.Pin(0)), S_OK);
  }

  // The names of the graph's filters as EnumFilters lists them, as each
  // filter reports it (the runtime's renderers are among them).
  std::vector<std::u16string> FilterNames() {
    std::vector<std::u16string> names;
    IEnumFilters* list = nullptr;
    EXPECT_EQ(graph_->EnumFilters(&list), S_OK);
    if (list == nullptr) {
      return names;
    }
    IBaseFilter* filter = nullptr;
    while (list->Next(1, &filter, nullptr) == S_OK) {
      FILTER_INFO info{};
      EXPECT_EQ(filter->QueryFilterInfo(&info), S_OK);
      names.push_back(info.achName);
      if (info.pGraph != nullptr) {
        info.pGraph->Release();
      }
      filter->Release();
    }
    list->Release();
    return names;
  }

  template <typename T>
  void Query(REFIID iid, T** out) {
    ASSERT_EQ(graph_->QueryInterface(iid, reinterpret_cast<void**>(out)), S_OK);
  }

  CallLog log_;
  TestFilter source_{"Source", &log_};
  TestFilter middle_{"Middle", &log_};
  TestFilter sink_{"Sink", &log_};
  IGraphBuilder* graph_ = nullptr;
  IMediaControl* control_ = nullptr;
  IMediaFilter* mediaFilter_ = nullptr;
  IMediaEventEx* events_ = nullptr;
  IMediaEventSink* eventSink_ = nullptr;
};
