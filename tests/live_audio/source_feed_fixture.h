// The fixture of the tests that feed one Vellora filter through
// IVelloraSource (source_feed_test.cpp, source_feed_race_test.cpp): the
// filter in the fake graph with its IVelloraSource at hand, and the audio
// they push.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/live_audio/live_audio_fixture.h"

namespace live_audio_test {

// Bytes that differ from their neighbours, so that any shift or repeat shows.
inline std::vector<BYTE> Pattern(size_t bytes, BYTE first) {
  std::vector<BYTE> data(bytes);
  for (size_t at = 0; at < bytes; ++at) {
    data[at] = static_cast<BYTE>(first + at * 7);
  }
  return data;
}

// A filter's own callback that fills every buffer with 3s.
inline HRESULT WINAPI SteadyCallback(void*, BYTE* buffer, LONG bytes, REFERENCE_TIME) {
  std::fill(buffer, buffer + bytes, BYTE{3});
  return S_OK;
}

class SourceFeedTest : public LiveAudioTest {
 protected:
  void TearDown() override {
    if (source_ != nullptr) {
      source_->Release();
      source_ = nullptr;
    }
    LiveAudioTest::TearDown();
  }

  // Creates the filter, in the fake graph so that its events are seen.
  void CreateInGraph() {
    Create();
    ASSERT_EQ(Filter()->JoinFilterGraph(&graph, u"Vellora"), S_OK);
    ASSERT_EQ(Filter()->QueryInterface(IID_IVelloraSource, reinterpret_cast<void**>(&source_)), S_OK);
  }
  IVelloraSource* Source() { return source_; }

  HRESULT PushBytes(const std::vector<BYTE>& data, LONG* accepted = nullptr) {
    return source_->Push(data.data(), static_cast<LONG>(data.size()), accepted);
  }

  // Starts streaming one held sample at a time (see the fixture).
  void StartHeld() {
    sink.holdSamples = true;
    ASSERT_EQ(ConnectSink(), S_OK);
    ASSERT_EQ(Filter()->Run(0), S_OK);
    ASSERT_TRUE(WaitUntilBlockedAfter(sink, 1));
  }

  // One state change of a random run: 0 stops, 1 pauses, 2 runs.
  void ChangeState(unsigned choice) {
    switch (choice) {
      case 0:
        EXPECT_EQ(Filter()->Stop(), S_OK);
        break;
      case 1:
        EXPECT_TRUE(SUCCEEDED(Filter()->Pause()));
        break;
      default:
        EXPECT_TRUE(SUCCEEDED(Filter()->Run(0)));
        break;
    }
  }

  // One change of a random run of state changes and reconnections: 0 to 2
  // as ChangeState, 3 stops and disconnects, 4 reconnects a disconnected pin.
  void ChangeStateOrConnection(unsigned choice) {
    if (choice < 3) {
      ChangeState(choice);
    } else if (choice == 3) {
      EXPECT_EQ(Filter()->Stop(), S_OK);
      if (Pin()->Disconnect() == S_OK) {
        sink.Disconnect();
      }
    } else if (!AudioPin().IsConnected()) {
      EXPECT_EQ(Filter()->Stop(), S_OK);
      EXPECT_EQ(ConnectSink(), S_OK);
    }
  }

  VelloraStatistics Statistics() {
    VelloraStatistics statistics{};
    EXPECT_EQ(source_->GetStatistics(&statistics), S_OK);
    return statistics;
  }

 private:
  IVelloraSource* source_ = nullptr;
};

}  // namespace live_audio_test
