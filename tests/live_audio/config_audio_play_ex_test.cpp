// ConfigAudioPlayEx of the shipped module on the stand-in: the playback graph
// of ConfigAudioPlay around a filter of its own format, callback and buffer
// size, recorded by the renderer and read back; the process-wide settings
// left alone; and the arguments it refuses with nothing built.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstring>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "include/vellora.h"
#include "module/com_reference.h"
#include "platform.h"
#include "tests/live_audio/playback_fixture.h"
#include "tests/support/wait_until.h"
#include "tests/support/wav_file.h"

namespace playback_test {
namespace {

using ConfigAudioPlayExRoutine = HRESULT(WINAPI*)(const WAVEFORMATEX*, VelloraSourceCallback, void*, LONG,
                                                  IMediaControl**, IVelloraSource**);

WAVEFORMATEX Pcm(WORD channels, DWORD rate) {
  WAVEFORMATEX wave{};
  wave.wFormatTag = WAVE_FORMAT_PCM;
  wave.nChannels = channels;
  wave.nSamplesPerSec = rate;
  wave.wBitsPerSample = 16;
  wave.nBlockAlign = static_cast<WORD>(channels * 2);
  wave.nAvgBytesPerSec = rate * wave.nBlockAlign;
  return wave;
}

// Each channel's own value in every frame: the left 0x1111, the right 0x2222.
struct ChannelValues {
  WORD channels;
  std::atomic<long> calls{0};
};

HRESULT WINAPI FillChannels(void* context, BYTE* buffer, LONG bytes, REFERENCE_TIME) {
  auto* values = static_cast<ChannelValues*>(context);
  auto* samples = reinterpret_cast<int16_t*>(buffer);
  for (LONG at = 0; at < bytes / 2; ++at) {
    samples[at] = at % values->channels == 0 ? 0x1111 : 0x2222;
  }
  ++values->calls;
  return S_OK;
}

class ConfigAudioPlayExTest : public PlaybackGraphTest {
 protected:
  void SetUp() override {
    PlaybackGraphTest::SetUp();
    configureEx_ = module_->Export<ConfigAudioPlayExRoutine>("ConfigAudioPlayEx");
    ASSERT_NE(configureEx_, nullptr);
  }

  // Runs without a clock until the renderer has recorded `frames` frames of
  // `wave` to `path`, stops, and reads the file back.
  WavFile Record(const Graph& graph, const WAVEFORMATEX& wave, LONGLONG frames) {
    ComReference<IFileSinkFilter> sink;
    ComReference<IStandinAudioRenderer> recorder = graph.Renderer();
    const std::string path = TemporaryWav("ex.wav");
    if (!recorder ||
        FAILED(graph.Filter(VELLORA_PLAYBACK_RENDERER_NAME)->QueryInterface(IID_IFileSinkFilter, sink.ReceiveVoid())) ||
        FAILED(sink->SetFileName(Wide(path).c_str(), nullptr)) ||
        FAILED(recorder->SetRecordingLength(frames * 10000000 / wave.nSamplesPerSec)) ||
        FAILED(graph.RunWithoutClock())) {
      return WavFile{};
    }
    WaitUntil([&] { return graph.Statistics().BytesRecorded >= frames * wave.nBlockAlign; });
    return graph.Control->Stop() == S_OK ? WavFile::Read(path) : WavFile{};
  }

  ConfigAudioPlayExRoutine configureEx_ = nullptr;
};

struct FormatCase {
  const char* name;
  WAVEFORMATEX wave;
  LONG bufferBytes;  // 0: the default
  LONG bufferExpected;
};

class ConfigAudioPlayExFormatTest : public ConfigAudioPlayExTest, public ::testing::WithParamInterface<FormatCase> {};

// The graph plays the filter's own callback at the format asked for, in
// buffers of the size asked for (45 ms of the format by default), and hands
// back the filter's IVelloraSource.
TEST_P(ConfigAudioPlayExFormatTest, PlaysTheOwnCallbackAtTheFormat) {
  const FormatCase& given = GetParam();
  ChannelValues values{given.wave.nChannels};
  IMediaControl* control = nullptr;
  IVelloraSource* source = nullptr;
  ASSERT_EQ(configureEx_(&given.wave, FillChannels, &values, given.bufferBytes, &control, &source), S_OK);
  Graph graph(control);
  ComReference<IVelloraSource> feed(source);
  ASSERT_TRUE(feed);
  EXPECT_EQ(SourceOf(graph).Get(), feed.Get()) << "the graph's own filter";
  EXPECT_EQ(graph.FilterClasses().size(), 2u);

  const LONGLONG frames = given.wave.nSamplesPerSec;  // one second
  const WavFile file = Record(graph, given.wave, frames);
  ASSERT_TRUE(file.Valid);
  EXPECT_EQ(file.FormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(file.Channels, given.wave.nChannels);
  EXPECT_EQ(file.SamplesPerSecond, given.wave.nSamplesPerSec);
  EXPECT_EQ(file.BitsPerSample, 16);
  ASSERT_EQ(file.Samples.size(), static_cast<size_t>(frames * given.wave.nChannels));
  long wrong = 0;
  for (size_t at = 0; at < file.Samples.size(); ++at) {
    wrong += file.Samples[at] != (at % given.wave.nChannels == 0 ? 0x1111 : 0x2222);
  }
  EXPECT_EQ(wrong, 0);
  const StandinRenderStatistics statistics = graph.Statistics();
  EXPECT_EQ(statistics.BytesRendered, statistics.SamplesRendered * given.bufferExpected);
  EXPECT_EQ(statistics.Discontinuities, 0);
  EXPECT_EQ(firstCalls.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, ConfigAudioPlayExFormatTest,
                         ::testing::Values(FormatCase{"Pcm48kStereoDefaultBuffer", Pcm(2, 48000), 0, 2160 * 4},
                                           FormatCase{"Pcm16kMonoOwnBuffer", Pcm(1, 16000), 640, 640}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// Without a format and a callback: 8000 Hz mono 16-bit silence in 720-byte
// buffers, never the process-wide callback that ConfigAudioPlay set, whose
// own graph still plays it.
TEST_F(ConfigAudioPlayExTest, WithNothingGivenStreamsSilenceNotTheProcessWideCallback) {
  std::unique_ptr<Graph> processWide = Build(FillFirst);
  ASSERT_TRUE(processWide);
  IMediaControl* control = nullptr;
  ASSERT_EQ(configureEx_(nullptr, nullptr, nullptr, 0, &control, nullptr), S_OK);
  Graph graph(control);
  const WAVEFORMATEX wave = Pcm(1, 8000);
  const WavFile file = Record(graph, wave, 8000);
  ASSERT_TRUE(file.Valid);
  EXPECT_EQ(file.Channels, 1);
  EXPECT_EQ(file.SamplesPerSecond, 8000u);
  ASSERT_EQ(file.Samples.size(), 8000u);
  EXPECT_EQ(std::count(file.Samples.begin(), file.Samples.end(), 0), 8000);
  EXPECT_EQ(firstCalls.load(), 0);
  const StandinRenderStatistics statistics = graph.Statistics();
  EXPECT_EQ(statistics.BytesRendered, statistics.SamplesRendered * 720);

  ASSERT_EQ(processWide->Control->Run(), S_OK);
  EXPECT_TRUE(WaitUntil([] { return firstCalls.load() > 0; }));
  EXPECT_EQ(processWide->Control->Stop(), S_OK);
}

// A format whose record ends before cbSize (the 16 bytes of a PCM format
// record without it, as waveform programs pass for PCM) right before memory
// that cannot be read: cbSize is not read, by the call or by the filter.
TEST_F(ConfigAudioPlayExTest, AFormatRecordWithoutItsCbSizeIsReadNoFurther) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(mprotect(static_cast<BYTE*>(pages) + page, page, PROT_NONE), 0);
  const WAVEFORMATEX stereo = Pcm(2, 48000);
  constexpr size_t shortRecord = offsetof(WAVEFORMATEX, cbSize);
  auto* const edge = static_cast<BYTE*>(pages) + page - shortRecord;
  std::memcpy(edge, &stereo, shortRecord);
  const auto* const format = reinterpret_cast<const WAVEFORMATEX*>(edge);

  IMediaControl* control = nullptr;
  IVelloraSource* source = nullptr;
  ASSERT_EQ(configureEx_(format, nullptr, nullptr, 0, &control, &source), S_OK);
  Graph graph(control);
  ComReference<IVelloraSource> feed(source);
  WAVEFORMATEX chosen{};
  ASSERT_EQ(feed->GetFormat(&chosen), S_OK);
  EXPECT_EQ(chosen.nChannels, 2);
  EXPECT_EQ(chosen.nSamplesPerSec, 48000u);
  munmap(pages, 2 * page);
}

// Refused arguments leave nothing built and nothing stored.
TEST_F(ConfigAudioPlayExTest, RefusesBadArgumentsWithNothingBuilt) {
  const WAVEFORMATEX stereo = Pcm(2, 48000);
  WAVEFORMATEX eightBit = Pcm(1, 8000);
  eightBit.wBitsPerSample = 8;
  eightBit.nBlockAlign = 1;
  eightBit.nAvgBytesPerSec = 8000;
  struct Case {
    const char* what;
    const WAVEFORMATEX* format;
    LONG bufferBytes;
    bool withControl;
    HRESULT expected;
  } const cases[] = {
      {"no control", &stereo, 0, false, E_POINTER},
      {"an 8-bit format", &eightBit, 0, true, E_INVALIDARG},
      {"a size splitting a frame", &stereo, 6, true, E_INVALIDARG},
      {"a negative size", &stereo, -4, true, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    auto* const marker = reinterpret_cast<IMediaControl*>(0x1);
    auto* const sourceMarker = reinterpret_cast<IVelloraSource*>(0x1);
    IMediaControl* control = marker;
    IVelloraSource* source = sourceMarker;
    EXPECT_EQ(configureEx_(c.format, nullptr, nullptr, c.bufferBytes, c.withControl ? &control : nullptr, &source),
              c.expected)
        << c.what;
    EXPECT_EQ(control, marker) << c.what;
    EXPECT_EQ(source, sourceMarker) << c.what;
    EXPECT_TRUE(Unloadable()) << c.what;
  }
}

}  // namespace
}  // namespace playback_test
