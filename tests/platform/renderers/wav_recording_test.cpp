// Recording through IFileSinkFilter: the WAV file an audio renderer writes
// while it is out of the stopped state.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "tests/platform/renderers/renderer_fixture.h"
#include "tests/support/file_size_limit.h"

namespace renderer_test {
namespace {

constexpr unsigned long kPathNotFound = 3;
constexpr unsigned long kNotSupported = 50;
constexpr unsigned long kDiskFull = 112;
constexpr unsigned long kInvalidName = 123;
constexpr unsigned long kFilenameExcedRange = 206;

std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// What all pushed samples hold, one after another.
std::vector<BYTE> Joined(const std::vector<std::vector<BYTE>>& samples) {
  std::vector<BYTE> joined;
  for (const std::vector<BYTE>& sample : samples) {
    joined.insert(joined.end(), sample.begin(), sample.end());
  }
  return joined;
}

class WavRecordingTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    ASSERT_FALSE(folder_.Path().empty());
    Create(CLSID_AudioRender);
    ASSERT_EQ(filter_->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink_)), S_OK);
  }
  void TearDown() override {
    if (sink_ != nullptr) {
      sink_->Release();
    }
    RendererTest::TearDown();
  }

  // Runs without a clock, pushes back-to-back samples of 45 ms and answers
  // their bytes.
  std::vector<std::vector<BYTE>> PushSamples(int count, std::size_t bytes = 720) {
    std::vector<std::vector<BYTE>> pushed;
    for (int at = 0; at < count; ++at) {
      pushed.push_back(Bytes(bytes, BYTE(17 * at + 1)));
      EXPECT_EQ(source_.Push(pushed.back(), Times{at * 450'000LL, (at + 1) * 450'000LL}), S_OK);
    }
    return pushed;
  }

  TemporaryFolder folder_;
  IFileSinkFilter* sink_ = nullptr;
};

TEST_F(WavRecordingTest, TheFileHoldsExactlyWhatWasRenderedWithAValidHeader) {
  LPOLESTR name = reinterpret_cast<LPOLESTR>(this);
  AM_MEDIA_TYPE type;
  std::memset(&type, 0xAB, sizeof type);
  EXPECT_EQ(sink_->GetCurFile(&name, &type), E_FAIL) << "no name yet";
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(type.cbFormat, 0u);
  EXPECT_EQ(sink_->SetFileName(nullptr, nullptr), E_POINTER);

  // A name beyond ASCII reaches the file system in UTF-8, a surrogate pair
  // as one character; a lone surrogate, which UTF-8 cannot carry, is refused.
  const std::u16string wide = Widen(folder_.Path()) + u"/r\u00e9cording \u20ac\U0001F3B5.wav";
  const std::string path = folder_.Path() +
                           "/r\xC3\xA9"
                           "cording \xE2\x82\xAC\xF0\x9F\x8E\xB5.wav";
  ASSERT_EQ(sink_->SetFileName(wide.c_str(), nullptr), S_OK);
  for (const char16_t* lone : {u"\xD83C.wav", u"x\xDFB5.wav", u"\xDFB5\xD83C.wav"}) {
    EXPECT_EQ(sink_->SetFileName((Widen(folder_.Path()) + u"/" + lone).c_str(), nullptr),
              HRESULT_FROM_WIN32(kInvalidName));
  }
  Connect(Pcm(22050, 2, 16));
  ASSERT_EQ(sink_->GetCurFile(&name, &type), S_OK);
  EXPECT_EQ(std::u16string(name), wide);
  EXPECT_EQ(type.majortype, MEDIATYPE_Audio);
  ASSERT_EQ(type.cbFormat, sizeof(WAVEFORMATEX));
  EXPECT_EQ(std::memcmp(type.pbFormat, &format_, sizeof format_), 0);
  CoTaskMemFree(name);
  CoTaskMemFree(type.pbFormat);
  EXPECT_FALSE(std::filesystem::exists(path)) << "opened only out of the stopped state";

  Pause();
  WavFile wav = ReadWav(path);
  EXPECT_EQ(wav.problem, "") << "an empty recording from the start";
  EXPECT_TRUE(wav.data.empty());
  Run(0);
  std::vector<std::vector<BYTE>> pushed = PushSamples(2);
  EXPECT_EQ(filter_->Stop(), S_OK);

  wav = ReadWav(path);
  ASSERT_EQ(wav.problem, "");
  EXPECT_EQ(wav.chunks, "fmt data");
  EXPECT_EQ(wav.formatBytes, 16u);
  EXPECT_EQ(wav.formatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.rate, 22050u);
  EXPECT_EQ(wav.bytesPerSecond, 22050u * 4);
  EXPECT_EQ(wav.blockAlign, 4);
  EXPECT_EQ(wav.bits, 16);
  EXPECT_EQ(wav.data, Joined(pushed));
  EXPECT_EQ(Statistics().BytesRecorded, 720 * 2);
  EXPECT_EQ(Statistics().RecordingError, S_OK);

  // The next run starts the file anew.
  Run(0);
  pushed = PushSamples(1);
  EXPECT_EQ(filter_->Stop(), S_OK);
  wav = ReadWav(path);
  ASSERT_EQ(wav.problem, "");
  EXPECT_EQ(wav.data, Joined(pushed));

  // An empty name ends recording.
  ASSERT_EQ(sink_->SetFileName(u"", nullptr), S_OK);
  EXPECT_EQ(sink_->GetCurFile(&name, nullptr), E_FAIL);
  Run(0);
  PushSamples(1);
  EXPECT_EQ(filter_->Stop(), S_OK);
  EXPECT_EQ(ReadWav(path).data, Joined(pushed));
}

// Each format is recorded with a header of its own: integer PCM in the
// 16-byte form, 32-bit float in the extensible form (the IEEE float
// subformat, whose id is the float media subtype's) with a 'fact' chunk
// counting its frames. The data holds the samples as rendered.
TEST_F(WavRecordingTest, EachFormatIsRecordedWithAHeaderOfItsOwn) {
  constexpr WORD kExtensible = 0xFFFE;
  struct Case {
    WAVEFORMATEX format;
    const char* chunks;
    WORD tag;
    DWORD formatBytes;
    DWORD speakers;
  };
  const Case cases[] = {
      {Pcm(48000, 2, 16), "fmt data", WAVE_FORMAT_PCM, 16, 0},
      {Float(44100, 2), "fmt fact data", kExtensible, 40, 0x3},
      {Pcm(16000, 1, 16), "fmt data", WAVE_FORMAT_PCM, 16, 0},
      {Float(22050, 1), "fmt fact data", kExtensible, 40, 0x4},
  };
  const std::string path = folder_.File("format.wav");
  ASSERT_EQ(sink_->SetFileName(Widen(path).c_str(), nullptr), S_OK);
  constexpr int kSamples = 10;
  for (Case c : cases) {
    SCOPED_TRACE(std::to_string(c.format.nSamplesPerSec) + " Hz, " + std::to_string(c.format.nChannels) +
                 " channels, " + (IsFloat(c.format) ? "float" : "16-bit"));
    const long frames = static_cast<long>(c.format.nSamplesPerSec) * 45 / 1000;  // 45 ms, whole frames
    Connect(c.format, 2, frames * c.format.nBlockAlign);
    Run(0);
    for (int sample = 0; sample < kSamples; ++sample) {
      const REFERENCE_TIME start = sample * 450'000LL;
      ASSERT_EQ(source_.Push(Tone(c.format, sample * frames, frames), Times{start, start + 450'000}), S_OK);
    }
    EXPECT_EQ(filter_->Stop(), S_OK);

    const WavFile wav = ReadWav(path);
    ASSERT_EQ(wav.problem, "");
    EXPECT_EQ(wav.chunks, c.chunks);
    EXPECT_EQ(wav.formatBytes, c.formatBytes);
    EXPECT_EQ(wav.formatTag, c.tag);
    EXPECT_EQ(wav.channels, c.format.nChannels);
    EXPECT_EQ(wav.rate, c.format.nSamplesPerSec);
    EXPECT_EQ(wav.bytesPerSecond, c.format.nAvgBytesPerSec);
    EXPECT_EQ(wav.blockAlign, c.format.nBlockAlign);
    EXPECT_EQ(wav.bits, c.format.wBitsPerSample);
    if (IsFloat(c.format)) {
      EXPECT_EQ(wav.extraBytes, 22);
      EXPECT_EQ(wav.validBits, 32);
      EXPECT_EQ(wav.channelMask, c.speakers);
      EXPECT_TRUE(IsEqualGUID(wav.subformat, MEDIASUBTYPE_IEEE_FLOAT));
      EXPECT_EQ(wav.factFrames, std::optional<DWORD>(kSamples * frames));
    }
    const std::vector<BYTE> rendered = Tone(c.format, 0, kSamples * frames);
    EXPECT_EQ(wav.data.size(), rendered.size());
    EXPECT_TRUE(wav.data == rendered) << "the samples as rendered";
    const StandinRenderStatistics statistics = Statistics();
    EXPECT_EQ(statistics.SamplesRendered, kSamples);
    EXPECT_EQ(statistics.BytesRendered, static_cast<LONGLONG>(rendered.size()));
    EXPECT_EQ(statistics.BytesRecorded, static_cast<LONGLONG>(rendered.size()));
    EXPECT_EQ(statistics.Discontinuities, 0);
    source_.Drop();
    ASSERT_EQ(pin_->Disconnect(), S_OK);
  }
}

// Samples that split frames: the file gets whole frames only, a frame split
// across two samples joined, and the partial frame left at the end dropped;
// an odd data chunk (8-bit mono) gets its pad byte.
TEST_F(WavRecordingTest, TheFileHoldsWholeFramesOnly) {
  struct Case {
    WAVEFORMATEX format;
    std::vector<std::size_t> samples;
    std::size_t recorded;
  };
  const Case cases[] = {
      {Pcm(22050, 2, 16), {720, 333, 335, 1}, 720 + 333 + 335},
      {Pcm(8000, 1, 8), {720, 333}, 720 + 333},
      {Float(44100, 2), {720, 333, 339, 1}, 720 + 333 + 339},
  };
  const std::string path = folder_.File("frames.wav");
  ASSERT_EQ(sink_->SetFileName(Widen(path).c_str(), nullptr), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.nBlockAlign);
    Connect(c.format);
    Run(0);
    std::vector<BYTE> pushed;
    for (std::size_t bytes : c.samples) {
      const std::vector<BYTE> sample = Bytes(bytes, BYTE(pushed.size()));
      pushed.insert(pushed.end(), sample.begin(), sample.end());
      EXPECT_EQ(source_.Push(sample, std::nullopt), S_OK);
    }
    EXPECT_EQ(Statistics().BytesRecorded, static_cast<LONGLONG>(c.recorded));
    EXPECT_EQ(filter_->Stop(), S_OK);
    const WavFile wav = ReadWav(path);
    ASSERT_EQ(wav.problem, "");
    EXPECT_EQ(wav.data, std::vector<BYTE>(pushed.begin(), pushed.begin() + c.recorded));
    EXPECT_EQ(Statistics().BytesRecorded, static_cast<LONGLONG>(c.recorded));
    source_.Drop();
    ASSERT_EQ(pin_->Disconnect(), S_OK);
  }
}

struct LengthCase {
  const char* name;
  REFERENCE_TIME length;
  std::size_t bytes;  // of the 4 * 720 pushed, 8000 Hz mono 16-bit

  friend std::ostream& operator<<(std::ostream& out, const LengthCase& given) { return out << given.name; }
};

class RecordingLengthTest : public WavRecordingTest, public ::testing::WithParamInterface<LengthCase> {};

// A recording that reaches its length tells the graph so, once, with the
// bytes it holds and the renderer, while the stream renders on; one that
// has no length or is never reached does not. A second run from stopped
// tells it again.
TEST_P(RecordingLengthTest, CutsTheSampleThatCrossesItAndClosesTheFileAtOnce) {
  const std::string path = folder_.File("length.wav");
  ASSERT_EQ(sink_->SetFileName(Widen(path).c_str(), nullptr), S_OK);
  EXPECT_EQ(control_->SetRecordingLength(-1), E_INVALIDARG);
  ASSERT_EQ(control_->SetRecordingLength(GetParam().length), S_OK);
  ASSERT_EQ(filter_->JoinFilterGraph(&graph_, u"Renderer"), S_OK);
  Connect(Pcm(8000, 1, 16));
  const bool reached = GetParam().bytes < 4 * 720;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    events_.events.clear();
    Run(0);
    const std::vector<BYTE> pushed = Joined(PushSamples(4));
    const std::vector<BYTE> expected(pushed.begin(), pushed.begin() + GetParam().bytes);
    if (reached) {
      const WavFile closed = ReadWav(path);
      EXPECT_EQ(closed.problem, "") << "closed with its sizes as soon as the length was reached";
      EXPECT_EQ(closed.data, expected);
      ASSERT_EQ(events_.events.size(), 1u);
      EXPECT_EQ(events_.events[0].code, EC_STANDIN_RECORDING_COMPLETE);
      EXPECT_EQ(events_.events[0].param1, static_cast<LONG_PTR>(GetParam().bytes));
      EXPECT_EQ(events_.events[0].param2, reinterpret_cast<LONG_PTR>(filter_));
    } else {
      EXPECT_TRUE(events_.events.empty());
    }
    const StandinRenderStatistics statistics = Statistics();
    EXPECT_EQ(statistics.BytesRendered, 4 * 720);
    EXPECT_EQ(statistics.BytesRecorded, static_cast<LONGLONG>(GetParam().bytes));
    EXPECT_EQ(filter_->Stop(), S_OK);
    const WavFile wav = ReadWav(path);
    ASSERT_EQ(wav.problem, "");
    EXPECT_EQ(wav.data, expected);
  }
  ASSERT_EQ(filter_->JoinFilterGraph(nullptr, nullptr), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Lengths, RecordingLengthTest,
                         ::testing::Values(LengthCase{"Unbounded", 0, 4 * 720},
                                           LengthCase{"TwoAndAHalfSamples", 1'125'000, 1800},
                                           LengthCase{"OneMillisecond", 10'000, 16},
                                           LengthCase{"PartOfAFrame", 1'000, 0},
                                           LengthCase{"LongerThanTheStream", 100'000'000, 4 * 720}),
                         [](const auto& info) { return info.param.name; });

struct UnwritableCase {
  const char* name;
  std::string (*path)(const std::string& folder);
  HRESULT result;

  friend std::ostream& operator<<(std::ostream& out, const UnwritableCase& given) { return out << given.name; }
};

class UnwritableRecordingTest : public WavRecordingTest, public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableRecordingTest, FailsThePauseAndLeavesNothingOpen) {
  ASSERT_EQ(sink_->SetFileName(Widen(GetParam().path(folder_.Path())).c_str(), nullptr), S_OK);
  Connect();
  const int files = OpenFileCount();
  EXPECT_EQ(filter_->Pause(), GetParam().result);
  EXPECT_EQ(Statistics().RecordingError, GetParam().result);
  EXPECT_EQ(filter_->Run(0), GetParam().result);
  FILTER_STATE state = State_Running;
  EXPECT_EQ(State(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  EXPECT_EQ(OpenFileCount(), files);

  ASSERT_EQ(sink_->SetFileName(Widen(folder_.File("fine.wav")).c_str(), nullptr), S_OK);
  EXPECT_EQ(Pause(), S_FALSE);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UnwritableRecordingTest,
    ::testing::Values(UnwritableCase{"MissingFolder", [](const std::string& f) { return f + "/missing/take.wav"; },
                                     HRESULT_FROM_WIN32(kPathNotFound)},
                      UnwritableCase{"AFolderInTheWay", [](const std::string& f) { return f; },
                                     HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
                      UnwritableCase{"NoSpaceForTheHeader", [](const std::string&) { return std::string("/dev/full"); },
                                     HRESULT_FROM_WIN32(kDiskFull)},
                      // A FIFO nobody reads: opening it to write would wait for ever.
                      UnwritableCase{"AFifo",
                                     [](const std::string& f) {
                                       const std::string fifo = f + "/pipe.wav";
                                       EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
                                       return fifo;
                                     },
                                     HRESULT_FROM_WIN32(kNotSupported)},
                      UnwritableCase{"ANameTooLong",
                                     [](const std::string& f) { return f + "/" + std::string(300, 'n') + ".wav"; },
                                     HRESULT_FROM_WIN32(kFilenameExcedRange)}),
    [](const auto& info) { return info.param.name; });

// A file with no room for its header (here a limit inside it) is not left
// behind empty or with part of a header, which no program could read as a
// WAV file; a device such as /dev/full (above) stays.
TEST_F(WavRecordingTest, AFileWithNoRoomForItsHeaderIsNotLeftBehind) {
  const std::string path = folder_.File("no-room.wav");
  ASSERT_EQ(sink_->SetFileName(Widen(path).c_str(), nullptr), S_OK);
  Connect();
  {
    FileSizeLimit limit(20, true);
    EXPECT_EQ(filter_->Pause(), HRESULT_FROM_WIN32(kDiskFull));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

// A write that fails (here over the file size limit, EFBIG, as a full disk
// fails with ENOSPC) aborts the stream as the platform's renderers report a
// failure: EC_ERRORABORT with the code, the sample refused with it, and so
// is every later one. The file is valid at once, before any Stop, and holds
// the whole frames that reached it; when the pad byte of an odd chunk cannot
// be written, one frame fewer.
TEST_F(WavRecordingTest, AFailedWriteAbortsTheStreamAndLeavesAValidFile) {
  const HRESULT diskFull = HRESULT_FROM_WIN32(kDiskFull);
  struct Case {
    WAVEFORMATEX format;
    std::size_t header;
    std::size_t room;  // data bytes below the limit
    std::size_t kept;
  };
  const Case cases[] = {
      {Pcm(8000, 1, 16), 44, 1001, 1000},
      {Pcm(8000, 2, 16), 44, 1003, 1000},
      {Pcm(8000, 1, 8), 44, 1001, 1000},
      {Float(8000, 2), 80, 1007, 1000},
  };
  const std::string path = folder_.File("limited.wav");
  ASSERT_EQ(sink_->SetFileName(Widen(path).c_str(), nullptr), S_OK);
  // Bounded far beyond the failure: a recording closed by a failure is not
  // complete.
  ASSERT_EQ(control_->SetRecordingLength(10'000'000), S_OK);
  ASSERT_EQ(filter_->JoinFilterGraph(&graph_, u"Renderer"), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.nBlockAlign);
    events_.events.clear();
    Connect(c.format);
    std::vector<BYTE> pushed;
    {
      FileSizeLimit limit(c.header + c.room, true);
      Run(0);
      pushed = Joined(PushSamples(1));
      const std::vector<BYTE> failing = Bytes(720, 2);
      EXPECT_EQ(source_.Push(failing, std::nullopt), diskFull) << "the sample whose write failed";
      pushed.insert(pushed.end(), failing.begin(), failing.end());
      ASSERT_EQ(events_.events.size(), 1u);
      EXPECT_EQ(events_.events[0].code, EC_ERRORABORT);
      EXPECT_EQ(events_.events[0].param1, diskFull);
      EXPECT_EQ(events_.events[0].param2, 0);

      const WavFile beforeStop = ReadWav(path);
      EXPECT_EQ(beforeStop.problem, "") << "fixed up when the write failed";
      EXPECT_EQ(beforeStop.data, std::vector<BYTE>(pushed.begin(), pushed.begin() + c.kept));

      EXPECT_EQ(source_.Push(Bytes(720, 3), std::nullopt), diskFull) << "refused after the failure";
      EXPECT_EQ(events_.events.size(), 1u) << "reported once";
      const StandinRenderStatistics statistics = Statistics();
      EXPECT_EQ(statistics.SamplesRendered, 2);
      EXPECT_EQ(statistics.BytesRecorded, static_cast<LONGLONG>(c.kept));
      EXPECT_EQ(statistics.RecordingError, diskFull);
      EXPECT_EQ(filter_->Stop(), S_OK);
    }
    const WavFile wav = ReadWav(path);
    ASSERT_EQ(wav.problem, "");
    EXPECT_EQ(wav.data, std::vector<BYTE>(pushed.begin(), pushed.begin() + c.kept));
    EXPECT_EQ(Statistics().RecordingError, diskFull) << "readable after Stop";

    // The next run records anew.
    Run(0);
    EXPECT_EQ(Statistics().RecordingError, S_OK);
    EXPECT_EQ(source_.Push(Bytes(720, 4), std::nullopt), S_OK);
    EXPECT_EQ(filter_->Stop(), S_OK);
    EXPECT_EQ(ReadWav(path).data, Bytes(720, 4));
    source_.Drop();
    ASSERT_EQ(pin_->Disconnect(), S_OK);
  }
  ASSERT_EQ(filter_->JoinFilterGraph(nullptr, nullptr), S_OK);
}

// A name set while the renderer runs leaves the recording under way alone
// and takes over at the next run; so does an empty one.
TEST_F(WavRecordingTest, ANameChangedWhileRunningTakesOverAtTheNextRun) {
  const std::string first = folder_.File("first.wav");
  const std::string second = folder_.File("second.wav");
  ASSERT_EQ(sink_->SetFileName(Widen(first).c_str(), nullptr), S_OK);
  Connect();
  Run(0);
  std::vector<BYTE> firstRun = Joined(PushSamples(1));
  ASSERT_EQ(sink_->SetFileName(Widen(second).c_str(), nullptr), S_OK);
  const std::vector<BYTE> more = Joined(PushSamples(2));
  firstRun.insert(firstRun.end(), more.begin(), more.end());
  EXPECT_FALSE(std::filesystem::exists(second));
  ASSERT_EQ(filter_->Stop(), S_OK);
  EXPECT_EQ(ReadWav(first).data, firstRun);

  Run(0);
  const std::vector<BYTE> secondRun = Joined(PushSamples(1));
  ASSERT_EQ(sink_->SetFileName(u"", nullptr), S_OK);
  ASSERT_EQ(filter_->Stop(), S_OK);
  EXPECT_EQ(ReadWav(second).data, secondRun);
  EXPECT_EQ(ReadWav(first).data, firstRun) << "the first recording is left alone";
}

}  // namespace
}  // namespace renderer_test
