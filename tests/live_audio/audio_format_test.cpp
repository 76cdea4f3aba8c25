// AudioFormat: which WAVEFORMATEX a filter takes, what follows from it (the
// frame, the default buffer, the media type), and FramesToTime, exact over
// long streams at rates whose 100 ns period is not whole.
#include "live_audio/audio_format.h"

#include <gtest/gtest.h>

namespace {

WAVEFORMATEX Wave(WORD tag, WORD channels, DWORD rate, WORD bits) {
  WAVEFORMATEX wave{};
  wave.wFormatTag = tag;
  wave.nChannels = channels;
  wave.nSamplesPerSec = rate;
  wave.wBitsPerSample = bits;
  wave.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  wave.nAvgBytesPerSec = rate * wave.nBlockAlign;
  return wave;
}

struct WaveCase {
  const char* name;
  WAVEFORMATEX wave;
  bool taken;
};

WAVEFORMATEX WithBlockAlign(WAVEFORMATEX wave, WORD blockAlign) {
  wave.nBlockAlign = blockAlign;
  return wave;
}
WAVEFORMATEX WithBytesPerSecond(WAVEFORMATEX wave, DWORD bytes) {
  wave.nAvgBytesPerSec = bytes;
  return wave;
}
WAVEFORMATEX WithCbSize(WAVEFORMATEX wave, WORD cbSize) {
  wave.cbSize = cbSize;
  return wave;
}

class AudioFormatWaveTest : public ::testing::TestWithParam<WaveCase> {};

// Taken: exactly the two sample forms, 1-2 channels, 8000-192000 Hz, with
// consistent derived fields; cbSize is not read. A refused one leaves the
// target as it was.
TEST_P(AudioFormatWaveTest, TakesOnlyTheFormatsAFilterStreams) {
  const WaveCase& given = GetParam();
  AudioFormat format;
  format.SamplesPerSecond = 12345;  // a marker
  const bool taken = AudioFormat::FromWaveFormat(given.wave, &format);
  EXPECT_EQ(taken, given.taken);
  if (!given.taken) {
    EXPECT_EQ(format.SamplesPerSecond, 12345u) << "untouched";
    return;
  }
  const WAVEFORMATEX back = format.ToWaveFormat();
  EXPECT_EQ(back.wFormatTag, given.wave.wFormatTag);
  EXPECT_EQ(back.nChannels, given.wave.nChannels);
  EXPECT_EQ(back.nSamplesPerSec, given.wave.nSamplesPerSec);
  EXPECT_EQ(back.nAvgBytesPerSec, given.wave.nAvgBytesPerSec);
  EXPECT_EQ(back.nBlockAlign, given.wave.nBlockAlign);
  EXPECT_EQ(back.wBitsPerSample, given.wave.wBitsPerSample);
  EXPECT_EQ(back.cbSize, 0);
  EXPECT_EQ(AudioFormat::Unpack(format.Pack()), format);
  EXPECT_TRUE(IsEqualGUID(format.Subtype(), format.Float ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, AudioFormatWaveTest,
    ::testing::Values(
        WaveCase{"Pcm8000Mono", Wave(WAVE_FORMAT_PCM, 1, 8000, 16), true},
        WaveCase{"Pcm48000Stereo", Wave(WAVE_FORMAT_PCM, 2, 48000, 16), true},
        WaveCase{"Float44100Stereo", Wave(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 32), true},
        WaveCase{"Float192000Mono", Wave(WAVE_FORMAT_IEEE_FLOAT, 1, 192000, 32), true},
        WaveCase{"CbSizeIgnored", WithCbSize(Wave(WAVE_FORMAT_PCM, 2, 16000, 16), 22), true},
        WaveCase{"Pcm8Bit", Wave(WAVE_FORMAT_PCM, 1, 8000, 8), false},
        WaveCase{"Pcm24Bit", Wave(WAVE_FORMAT_PCM, 2, 48000, 24), false},
        WaveCase{"Pcm32Bit", Wave(WAVE_FORMAT_PCM, 2, 48000, 32), false},
        WaveCase{"Float16Bit", Wave(WAVE_FORMAT_IEEE_FLOAT, 1, 8000, 16), false},
        WaveCase{"Float64Bit", Wave(WAVE_FORMAT_IEEE_FLOAT, 1, 8000, 64), false},
        WaveCase{"Extensible", Wave(0xFFFE, 2, 48000, 16), false},
        WaveCase{"NoChannels", Wave(WAVE_FORMAT_PCM, 0, 8000, 16), false},
        WaveCase{"ThreeChannels", Wave(WAVE_FORMAT_PCM, 3, 8000, 16), false},
        WaveCase{"RateTooLow", Wave(WAVE_FORMAT_PCM, 1, 7999, 16), false},
        WaveCase{"RateTooHigh", Wave(WAVE_FORMAT_PCM, 1, 192001, 16), false},
        WaveCase{"BlockAlignWrong", WithBlockAlign(Wave(WAVE_FORMAT_PCM, 2, 48000, 16), 2), false},
        WaveCase{"BytesPerSecondWrong", WithBytesPerSecond(Wave(WAVE_FORMAT_PCM, 2, 48000, 16), 96000), false}),
    [](const ::testing::TestParamInfo<WaveCase>& info) { return info.param.name; });

// 45 ms rounded down to whole frames.
TEST(AudioFormatTest, TheDefaultBufferIsFortyFiveMillisecondsOfWholeFrames) {
  struct {
    WAVEFORMATEX wave;
    LONG bytes;
  } const cases[] = {
      {Wave(WAVE_FORMAT_PCM, 1, 8000, 16), 720},            // 360 frames, as ever
      {Wave(WAVE_FORMAT_PCM, 2, 48000, 16), 2160 * 4},       // 2160 frames
      {Wave(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 32), 1984 * 8},  // 1984.5 frames
      {Wave(WAVE_FORMAT_PCM, 1, 11025, 16), 496 * 2},        // 496.125 frames
      {Wave(WAVE_FORMAT_IEEE_FLOAT, 1, 192000, 32), 8640 * 4},
  };
  for (const auto& given : cases) {
    AudioFormat format;
    ASSERT_TRUE(AudioFormat::FromWaveFormat(given.wave, &format));
    EXPECT_EQ(format.DefaultBufferBytes(), given.bytes) << given.wave.nSamplesPerSec;
    EXPECT_TRUE(format.IsWholeFrames(given.bytes));
  }
}

// The exact value, floor(frames * 10^7 / rate), in 128 bits.
REFERENCE_TIME ExactTime(unsigned long long frames, unsigned rate) {
  return static_cast<REFERENCE_TIME>(static_cast<unsigned __int128>(frames) * 10000000u / rate);
}

// A day of buffers of 45 ms at rates whose period is not a whole number of
// 100 ns units: every stamp is the exact product rounded down, the stamps
// never go backwards, and the day ends on the second.
TEST(AudioFormatTest, TimesAreExactOverASimulatedDay) {
  for (const DWORD rate : {44100u, 22050u, 11025u}) {
    SCOPED_TRACE(rate);
    const ULONGLONG framesPerBuffer = rate * 45 / 1000;
    const ULONGLONG day = 86400ull * rate;
    REFERENCE_TIME previous = 0;
    ULONGLONG wrong = 0;
    ULONGLONG frames = 0;
    for (; frames < day; frames += framesPerBuffer) {
      const REFERENCE_TIME time = FramesToTime(frames, rate);
      wrong += time != ExactTime(frames, rate) || time < previous;
      previous = time;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(FramesToTime(day, rate), 86400LL * 10000000);
    EXPECT_EQ(FramesToTime(day + 1, rate), ExactTime(day + 1, rate));
  }
}

// Far past where frames * 10^7 overflows 64 bits (about 21 days at 192 kHz).
TEST(AudioFormatTest, TimesStayExactWhereTheProductWouldOverflow) {
  const ULONGLONG years = 10ull * 365 * 86400 * 192000 + 191999;
  for (const DWORD rate : {8000u, 44100u, 192000u}) {
    EXPECT_EQ(FramesToTime(years, rate), ExactTime(years, rate)) << rate;
  }
}

}  // namespace
