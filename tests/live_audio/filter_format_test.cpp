// A Vellora filter's own format (IVelloraSource::SetFormat, GetFormat): what
// it takes and when, the type the pin then offers and accepts, the buffers
// (whole frames, 45 ms by default, exact times, silence), the queue counting
// whole frames, the process-wide callback left alone, and SetFormat racing
// streaming and reconnection.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <random>
#include <thread>
#include <vector>

#include "live_audio/audio_format.h"
#include "media/type_record.h"
#include "tests/live_audio/source_feed_fixture.h"

namespace live_audio_test {
namespace {

WAVEFORMATEX Wave(WORD tag, WORD channels, DWORD rate) {
  WAVEFORMATEX wave{};
  wave.wFormatTag = tag;
  wave.nChannels = channels;
  wave.nSamplesPerSec = rate;
  wave.wBitsPerSample = tag == WAVE_FORMAT_PCM ? 16 : 32;
  wave.nBlockAlign = static_cast<WORD>(channels * wave.wBitsPerSample / 8);
  wave.nAvgBytesPerSec = rate * wave.nBlockAlign;
  return wave;
}

const WAVEFORMATEX kDefault = Wave(WAVE_FORMAT_PCM, 1, 8000);
const WAVEFORMATEX kPcm48kStereo = Wave(WAVE_FORMAT_PCM, 2, 48000);
const WAVEFORMATEX kFloat44kStereo = Wave(WAVE_FORMAT_IEEE_FLOAT, 2, 44100);
const WAVEFORMATEX kPcm16kMono = Wave(WAVE_FORMAT_PCM, 1, 16000);

bool OneOf(HRESULT hr, std::initializer_list<HRESULT> answers) {
  return std::find(answers.begin(), answers.end(), hr) != answers.end();
}

bool SameWave(const WAVEFORMATEX& a, const WAVEFORMATEX& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

using FilterFormatTest = SourceFeedTest;

WAVEFORMATEX Current(IVelloraSource* source) {
  WAVEFORMATEX wave{};
  std::memset(&wave, 0xAB, sizeof(wave));
  EXPECT_EQ(source->GetFormat(&wave), S_OK);
  return wave;
}

// The old interface id reaches the same object, whose first nine methods are
// the old interface's.
TEST_F(FilterFormatTest, TheOneZeroInterfaceIdAnswersTheSameObject) {
  CreateInGraph();
  IVelloraSource* old = nullptr;
  ASSERT_EQ(Filter()->QueryInterface(IID_IVelloraSource_1_0, reinterpret_cast<void**>(&old)), S_OK);
  EXPECT_EQ(old, Source());
  old->Release();
}

// What SetFormat takes and refuses, each refusal changing nothing.
TEST_F(FilterFormatTest, SetFormatTakesAValidFormatOnlyWhileUnconnected) {
  CreateInGraph();
  EXPECT_TRUE(SameWave(Current(Source()), kDefault)) << "8000 Hz mono 16-bit until set";
  EXPECT_EQ(Source()->GetFormat(nullptr), E_POINTER);
  EXPECT_EQ(Source()->SetFormat(nullptr), E_POINTER);

  WAVEFORMATEX eightBit = Wave(WAVE_FORMAT_PCM, 1, 8000);
  eightBit.wBitsPerSample = 8;
  eightBit.nBlockAlign = 1;
  eightBit.nAvgBytesPerSec = 8000;
  WAVEFORMATEX inconsistent = kPcm48kStereo;
  inconsistent.nAvgBytesPerSec = 48000;
  for (const WAVEFORMATEX& refused : {eightBit, inconsistent, Wave(WAVE_FORMAT_PCM, 3, 48000),
                                      Wave(WAVE_FORMAT_IEEE_FLOAT, 1, 200000)}) {
    EXPECT_EQ(Source()->SetFormat(&refused), E_INVALIDARG);
  }
  EXPECT_TRUE(SameWave(Current(Source()), kDefault));

  WAVEFORMATEX withExtra = kFloat44kStereo;
  withExtra.cbSize = 22;
  EXPECT_EQ(Source()->SetFormat(&withExtra), S_OK);
  EXPECT_TRUE(SameWave(Current(Source()), kFloat44kStereo)) << "cbSize 0";

  // An explicit buffer size must be whole frames of the format, either way
  // round.
  EXPECT_EQ(Source()->SetBufferBytes(12), E_INVALIDARG) << "1.5 frames of 8 bytes";
  ASSERT_EQ(Source()->SetBufferBytes(16), S_OK);
  ASSERT_EQ(Source()->SetFormat(&kDefault), S_OK);
  ASSERT_EQ(Source()->SetBufferBytes(6), S_OK);
  EXPECT_EQ(Source()->SetFormat(&kPcm48kStereo), E_INVALIDARG) << "6 bytes split a 4-byte frame";
  EXPECT_TRUE(SameWave(Current(Source()), kDefault));

  ASSERT_EQ(Source()->SetBufferBytes(8), S_OK);
  ASSERT_EQ(Source()->SetFormat(&kPcm48kStereo), S_OK);
  ASSERT_EQ(ConnectSink(), S_OK);
  EXPECT_EQ(Source()->SetFormat(&kPcm16kMono), VFW_E_ALREADY_CONNECTED);
  EXPECT_TRUE(SameWave(Current(Source()), kPcm48kStereo));
}

struct StreamCase {
  const char* name;
  WAVEFORMATEX wave;
  LONG defaultBytes;
};

class FilterFormatStreamTest : public SourceFeedTest, public ::testing::WithParamInterface<StreamCase> {};

// The pin offers exactly the format and refuses others; its buffers hold
// 45 ms of whole frames of silence (zero in either sample form), stamped
// from the frames before and after them, rounded down and back to back.
TEST_P(FilterFormatStreamTest, ThePinStreamsExactlyTheFormat) {
  const StreamCase& given = GetParam();
  CreateInGraph();
  ASSERT_EQ(Source()->SetFormat(&given.wave), S_OK);

  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(Pin()->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* record = nullptr;
  ASSERT_EQ(types->Next(1, &record, nullptr), S_OK);
  types->Release();
  const GUID subtype = given.wave.wFormatTag == WAVE_FORMAT_PCM ? MEDIASUBTYPE_PCM : MEDIASUBTYPE_IEEE_FLOAT;
  EXPECT_TRUE(IsEqualGUID(record->subtype, subtype));
  ASSERT_EQ(record->cbFormat, sizeof(WAVEFORMATEX));
  EXPECT_TRUE(SameWave(*reinterpret_cast<WAVEFORMATEX*>(record->pbFormat), given.wave));
  EXPECT_EQ(Pin()->QueryAccept(record), S_OK);
  // Each field on its own, and the other subtype, are refused.
  const WAVEFORMATEX wanted = given.wave;
  auto* offered = reinterpret_cast<WAVEFORMATEX*>(record->pbFormat);
  for (const WAVEFORMATEX& other : {kDefault, Wave(given.wave.wFormatTag, given.wave.nChannels, 22050),
                                    Wave(given.wave.wFormatTag, 3 - given.wave.nChannels, given.wave.nSamplesPerSec)}) {
    *offered = other;
    EXPECT_EQ(Pin()->QueryAccept(record), S_FALSE) << other.nSamplesPerSec << " Hz, " << other.nChannels;
  }
  *offered = wanted;
  record->subtype = given.wave.wFormatTag == WAVE_FORMAT_PCM ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
  EXPECT_EQ(Pin()->QueryAccept(record), S_FALSE);
  DeleteTypeRecord(record);

  StartHeld();
  Step(3);
  ASSERT_EQ(Filter()->Stop(), S_OK);
  const std::vector<ReceivedSample> samples = sink.Samples();
  ASSERT_GE(samples.size(), 4u);
  const LONG frame = given.wave.nBlockAlign;
  const unsigned __int128 rate = given.wave.nSamplesPerSec;
  for (size_t at = 0; at < samples.size(); ++at) {
    SCOPED_TRACE(at);
    const ReceivedSample& sample = samples[at];
    EXPECT_EQ(sample.length, given.defaultBytes);
    const unsigned __int128 framesBefore = at * static_cast<unsigned __int128>(given.defaultBytes / frame);
    EXPECT_EQ(sample.start, static_cast<REFERENCE_TIME>(framesBefore * 10000000 / rate));
    EXPECT_EQ(sample.end,
              static_cast<REFERENCE_TIME>((framesBefore + given.defaultBytes / frame) * 10000000 / rate));
    if (at > 0) {
      EXPECT_EQ(sample.start, samples[at - 1].end);
    }
    EXPECT_EQ(std::count(sample.bytes.begin(), sample.bytes.end(), 0), given.defaultBytes) << "silence";
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, FilterFormatStreamTest,
                         ::testing::Values(StreamCase{"Pcm48kStereo", kPcm48kStereo, 2160 * 4},
                                           StreamCase{"Float44kStereo", kFloat44kStereo, 1984 * 8},
                                           StreamCase{"Pcm16kMono", kPcm16kMono, 720 * 2},
                                           StreamCase{"Float11kMono", Wave(WAVE_FORMAT_IEEE_FLOAT, 1, 11025), 496 * 4}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

std::atomic<long> processWideCalls{0};
void WINAPI CountedFill(BYTE* buffer, LONG bytes) {
  std::memset(buffer, 0x55, static_cast<size_t>(bytes));
  ++processWideCalls;
}

// The process-wide callback makes 8000 Hz mono audio: a filter whose format
// was set, even to that very format, streams silence instead; and a filter
// with nothing set still follows it, in buffers of its size.
TEST_F(FilterFormatTest, AFilterWithItsOwnFormatNeverCallsTheProcessWideCallback) {
  UseSettings(CountedFill, 1000);
  CreateInGraph();
  ASSERT_EQ(Source()->SetFormat(&kDefault), S_OK);
  processWideCalls = 0;
  StartHeld();
  Step(2);
  ASSERT_EQ(Filter()->Stop(), S_OK);
  EXPECT_EQ(processWideCalls.load(), 0);
  EXPECT_EQ(Statistics().CallbackCalls, 0);
  const std::vector<ReceivedSample> samples = sink.Samples();
  ASSERT_FALSE(samples.empty());
  EXPECT_EQ(samples[0].length, 720) << "45 ms of the format, not the process-wide size";
  EXPECT_EQ(std::count(samples[0].bytes.begin(), samples[0].bytes.end(), 0), 720);
}

// Push, the queue's capacity and the last buffer after EndStream count whole
// frames; changing the format drops the queued audio (S_FALSE, counted).
TEST_F(FilterFormatTest, TheQueueCountsWholeFramesAndAFormatChangeDropsIt) {
  CreateInGraph();
  ASSERT_EQ(Source()->SetFormat(&kPcm48kStereo), S_OK);
  EXPECT_EQ(Source()->SetQueue(6), E_INVALIDARG) << "1.5 frames";
  ASSERT_EQ(Source()->SetQueue(16), S_OK);
  const std::vector<BYTE> audio = Pattern(16, 9);
  LONG accepted = -1;
  EXPECT_EQ(Source()->Push(audio.data(), 7, &accepted), S_FALSE);
  EXPECT_EQ(accepted, 4) << "one whole frame of 4 bytes";

  EXPECT_EQ(Source()->SetFormat(&kPcm48kStereo), S_OK) << "the same format keeps the audio";
  EXPECT_EQ(Source()->SetFormat(&kFloat44kStereo), S_FALSE) << "audio of the old format dropped";
  EXPECT_EQ(Source()->SetFormat(&kFloat44kStereo), S_OK) << "nothing left to drop";
  ASSERT_EQ(Source()->SetQueue(24), S_OK);
  EXPECT_EQ(Source()->SetFormat(&kPcm16kMono), S_OK);
  ASSERT_EQ(Source()->SetQueue(16), S_OK);
  const WAVEFORMATEX float8kStereo = Wave(WAVE_FORMAT_IEEE_FLOAT, 2, 8000);
  EXPECT_EQ(Source()->SetFormat(&float8kStereo), S_OK);
  ASSERT_EQ(Source()->SetQueue(24), S_OK);
  EXPECT_EQ(Source()->SetFormat(&kDefault), S_OK);
  ASSERT_EQ(Source()->SetQueue(6), S_OK);
  EXPECT_EQ(Source()->SetFormat(&kPcm48kStereo), E_INVALIDARG) << "a 6-byte queue cannot hold whole frames";
  EXPECT_TRUE(SameWave(Current(Source()), kDefault));

  ASSERT_EQ(Source()->SetQueue(64), S_OK);
  ASSERT_EQ(Source()->SetFormat(&kFloat44kStereo), S_OK);
  EXPECT_EQ(Source()->Push(audio.data(), 12, &accepted), S_FALSE);
  EXPECT_EQ(accepted, 8);
  ASSERT_EQ(Source()->EndStream(), S_OK);
  ASSERT_EQ(ConnectSink(), S_OK);
  ASSERT_EQ(Filter()->Pause(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return sink.EndOfStreams() == 1; }));
  ASSERT_EQ(Filter()->Stop(), S_OK);
  const std::vector<ReceivedSample> samples = sink.Samples();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].bytes, std::vector<BYTE>(audio.begin(), audio.begin() + 8));
  EXPECT_EQ(samples[0].end, FramesToTime(1, 44100)) << "one frame: 226 units, rounded down";
}

class FilterFormatAllocationTest : public SourceFeedTest, public ::testing::WithParamInterface<StreamCase> {};

// No format streams with an allocation per buffer, queued audio and
// underruns included.
TEST_P(FilterFormatAllocationTest, StreamingAllocatesNothingPerBuffer) {
  const WAVEFORMATEX wave = GetParam().wave;
  CreateInGraph();
  ASSERT_EQ(Source()->SetFormat(&wave), S_OK);
  ASSERT_EQ(Source()->SetQueue(wave.nBlockAlign * 48000), S_OK);
  ASSERT_EQ(PushBytes(std::vector<BYTE>(wave.nBlockAlign * 20000, 1)), S_OK);
  StartHeld();
  Step(2);
  const LONG before = StandinAllocationCount();
  Step(20);
  EXPECT_EQ(StandinAllocationCount(), before);
}

INSTANTIATE_TEST_SUITE_P(Formats, FilterFormatAllocationTest,
                         ::testing::Values(StreamCase{"Pcm48kStereo", kPcm48kStereo, 0},
                                           StreamCase{"Float44kStereo", kFloat44kStereo, 0}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// SetFormat, GetFormat and the buffer size from several threads while the
// pin streams, changes state, disconnects and connects again: each answer is
// one of the documented ones, each connection streams whole frames of the
// format it was made with, and nothing aborts.
TEST_F(FilterFormatTest, FormatCallsRacingStreamingAndReconnectionStayConsistent) {
  CreateInGraph();
  sink.keepRecords = false;
  std::atomic<long> splitFrames{0};
  sink.onReceive = [&](IMediaSample* sample) {
    WAVEFORMATEX wave{};
    AudioPin().GetFormat(&wave);  // cannot change while connected
    splitFrames += sample->GetActualDataLength() % wave.nBlockAlign != 0;
  };
  ASSERT_EQ(Source()->SetQueue(960), S_OK);
  ASSERT_EQ(ConnectSink(), S_OK);

  const WAVEFORMATEX formats[] = {kDefault, kPcm48kStereo, kFloat44kStereo, kPcm16kMono};
  std::atomic<bool> going{true};
  std::vector<std::thread> callers;
  for (int caller = 0; caller < 3; ++caller) {
    callers.emplace_back([&, caller] {
      std::minstd_rand random(static_cast<unsigned>(caller + 21));
      const std::vector<BYTE> data(4000, 0);
      while (going.load()) {
        HRESULT hr = S_OK;
        switch (random() % 4) {
          case 0:
            hr = Source()->SetFormat(&formats[random() % 4]);
            EXPECT_TRUE(OneOf(hr, {S_OK, S_FALSE, VFW_E_ALREADY_CONNECTED})) << std::hex << hr;
            break;
          case 1: {
            const WAVEFORMATEX wave = Current(Source());
            EXPECT_EQ(wave.nAvgBytesPerSec, wave.nSamplesPerSec * wave.nBlockAlign) << "read whole";
            break;
          }
          case 2:
            hr = Source()->SetBufferBytes(static_cast<LONG>(8 * (1 + random() % 400)));
            EXPECT_TRUE(OneOf(hr, {S_OK, VFW_E_ALREADY_CONNECTED})) << std::hex << hr;
            break;
          default:
            hr = Source()->Push(data.data(), static_cast<LONG>(random() % 4000), nullptr);
            EXPECT_TRUE(OneOf(hr, {S_OK, S_FALSE})) << std::hex << hr;
            break;
        }
      }
    });
  }
  std::minstd_rand random(3);
  for (int change = 0; change < 300; ++change) {
    ChangeStateOrConnection(random() % 5);
    Sleep(random() % 3);
  }
  going = false;
  for (std::thread& caller : callers) {
    caller.join();
  }
  ASSERT_EQ(Filter()->Stop(), S_OK);
  EXPECT_GT(sink.Count(), 0);
  EXPECT_EQ(splitFrames.load(), 0);
  for (const FakeEventSink::Event& event : events.events) {
    EXPECT_NE(event.code, EC_ERRORABORT) << std::hex << event.param1;
  }
}

}  // namespace
}  // namespace live_audio_test
