// ConfigAudioPlayEx of the shipped module on the stand-in: the playback graph
// of ConfigAudioPlay around a filter of its own format, callback and buffer
// size, recorded by the renderer and read back; the process-wide settings
// left alone; and the arguments it refuses with nothing built.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "include/vellora.h"
#include "module/com_reference.h"
#include "platform.h"
#include "tests/live_audio/playback_fixture.h"
#include "tests/support/wait_until.h"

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

WAVEFORMATEX Float(WORD channels, DWORD rate) {
  WAVEFORMATEX wave = Pcm(channels, rate);
  wave.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  wave.wBitsPerSample = 32;
  wave.nBlockAlign = static_cast<WORD>(channels * 4);
  wave.nAvgBytesPerSec = rate * wave.nBlockAlign;
  return wave;
}

// A buffer's start as the filter must stamp it: the frames before it in
// 100 ns units, rounded down from the exact product.
REFERENCE_TIME TimeOfFrames(LONGLONG frames, DWORD rate) {
  return frames / rate * 10000000 + frames % rate * 10000000 / rate;
}

// A tone in each channel, a function of the frame's index alone (440 Hz on
// the left, 660 Hz on the right), so that a recording can be compared with
// it byte for byte: a lost, repeated or swapped frame shows.
constexpr int kToneHertz[] = {440, 660};

void WriteTone(const WAVEFORMATEX& wave, LONGLONG firstFrame, LONG frames, BYTE* out) {
  constexpr double kPi = 3.14159265358979323846;
  for (LONG frame = 0; frame < frames; ++frame) {
    for (WORD channel = 0; channel < wave.nChannels; ++channel) {
      // The phase from the frame's index modulo the rate: exact for days.
      const LONGLONG cycles = (firstFrame + frame) * kToneHertz[channel] % wave.nSamplesPerSec;
      const double value = 0.4 * std::sin(2 * kPi * double(cycles) / wave.nSamplesPerSec);
      BYTE* const at = out + frame * wave.nBlockAlign + channel * wave.wBitsPerSample / 8;
      if (wave.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        const float sample = static_cast<float>(value);
        std::memcpy(at, &sample, sizeof sample);
      } else {
        const auto sample = static_cast<int16_t>(std::lround(32767 * value));
        std::memcpy(at, &sample, sizeof sample);
      }
    }
  }
}

// The filter's own callback: the tone, and each buffer's start as stamped.
struct ToneFeed {
  WAVEFORMATEX wave;
  LONGLONG framesWritten = 0;
  std::array<REFERENCE_TIME, 64> starts{};  // of the first buffers
  std::atomic<long> calls{0};
};

HRESULT WINAPI FillTone(void* context, BYTE* buffer, LONG bytes, REFERENCE_TIME start) {
  auto* feed = static_cast<ToneFeed*>(context);
  const LONG frames = bytes / feed->wave.nBlockAlign;
  WriteTone(feed->wave, feed->framesWritten, frames, buffer);
  feed->framesWritten += frames;
  const long call = feed->calls.load();
  if (call < static_cast<long>(feed->starts.size())) {
    feed->starts[static_cast<size_t>(call)] = start;
  }
  feed->calls = call + 1;
  return S_OK;
}

// A recording read back with its format, for 16-bit PCM and 32-bit float
// alike (WAVE_FORMAT_EXTENSIBLE carries the sample form in its subformat).
struct Recording {
  bool Valid = false;  // RIFF/WAVE, 'fmt ' then 'data' ending the file
  uint16_t SampleForm = 0;  // WAVE_FORMAT_PCM or WAVE_FORMAT_IEEE_FLOAT
  uint16_t Channels = 0;
  uint32_t SamplesPerSecond = 0;
  uint16_t BitsPerSample = 0;
  std::vector<BYTE> Data;

  static Recording Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<BYTE> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Recording file;
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(&bytes[8], "WAVE", 4) != 0 ||
        Read32(&bytes[4]) != bytes.size() - 8) {
      return file;
    }
    bool haveFormat = false;
    for (size_t at = 12; at + 8 <= bytes.size();) {
      const uint32_t size = Read32(&bytes[at + 4]);
      if (size > bytes.size() - at - 8) {
        return file;
      }
      const BYTE* body = &bytes[at + 8];
      if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && size >= 16) {
        const uint16_t tag = Read16(body);
        // The extensible form's subformat GUID begins with the sample form's tag.
        file.SampleForm = tag == kExtensible && size >= 40 ? Read16(body + 24) : tag;
        file.Channels = Read16(body + 2);
        file.SamplesPerSecond = Read32(body + 4);
        file.BitsPerSample = Read16(body + 14);
        haveFormat = true;
      } else if (std::memcmp(&bytes[at], "data", 4) == 0 && haveFormat) {
        file.Data.assign(body, body + size);
        file.Valid = at + 8 + size == bytes.size();
        return file;
      }
      at += 8 + size + (size & 1);
    }
    return file;
  }

  // A channel's sign changes per second: twice its tone's frequency.
  double CrossingsPerSecond(WORD channel) const {
    const size_t frameBytes = size_t{Channels} * BitsPerSample / 8;
    const size_t frames = Data.size() / frameBytes;
    long crossings = 0;
    bool wasNegative = false;
    for (size_t frame = 0; frame < frames; ++frame) {
      const BYTE* at = &Data[frame * frameBytes + channel * BitsPerSample / 8];
      bool negative = false;
      if (SampleForm == WAVE_FORMAT_IEEE_FLOAT) {
        float sample = 0;
        std::memcpy(&sample, at, sizeof sample);
        negative = sample < 0;
      } else {
        negative = static_cast<int16_t>(Read16(at)) < 0;
      }
      crossings += frame > 0 && negative != wasNegative;
      wasNegative = negative;
    }
    return frames == 0 ? 0 : crossings * double(SamplesPerSecond) / double(frames);
  }

 private:
  static constexpr uint16_t kExtensible = 0xFFFE;
  static uint32_t Read32(const BYTE* at) {
    return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24);
  }
  static uint16_t Read16(const BYTE* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
};

class ConfigAudioPlayExTest : public PlaybackGraphTest {
 protected:
  void SetUp() override {
    PlaybackGraphTest::SetUp();
    configureEx_ = module_->Export<ConfigAudioPlayExRoutine>("ConfigAudioPlayEx");
    ASSERT_NE(configureEx_, nullptr);
  }

  // Runs without a clock until the renderer has recorded `frames` frames of
  // `wave` to a file, stops, and reads the file back (not Valid when a step
  // failed).
  Recording Record(const Graph& graph, const WAVEFORMATEX& wave, LONGLONG frames) {
    ComReference<IFileSinkFilter> sink;
    ComReference<IStandinAudioRenderer> recorder = graph.Renderer();
    const std::string path = TemporaryWav("ex.wav");
    if (!recorder ||
        FAILED(graph.Filter(VELLORA_PLAYBACK_RENDERER_NAME)->QueryInterface(IID_IFileSinkFilter, sink.ReceiveVoid())) ||
        FAILED(sink->SetFileName(Wide(path).c_str(), nullptr)) ||
        FAILED(recorder->SetRecordingLength(TimeOfFrames(frames, wave.nSamplesPerSec))) ||
        FAILED(graph.RunWithoutClock())) {
      return Recording{};
    }
    WaitUntil([&] { return graph.Statistics().BytesRecorded >= frames * wave.nBlockAlign; });
    return graph.Control->Stop() == S_OK ? Recording::Read(path) : Recording{};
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
// buffers of the size asked for (45 ms of the format by default), stamped
// back to back from the frames delivered, and hands back the filter's
// IVelloraSource. The renderer's recording holds exactly the frames asked
// for, each channel's tone in its place.
TEST_P(ConfigAudioPlayExFormatTest, PlaysTheOwnCallbackAtTheFormat) {
  const FormatCase& given = GetParam();
  const WAVEFORMATEX& wave = given.wave;
  ToneFeed tone{wave};
  IMediaControl* control = nullptr;
  IVelloraSource* source = nullptr;
  ASSERT_EQ(configureEx_(&wave, FillTone, &tone, given.bufferBytes, &control, &source), S_OK);
  Graph graph(control);
  ComReference<IVelloraSource> feed(source);
  ASSERT_TRUE(feed);
  EXPECT_EQ(SourceOf(graph).Get(), feed.Get()) << "the graph's own filter";
  EXPECT_EQ(graph.FilterClasses().size(), 2u);

  const LONGLONG frames = wave.nSamplesPerSec;  // one second
  const Recording file = Record(graph, wave, frames);
  // Once it returns, no call of the callback is under way: the feed is ours.
  ASSERT_EQ(feed->SetCallback(nullptr, nullptr), S_OK);
  ASSERT_TRUE(file.Valid);
  EXPECT_EQ(file.SampleForm, wave.wFormatTag);
  EXPECT_EQ(file.Channels, wave.nChannels);
  EXPECT_EQ(file.SamplesPerSecond, wave.nSamplesPerSec);
  EXPECT_EQ(file.BitsPerSample, wave.wBitsPerSample);
  ASSERT_EQ(file.Data.size(), static_cast<size_t>(frames * wave.nBlockAlign));
  std::vector<BYTE> expected(file.Data.size());
  WriteTone(wave, 0, static_cast<LONG>(frames), expected.data());
  EXPECT_TRUE(file.Data == expected) << "the recording is not the tone, frame for frame";
  for (WORD channel = 0; channel < wave.nChannels; ++channel) {
    EXPECT_NEAR(file.CrossingsPerSecond(channel) / 2, kToneHertz[channel], kToneHertz[channel] / 100.0)
        << "channel " << channel;
  }

  const LONG bufferFrames = given.bufferExpected / wave.nBlockAlign;
  const long calls = std::min<long>(tone.calls.load(), static_cast<long>(tone.starts.size()));
  ASSERT_GE(calls, frames / bufferFrames);
  for (long call = 0; call < calls; ++call) {
    ASSERT_EQ(tone.starts[static_cast<size_t>(call)], TimeOfFrames(call * bufferFrames, wave.nSamplesPerSec))
        << "buffer " << call;
  }
  const StandinRenderStatistics statistics = graph.Statistics();
  EXPECT_EQ(statistics.BytesRendered, statistics.SamplesRendered * given.bufferExpected);
  EXPECT_EQ(statistics.Discontinuities, 0) << "times back to back";
  EXPECT_EQ(statistics.LastEnd, TimeOfFrames(statistics.SamplesRendered * bufferFrames, wave.nSamplesPerSec));
  EXPECT_EQ(firstCalls.load(), 0);
}

// 44.1 kHz: a 45 ms buffer is 1984 frames, whose length in 100 ns units is
// not whole.
INSTANTIATE_TEST_SUITE_P(Formats, ConfigAudioPlayExFormatTest,
                         ::testing::Values(FormatCase{"Pcm48kStereoDefaultBuffer", Pcm(2, 48000), 0, 2160 * 4},
                                           FormatCase{"Float44kStereoDefaultBuffer", Float(2, 44100), 0, 1984 * 8},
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
  const Recording file = Record(graph, wave, 8000);
  ASSERT_TRUE(file.Valid);
  EXPECT_EQ(file.SampleForm, WAVE_FORMAT_PCM);
  EXPECT_EQ(file.Channels, 1);
  EXPECT_EQ(file.SamplesPerSecond, 8000u);
  ASSERT_EQ(file.Data.size(), 16000u);
  EXPECT_EQ(std::count(file.Data.begin(), file.Data.end(), 0), 16000);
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
