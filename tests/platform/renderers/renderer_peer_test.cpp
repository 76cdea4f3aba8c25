// The renderers against upstream peers that misbehave: samples of their own
// making that answer oddly (no buffer, lengths and times out of range),
// flushes and ends of stream at odd moments, and clocks that fail or jump.
// Whatever comes, the renderer answers, never hangs, and what it records
// stays exactly what it rendered.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "tests/platform/renderers/renderer_fixture.h"

namespace renderer_test {
namespace {

using namespace std::chrono_literals;

// A sample from no allocator at all, answering what the test sets.
class OddSample : public CountedFake<IMediaSample> {
 public:
  OddSample() : CountedFake(IID_IMediaSample) {}

  std::vector<BYTE> memory = Bytes(720, 5);
  bool nullBuffer = false;  // GetPointer succeeds with no buffer
  HRESULT getPointerResult = S_OK;
  LONG size = 720;
  LONG actualLength = 720;
  HRESULT getTimeResult = S_OK;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 450'000;

  HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override {
    *buffer = nullBuffer ? nullptr : memory.data();
    return getPointerResult;
  }
  LONG STDMETHODCALLTYPE GetSize() override { return size; }
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* from, REFERENCE_TIME* to) override {
    if (SUCCEEDED(getTimeResult)) {
      *from = start;
      *to = stop;
    }
    return getTimeResult;
  }
  HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsPreroll() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetPreroll(BOOL) override { return E_NOTIMPL; }
  LONG STDMETHODCALLTYPE GetActualDataLength() override { return actualLength; }
  HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) override {
    *type = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
};

class RendererPeerTest : public RendererTest {
 protected:
  // An audio renderer connected, recording to a file of the test's own and
  // running against the fake clock from `start`.
  void RunRecording(REFERENCE_TIME start = 0) {
    Create(CLSID_AudioRender);
    Connect();
    IFileSinkFilter* sink = nullptr;
    ASSERT_EQ(filter_->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink)), S_OK);
    ASSERT_EQ(sink->SetFileName(std::u16string(path_.begin(), path_.end()).c_str(), nullptr), S_OK);
    sink->Release();
    ASSERT_EQ(filter_->SetSyncSource(&clock_), S_OK);
    ASSERT_EQ(Run(start), S_OK);
  }

  TemporaryFolder folder_;
  const std::string path_ = folder_.File("peer.wav");
};

struct OddSampleCase {
  const char* name;
  void (*spoil)(OddSample& sample);
  HRESULT result;
  std::size_t recorded;  // bytes of the sample's memory that reach the file

  friend std::ostream& operator<<(std::ostream& out, const OddSampleCase& given) { return out << given.name; }
};

class OddSampleTest : public RendererPeerTest, public ::testing::WithParamInterface<OddSampleCase> {};

// Each odd sample gets its answer, and a good sample after it is recorded
// whole, right after what the odd one gave.
TEST_P(OddSampleTest, IsAnsweredAndLeavesTheRecordingWhole) {
  RunRecording();
  clock_.now = 10'000'000;  // every time below but the far future has passed
  OddSample odd;
  GetParam().spoil(odd);
  EXPECT_EQ(source_.Input()->Receive(&odd), GetParam().result);
  const std::vector<BYTE> good = Bytes(720, 77);
  EXPECT_EQ(source_.Push(good, Times{450'000, 900'000}), S_OK);
  EXPECT_EQ(filter_->Stop(), S_OK);
  EXPECT_EQ(odd.References(), 0u) << "the sample is not kept";

  std::vector<BYTE> expected(odd.memory.begin(), odd.memory.begin() + GetParam().recorded);
  expected.insert(expected.end(), good.begin(), good.end());
  const WavFile wav = ReadWav(path_);
  ASSERT_EQ(wav.problem, "");
  EXPECT_EQ(wav.data, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, OddSampleTest,
    ::testing::Values(
        OddSampleCase{"Sound", [](OddSample&) {}, S_OK, 720},
        OddSampleCase{"NoBuffer", [](OddSample& s) { s.nullBuffer = true; }, E_POINTER, 0},
        OddSampleCase{"GetPointerFails", [](OddSample& s) { s.getPointerResult = E_FAIL; }, E_FAIL, 0},
        OddSampleCase{"NegativeLength", [](OddSample& s) { s.actualLength = -5; }, S_OK, 0},
        OddSampleCase{"LengthBeyondTheBuffer", [](OddSample& s) { s.actualLength = INT_MAX; }, S_OK, 720},
        OddSampleCase{"NegativeSize", [](OddSample& s) { s.size = -1; }, S_OK, 0},
        OddSampleCase{"NoTimes", [](OddSample& s) { s.getTimeResult = VFW_E_SAMPLE_TIME_NOT_SET; }, S_OK, 720},
        OddSampleCase{"EndBeforeStart", [](OddSample& s) { s.start = 450'000, s.stop = 0; }, S_OK, 720},
        OddSampleCase{"FarInThePast", [](OddSample& s) { s.start = LLONG_MIN, s.stop = LLONG_MAX; }, S_OK, 720}),
    [](const auto& info) { return std::string(info.param.name); });

// Times at the ends of the range, against a run start and a clock away from
// zero: the due time is never computed past what 64 bits hold. A sample due
// in the far future waits until Stop lets it go.
TEST_F(RendererPeerTest, ASampleDueBeyondTheRangeWaitsUntilStop) {
  RunRecording(5'000'000);
  clock_.now = LLONG_MIN;
  OddSample far;
  far.start = LLONG_MAX;
  far.stop = LLONG_MAX;
  std::atomic<HRESULT> result{E_UNEXPECTED};
  std::atomic<bool> done{false};
  TestThread receive([&] {
    result = source_.Input()->Receive(&far);
    done = true;
  });
  std::this_thread::sleep_for(30ms);
  clock_.now = LLONG_MAX - 1;
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(done.load()) << "waits for a time no clock reaches";
  EXPECT_EQ(filter_->Stop(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  EXPECT_EQ(result.load(), VFW_E_WRONG_STATE);

  // At the top of the range the sample is due now.
  clock_.now = LLONG_MAX;
  ASSERT_EQ(Run(LLONG_MAX), S_OK);
  EXPECT_EQ(source_.Input()->Receive(&far), S_OK);
  EXPECT_EQ(Statistics().LateSamples, 0);
}

// A sample an hour ahead: a clock that jumps back by hours keeps it waiting,
// one that jumps ahead by hours lets it go at once, late; a clock that fails
// lets the next one go at once.
TEST_F(RendererPeerTest, FollowsAClockThatJumpsOrFails) {
  RunRecording();
  clock_.now = 1'000'000;
  AsyncPush waiting(source_, Bytes(720, 1), Times{36'000'000'000, 36'000'450'000});
  std::this_thread::sleep_for(50ms);
  clock_.now = -10 * 36'000'000'000LL;
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(waiting.Done());
  clock_.now = 10 * 36'000'000'000LL;
  ASSERT_TRUE(waiting.Finishes(2s));
  EXPECT_EQ(waiting.Result(), S_OK);
  EXPECT_EQ(Statistics().LateSamples, 1);

  clock_.getTimeResult = E_FAIL;
  EXPECT_EQ(source_.Push(Bytes(720, 2), Times{72'000'000'000, 72'000'450'000}), S_OK);
  EXPECT_EQ(Statistics().SamplesRendered, 2);
}

// A flush that upstream began and never ended is over once the renderer
// stops: the next run renders again. An end of stream or a flush that comes
// while stopped changes nothing.
TEST_F(RendererPeerTest, AStopEndsAFlushLeftOpen) {
  RunRecording();
  clock_.now = 10'000'000;
  ASSERT_EQ(pin_->BeginFlush(), S_OK);
  EXPECT_EQ(source_.Push(Bytes(720, 1), Times{0, 450'000}), S_FALSE);
  ASSERT_EQ(filter_->Stop(), S_OK);
  EXPECT_EQ(pin_->EndOfStream(), VFW_E_WRONG_STATE);
  ASSERT_EQ(Run(0), S_OK);
  EXPECT_EQ(source_.Push(Bytes(720, 2), Times{0, 450'000}), S_OK);
  EXPECT_EQ(pin_->EndFlush(), S_OK) << "a late end of the flush is harmless";
  EXPECT_EQ(source_.Push(Bytes(720, 3), Times{450'000, 900'000}), S_OK);
  EXPECT_EQ(Statistics().SamplesRendered, 2);
}

// Stream calls at odd moments: a segment at any time, an end of the flush
// that none began, flushes begun twice, the end of the stream twice, and a
// sample after the pin was disconnected. What was rendered is recorded, and
// nothing else.
TEST_F(RendererPeerTest, StreamCallsAtOddMomentsAreAnswered) {
  RunRecording();
  clock_.now = 10'000'000;
  IMemInputPin* input = source_.Input();
  input->AddRef();
  EXPECT_EQ(pin_->NewSegment(LLONG_MAX, LLONG_MIN, -1.0), S_OK);
  EXPECT_EQ(pin_->EndFlush(), S_OK);
  const std::vector<BYTE> first = Bytes(720, 1);
  EXPECT_EQ(source_.Push(first, Times{0, 450'000}), S_OK);
  EXPECT_EQ(pin_->BeginFlush(), S_OK);
  EXPECT_EQ(pin_->BeginFlush(), S_OK);
  EXPECT_EQ(pin_->EndFlush(), S_OK);
  const std::vector<BYTE> second = Bytes(720, 2);
  EXPECT_EQ(source_.Push(second, Times{450'000, 900'000}), S_OK) << "one end ends the flush";
  EXPECT_EQ(pin_->EndOfStream(), S_OK);
  EXPECT_EQ(pin_->EndOfStream(), S_OK);
  EXPECT_EQ(source_.Push(Bytes(720, 3), Times{900'000, 1'350'000}), S_FALSE);
  ASSERT_EQ(filter_->Stop(), S_OK);
  EXPECT_EQ(pin_->NewSegment(0, 0, 1.0), S_OK);
  source_.Drop();
  EXPECT_EQ(pin_->Disconnect(), S_OK);
  OddSample late;
  EXPECT_EQ(input->Receive(&late), VFW_E_NOT_CONNECTED);
  input->Release();

  std::vector<BYTE> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  const WavFile wav = ReadWav(path_);
  ASSERT_EQ(wav.problem, "");
  EXPECT_EQ(wav.data, expected);
  EXPECT_EQ(late.References(), 0u);
}

}  // namespace
}  // namespace renderer_test
