// vellora-play as a person runs it: the built module registered by regsvr in
// the test's own registry, then the program started with its options; what
// it recorded is read back from the WAV file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <numbers>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/file_size_limit.h"
#include "tests/support/program_run.h"
#include "tests/support/registry_fixture.h"
#include "tests/support/wav_file.h"

namespace {

class VelloraPlayTest : public RegistryFixture {
 protected:
  void Register() {
    const ProgramRun run = RunProgram(REGSVR_PATH, VELLORA_MODULE_PATH);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
  }

  // Runs vellora-play with `arguments` (writing to Path("out.wav") unless
  // they say otherwise), timing it. A run that hangs is ended after 20 s
  // (exit status 124).
  ProgramRun Play(const std::string& arguments) {
    const auto start = std::chrono::steady_clock::now();
    ProgramRun run =
        RunProgram(std::string("timeout 20 ") + VELLORA_PLAY_PATH, "--out '" + Path("out.wav") + "' " + arguments);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
  }

  std::string Path(const char* name) const { return Folder() + "/" + name; }

  double seconds = 0;
};

// Whether `pushed` is all of `reference` as it was fed, with silence put in
// where the queue ran short: nothing lost, reordered or changed. Counts the
// samples of silence put in.
testing::AssertionResult IsWithGapsOfSilence(const WavFile& pushed, const WavFile& reference, std::size_t& silence) {
  silence = 0;
  std::size_t next = 0;  // in the reference
  for (std::size_t at = 0; at < pushed.Samples.size(); ++at) {
    const int16_t sample = pushed.Samples[at];
    if (next < reference.Samples.size() && sample == reference.Samples[next]) {
      ++next;
    } else if (sample == 0) {
      ++silence;  // a silent sample of the reference and one put in are alike
    } else {
      return testing::AssertionFailure() << "sample " << at << " is " << sample << ", not "
                                         << reference.Samples[next] << " (fed sample " << next << ") or silence";
    }
  }
  if (next < reference.Samples.size()) {
    return testing::AssertionFailure() << "only " << next << " of the " << reference.Samples.size()
                                       << " fed samples were played";
  }
  return testing::AssertionSuccess();
}

// The silence that the summary line of stream `stream` (0: the only one)
// says the queue filled in, in samples; none when the line does not say.
std::optional<std::size_t> ReportedSilence(const std::string& output, int stream) {
  const std::string line = stream == 0 ? "vellora-play: pushed" : "stream " + std::to_string(stream) + ": pushed";
  const std::regex pattern(line + "[^\n]* underrun\\(s\\) \\((\\d+) bytes of silence\\)");
  std::smatch match;
  if (!std::regex_search(output, match, pattern)) {
    return std::nullopt;
  }
  return std::stoul(match[1]) / 2;
}

std::string Little(uint32_t value, int bytes) {
  std::string text;
  for (int at = 0; at < bytes; ++at) {
    text += static_cast<char>((value >> (8 * at)) & 0xFF);
  }
  return text;
}

// A chunk's header: its id and the size it claims.
std::string ChunkHeader(const char* id, uint32_t size) { return std::string(id, 4) + Little(size, 4); }

// The start of a WAV file (its RIFF size is not checked), and a format chunk
// of 8000 Hz mono 16-bit PCM.
const std::string kRiff = "RIFF" + Little(0, 4) + "WAVE";
const std::string kPcmFormat = ChunkHeader("fmt ", 16) + Little(1, 2) + Little(1, 2) + Little(8000, 4) +
                               Little(16000, 4) + Little(2, 2) + Little(16, 2);

std::string Bytes(const std::vector<int16_t>& samples) {
  std::string bytes;
  for (int16_t sample : samples) {
    bytes += Little(static_cast<uint16_t>(sample), 2);
  }
  return bytes;
}

constexpr long long kGigabyte = 1LL << 30;
// Seconds within which a run that reads little of its input ends.
constexpr int kPromptly = 5;
// Megabytes that a run may take at most, sanitizers included.
constexpr long kLittleMemory = 256;

// A file of `size` bytes that holds `pieces` at their offsets and nothing
// (a hole) elsewhere: gigabytes that take no room.
void WriteSparse(const std::string& path, long long size,
                 const std::vector<std::pair<long long, std::string>>& pieces) {
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0) << path;
  for (const auto& [offset, bytes] : pieces) {
    EXPECT_EQ(::pwrite(file, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  }
  EXPECT_EQ(::ftruncate(file, size), 0);
  ::close(file);
}

// The most memory that any program this test has run took at once.
long PeakChildMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss / 1024;
}

// Writes `seconds` of a `hz` tone with libsndfile, in `format` at `rate`,
// one channel per level (a fraction of full scale); the samples at the
// indexes of `replaced` (frame * channels + channel) are replaced by its
// values.
void WriteTone(const std::string& path, int format, int rate, const std::vector<double>& levels, double hz,
               double seconds, const std::vector<std::pair<std::size_t, float>>& replaced = {}) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = static_cast<int>(levels.size());
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> samples;
  for (std::size_t frame = 0; frame < frames; ++frame) {
    for (double level : levels) {
      samples.push_back(static_cast<float>(level * std::sin(2 * std::numbers::pi * hz * double(frame) / rate)));
    }
  }
  for (const auto& [index, value] : replaced) {
    samples.at(index) = value;
  }
  EXPECT_EQ(sf_writef_float(file, samples.data(), static_cast<sf_count_t>(frames)), static_cast<sf_count_t>(frames));
  sf_close(file);
}

// Why libsndfile cannot read `path`, in its words (without the closing stop).
std::string SndfileReason(const std::string& path) {
  SF_INFO info{};
  if (SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info)) {
    sf_close(file);
    return "(libsndfile reads " + path + ")";
  }
  std::string reason = sf_strerror(nullptr);
  if (!reason.empty() && reason.back() == '.') {
    reason.pop_back();
  }
  return reason;
}

// The loudest sample, as a fraction of full scale.
double Peak(const WavFile& file) {
  int peak = 0;
  for (int16_t sample : file.Samples) {
    peak = std::max(peak, std::abs(int{sample}));
  }
  return peak / 32767.0;
}

// With nothing registered, the program plays the module installed beside
// it (the library folder next to its own, or in the build tree the build's
// module) and says that it is not registered; with none there either, it
// names the registry file it read and where it looked. A registered module
// that cannot be loaded is an error, never passed over.
TEST_F(VelloraPlayTest, WithoutARegisteredModuleItPlaysTheOneBesideItOrSaysHowToRegisterIt) {
  namespace fs = std::filesystem;
  const std::string copy = Path("usr/bin/vellora-play");
  fs::create_directories(Path("usr/bin"));
  fs::copy_file(VELLORA_PLAY_PATH, copy);
  struct Case {
    const char* name;
    std::string program;
    const char* module;  // copied to usr/lib/libvellora.so.1 first, or none
    std::string played;  // the module named, or empty when the run fails
  };
  const fs::path built = fs::path(VELLORA_MODULE_PATH).parent_path() / "libvellora.so.1";
  const Case cases[] = {
      {"the build tree's program", VELLORA_PLAY_PATH, nullptr, built.string()},
      {"an installed program", copy, VELLORA_MODULE_PATH, Path("usr/lib/libvellora.so.1")},
      {"an installed program without its module", copy, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Path("usr/lib"));
    if (c.module != nullptr) {
      fs::create_directories(Path("usr/lib"));
      fs::copy_file(c.module, Path("usr/lib/libvellora.so.1"));
    }
    const ProgramRun run =
        RunProgram("timeout 20 " + c.program, "--seconds 0.2 --no-sound --out '" + Path("out.wav") + "'");
    if (c.played.empty()) {
      EXPECT_EQ(run.exitStatus, 1);
      EXPECT_NE(run.output.find("no module is registered for Vellora in the registry file " + RegistryPath() + " "),
                std::string::npos)
          << run.output;
      EXPECT_NE(run.output.find("none is installed beside the program (looked for " + Path("usr/lib/libvellora.so.1") +
                                "); register it first with: regsvr"),
                std::string::npos)
          << run.output;
      continue;
    }
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_NE(run.output.find("played 0.200 s of a 440 Hz tone through " + c.played + " in "), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(c.played + " is not registered"), std::string::npos) << run.output;
    EXPECT_NEAR(WavFile::Read(Path("out.wav")).ZeroCrossingsPerSecond(), 880, 20);
  }

  const std::string key = "CLSID\\{0DD7B044-4226-4740-87E0-BB92C13564AB}\\InprocServer32";
  const std::string gone = Path("gone/libvellora.so");
  ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, key.c_str(), REG_SZ, gone.c_str(), static_cast<DWORD>(gone.size())),
            ERROR_SUCCESS);
  const ProgramRun run = Play("--fast");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.output.find("the registered module " + gone + " cannot be loaded (error 126 ERROR_MOD_NOT_FOUND)"),
            std::string::npos)
      << run.output;
}

// The fast run makes the file that the real-time run makes, in a fraction of
// the time: exactly the requested length of a 440 Hz tone with no gap.
TEST_F(VelloraPlayTest, RecordsExactlyTheRequestedToneFastAndInRealTime) {
  Register();
  struct Case {
    const char* arguments;
    std::size_t samples;
    double shortest;  // seconds the run must take at least (real time)
    double longest;
  };
  const Case cases[] = {
      {"--fast", 24000, 0, 1.5},
      {"--seconds 1 --no-sound", 8000, 0.95, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ProgramRun run = Play(c.arguments);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_NE(run.output.find("out.wav"), std::string::npos) << "the summary names the file: " << run.output;
    EXPECT_GE(seconds, c.shortest);
    EXPECT_LE(seconds, c.longest);
    const WavFile file = WavFile::Read(Path("out.wav"));
    ASSERT_TRUE(file.Valid);
    EXPECT_EQ(file.FormatTag, 1);
    EXPECT_EQ(file.Channels, 1);
    EXPECT_EQ(file.SamplesPerSecond, 8000u);
    EXPECT_EQ(file.BitsPerSample, 16);
    EXPECT_EQ(file.Samples.size(), c.samples);
    EXPECT_NEAR(file.ZeroCrossingsPerSecond(), 880, 2);
    EXPECT_LE(file.LongestSilence(), 2u) << "a gap in the tone";
  }
}

// --seconds is rounded to the nearest sample, never down: a length just
// short of a second records the whole second, and any length the options
// accept records at least one sample (one that rounds to none is refused,
// see RefusesABadCommandLine).
TEST_F(VelloraPlayTest, RecordsTheLengthRoundedToTheNearestSample) {
  Register();
  struct Case {
    const char* seconds;
    std::size_t samples;
  };
  const Case cases[] = {{"0.000125", 1}, {"0.0001", 1}, {"0.0000626", 1}, {"0.99999", 8000}, {"0.4999", 3999}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    const ProgramRun run = Play(std::string("--fast --seconds ") + c.seconds);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    const WavFile file = WavFile::Read(Path("out.wav"));
    ASSERT_TRUE(file.Valid);
    EXPECT_EQ(file.Samples.size(), c.samples);
  }
}

// A recording played back as input comes out unchanged; past its end the
// program plays silence, and says so. Several streams each play it from its
// start.
TEST_F(VelloraPlayTest, PlaysAnInputFileAsItIs) {
  Register();
  ASSERT_EQ(RunProgram(VELLORA_PLAY_PATH, "--fast --seconds 1 --tone 1000 --out " + Path("in.wav")).exitStatus, 0);
  const ProgramRun run = Play("--fast --seconds 1.5 --buffer-bytes 1000 --input " + Path("in.wav"));
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  const WavFile input = WavFile::Read(Path("in.wav"));
  const WavFile output = WavFile::Read(Path("out.wav"));
  ASSERT_TRUE(output.Valid);
  ASSERT_EQ(output.Samples.size(), 12000u);
  EXPECT_TRUE(std::equal(input.Samples.begin(), input.Samples.end(), output.Samples.begin()));
  EXPECT_EQ(output.LongestSilence(), 4000u);

  const ProgramRun streams = Play("--streams 2 --fast --seconds 1.5 --input " + Path("in.wav"));
  ASSERT_EQ(streams.exitStatus, 0) << streams.output;
  for (const char* name : {"out-1.wav", "out-2.wav"}) {
    EXPECT_EQ(WavFile::Read(Path(name)).Samples, output.Samples) << name;
  }

  // The summary says how long the input was, and the silence after its end
  // or the part of it that played.
  struct Case {
    const char* seconds;
    const char* input;
  };
  const Case cases[] = {
      {"1.5", "1.000 s of 8000 Hz mono 16-bit PCM WAV, played as it is; silence for the last 0.500 s"},
      {"1", "1.000 s of 8000 Hz mono 16-bit PCM WAV, played as it is"},
      {"0.25", "the first 0.250 s of 1.000 s of 8000 Hz mono 16-bit PCM WAV, played as it is"},
  };
  for (const Case& c : cases) {
    for (const char* feed : {"--fast", "--push"}) {
      SCOPED_TRACE(std::string(feed) + " --seconds " + c.seconds);
      const ProgramRun played = Play(std::string(feed) + " --seconds " + c.seconds + " --input " + Path("in.wav"));
      ASSERT_EQ(played.exitStatus, 0) << played.output;
      EXPECT_NE(played.output.find(std::string("\nvellora-play: input: ") + c.input + "\n"), std::string::npos)
          << played.output;
    }
  }
}

// Any file that libsndfile reads plays as 8000 Hz mono 16-bit: its channels
// mixed down to their mean, its rate converted, its level kept (and clipped
// past full scale, not wrapped). Each plays its tone, from 1.2 s of file,
// for 1 s without a gap; the summary says what it was converted from.
TEST_F(VelloraPlayTest, PlaysAnyAudioFileAs8000HzMono) {
  Register();
  struct Case {
    const char* name;
    int format;
    int rate;
    std::vector<double> levels;  // per channel
    double hz;
    double peak;  // expected in the recording
    const char* input;
  };
  const Case cases[] = {
      {"stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, {0.5, 0.3}, 440, 0.4,
       "44100 Hz stereo 16-bit PCM WAV converted to 8000 Hz mono 16-bit"},
      {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, {1.5}, 1000, 1.0,
       "48000 Hz mono 32-bit float WAV converted to 8000 Hz mono 16-bit"},
      {"extensible.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 8000, {0.5}, 600, 0.5,
       "8000 Hz mono 16-bit PCM WAV (extensible), played as it is"},
      {"tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 22050, {0.5, 0.5}, 700, 0.5,
       "22050 Hz stereo 24-bit FLAC converted to 8000 Hz mono 16-bit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTone(Path(c.name), c.format, c.rate, c.levels, c.hz, 1.2);
    const ProgramRun run = Play("--fast --seconds 1 --input " + Path(c.name));
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_NE(run.output.find(std::string("input: the first 1.000 s of 1.200 s of ") + c.input + "\n"),
              std::string::npos)
        << run.output;
    const WavFile output = WavFile::Read(Path("out.wav"));
    ASSERT_EQ(output.Samples.size(), 8000u);
    EXPECT_NEAR(output.ZeroCrossingsPerSecond(), 2 * c.hz, 4);
    EXPECT_NEAR(Peak(output), c.peak, 0.03);
    EXPECT_LE(output.LongestSilence(), 2u) << "a gap in the tone";
  }
}

// A float file's NaN plays as silence and its infinities as full scale:
// the tone plays on around them, with no burst at full scale (before, one
// infinity made 70 ms of it).
TEST_F(VelloraPlayTest, NonFiniteSamplesOfAFloatFileDoNotBurst) {
  Register();
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    int rate;
    std::vector<double> levels;
    std::vector<std::pair<std::size_t, float>> replaced;
  };
  const Case cases[] = {
      {"nan-inf.wav", 44100, {0.5}, {{10000, std::nanf("")}, {20000, kInfinity}, {30000, -kInfinity}}},
      {"stereo-8000.wav", 8000, {0.5, 0.5}, {{4001, kInfinity}, {8000, std::nanf("")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTone(Path(c.name), SF_FORMAT_WAV | SF_FORMAT_FLOAT, c.rate, c.levels, 440, 1.2, c.replaced);
    const ProgramRun run = Play("--fast --seconds 1 --input " + Path(c.name));
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    const WavFile output = WavFile::Read(Path("out.wav"));
    ASSERT_EQ(output.Samples.size(), 8000u);
    EXPECT_LT(Peak(output), 0.7);
    EXPECT_NEAR(output.ZeroCrossingsPerSecond(), 880, 4);
  }
}

// Inputs of gigabytes play at once and in little memory: only the chunks
// that the header needs are read before playing (another chunk in the way
// is skipped, not read), and the audio is read as it plays. (Read whole,
// such a file took tens of seconds and gigabytes; the bounds leave room for
// a loaded machine and the sanitizers.)
TEST_F(VelloraPlayTest, AHugeInputPlaysAtOnceInLittleMemory) {
  Register();
  ASSERT_EQ(RunProgram(VELLORA_PLAY_PATH, "--fast --seconds 1 --tone 1000 --out " + Path("in.wav")).exitStatus, 0);
  const WavFile tone = WavFile::Read(Path("in.wav"));
  const std::string audio = Bytes(tone.Samples);
  // 4 GB of audio, the most that a data chunk holds: the tone, then a hole.
  const uint32_t most = 0xFFFFFFFE;
  const std::string header = kRiff + kPcmFormat + ChunkHeader("data", most);
  WriteSparse(Path("huge.wav"), static_cast<long long>(header.size()) + most, {{0, header + audio}});
  // The tone after 1 GB of a chunk of another kind (past 2 GB, libsndfile
  // refuses the file).
  const uint32_t junk = kGigabyte;
  const std::string tail = kPcmFormat + ChunkHeader("data", static_cast<uint32_t>(audio.size())) + audio;
  WriteSparse(Path("junk.wav"), kRiff.size() + 8 + junk + tail.size(),
              {{0, kRiff + ChunkHeader("JUNK", junk)}, {kRiff.size() + 8 + junk, tail}});

  for (const char* name : {"huge.wav", "junk.wav"}) {
    SCOPED_TRACE(name);
    const ProgramRun run = Play("--fast --seconds 0.5 --input " + Path(name));
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_LT(seconds, kPromptly);
    const WavFile output = WavFile::Read(Path("out.wav"));
    ASSERT_EQ(output.Samples.size(), 4000u);
    EXPECT_TRUE(std::equal(output.Samples.begin(), output.Samples.end(), tone.Samples.begin()));
  }
  EXPECT_LT(PeakChildMegabytes(), kLittleMemory);
}

// What cannot play is refused at once, with the reason: not read whole, not
// waited on (a run that takes longer than kPromptly is stopped, and fails).
TEST_F(VelloraPlayTest, AnInputThatCannotPlayIsRefusedAtOnceWithTheReason) {
  Register();
  ASSERT_EQ(RunProgram(VELLORA_PLAY_PATH, "--fast --seconds 1 --out " + Path("in.wav")).exitStatus, 0);
  const std::string recorded = ReadFile(Path("in.wav"));
  ASSERT_EQ(symlink(Path("in.wav").c_str(), Path("link.wav").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  WriteSparse(Path("zeros.bin"), 4 * kGigabyte, {});
  // A RIFF header, then nothing but empty chunks with no name.
  WriteSparse(Path("empty-chunks.wav"), 4 * kGigabyte, {{0, kRiff}});
  WriteFile(Path("claims-more.wav"),
            kRiff + ChunkHeader("fmt ", 0xFFFFFFF0) + kPcmFormat.substr(8) + ChunkHeader("data", 2) + "ab");
  // A WAV file cut short within its header, and a text file.
  WriteFile(Path("truncated.wav"), recorded.substr(0, 30));
  WriteFile(Path("notes.txt"), "These are notes, not audio.\n");

  struct Case {
    std::string arguments;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"--input /dev/zero", "cannot read /dev/zero: not a regular file"},
      {"--input " + Path("fifo"), "cannot read " + Path("fifo") + ": not a regular file"},
      {"--input " + Folder(), "cannot read " + Folder() + ": not a regular file"},
      {"--input " + Path("missing.wav"), "cannot read " + Path("missing.wav") + ": "},
      // The input is read as it plays: recording into it would destroy it.
      {"--input " + Path("in.wav") + " --out " + Path("link.wav"), "it is the --input file"},
  };
  // What libsndfile cannot read, with its reason.
  for (const char* name : {"zeros.bin", "empty-chunks.wav", "claims-more.wav", "truncated.wav", "notes.txt"}) {
    cases.push_back({"--input " + Path(name), "cannot read " + Path(name) + ": " + SndfileReason(Path(name))});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ProgramRun run = RunProgram("timeout " + std::to_string(kPromptly) + " " VELLORA_PLAY_PATH,
                                      "--fast --out " + Path("out.wav") + " " + c.arguments);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
  }
  EXPECT_TRUE(ReadFile(Path("in.wav")) == recorded) << "the input was recorded over";
  EXPECT_LT(PeakChildMegabytes(), kLittleMemory);
}

// The producer pushes the tone in bursts, now and then too late: the
// program plays until the stream's end, and the recording holds the very
// tone the callback plays, all of the requested length of it, with silence
// only where, and as much as, the summary says the queue ran short.
TEST_F(VelloraPlayTest, PushesTheWholeToneWithSilenceOnlyWhereTheQueueRanShort) {
  Register();
  ASSERT_EQ(RunProgram(VELLORA_PLAY_PATH, "--fast --seconds 1 --out " + Path("fed.wav")).exitStatus, 0);
  const ProgramRun run = Play("--push --seconds 1 --no-sound");
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  const auto reported = ReportedSilence(run.output, 0);
  ASSERT_TRUE(reported) << run.output;
  ASSERT_GT(*reported, 0u) << "the producer stalls before its audio ends: the queue runs dry";
  EXPECT_LT(*reported, 4000u) << "the producer hardly kept up";
  const WavFile pushed = WavFile::Read(Path("out.wav"));
  ASSERT_TRUE(pushed.Valid);
  EXPECT_EQ(pushed.Samples.size(), 8000u + *reported);
  std::size_t silence = 0;
  EXPECT_TRUE(IsWithGapsOfSilence(pushed, WavFile::Read(Path("fed.wav")), silence));
  EXPECT_EQ(silence, *reported);
  char played[100];
  std::snprintf(played, sizeof(played), "pushed 1.000 s of a 440 Hz tone, played with %.3f s of underrun silence",
                static_cast<double>(*reported) / 8000);
  EXPECT_NE(run.output.find(played), std::string::npos) << played << " in " << run.output;
}

// The sign changes a second of one channel over its frames that are not
// silent: a tone's rate, whatever silence was put in.
double ToneCrossingsPerSecond(const WavFile& file, int channel) {
  std::vector<double> sounding;
  for (double value : file.Channel(channel)) {
    if (value != 0) {
      sounding.push_back(value);
    }
  }
  long crossings = 0;
  for (std::size_t at = 1; at < sounding.size(); ++at) {
    crossings += (sounding[at - 1] < 0) != (sounding[at] < 0);
  }
  return sounding.empty() ? 0 : crossings * double(file.SamplesPerSecond) / double(sounding.size());
}

// A figure of the summary, by the pattern of its one group.
std::optional<long long> Reported(const std::string& output, const std::string& pattern) {
  std::smatch match;
  if (!std::regex_search(output, match, std::regex(pattern))) {
    return std::nullopt;
  }
  return std::stoll(match[1]);
}

// Any format that the filter streams plays its tone, recorded in that very
// format (float as WAVE_FORMAT_EXTENSIBLE with its 'fact' chunk): the length
// rounded to whole frames, the same tone in both channels or a tone of its
// own in the right one, without a gap; with buffers of 45 ms of the format
// unless --buffer-bytes says otherwise, fast or in real time. The summary
// says the format.
TEST_F(VelloraPlayTest, PlaysTheToneInTheFormatChosen) {
  Register();
  struct Case {
    const char* arguments;
    uint16_t subFormat;
    uint16_t channels;
    uint32_t rate;
    std::size_t frames;
    double left;   // Hz
    double right;  // Hz, in stereo
    const char* summary;
  };
  const Case cases[] = {
      {"--fast --seconds 1 --rate 48000 --channels 2", WavFile::kPcm, 2, 48000, 48000, 440, 440,
       "a 440 Hz tone at 48000 Hz stereo 16-bit through"},
      {"--fast --seconds 1 --rate 44100 --channels 2 --float --tone 1000 --tone-right 660", WavFile::kIeeeFloat, 2, 44100, 44100,
       1000, 660, "a 1000 Hz tone (left) and a 660 Hz tone (right) at 44100 Hz stereo 32-bit float through"},
      {"--fast --seconds 1 --rate 16000 --tone 5000", WavFile::kPcm, 1, 16000, 16000, 5000, 0,
       "delivered"},  // a tone past the 8000 Hz rate's highest
      {"--fast --rate 11025 --float --seconds 0.5 --buffer-bytes 400", WavFile::kIeeeFloat, 1, 11025, 5513, 440, 0,
       "buffers of 400 bytes delivered"},  // 5512.5 frames, rounded to the nearest
      {"--no-sound --rate 48000 --channels 2 --seconds 0.5", WavFile::kPcm, 2, 48000, 24000, 440, 440,
       "buffers of 8640 bytes delivered"},  // in real time, 45 ms buffers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ProgramRun run = Play(c.arguments);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_NE(run.output.find(c.summary), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(std::to_string(c.frames) + " samples to "), std::string::npos) << run.output;
    const WavFile file = WavFile::Read(Path("out.wav"));
    ASSERT_TRUE(file.Valid);
    EXPECT_EQ(file.SubFormat, c.subFormat);
    EXPECT_EQ(file.FormatTag, c.subFormat == WavFile::kPcm ? WavFile::kPcm : WavFile::kExtensible);
    EXPECT_EQ(file.BitsPerSample, c.subFormat == WavFile::kPcm ? 16 : 32);
    EXPECT_EQ(file.Channels, c.channels);
    EXPECT_EQ(file.SamplesPerSecond, c.rate);
    EXPECT_EQ(file.Frames(), c.frames);
    EXPECT_LE(file.LongestSilence(), 2u) << "a gap in the tone";
    const double tones[] = {c.left, c.right};
    for (int channel = 0; channel < c.channels; ++channel) {
      SCOPED_TRACE(channel);
      EXPECT_NEAR(file.ZeroCrossingsPerSecond(channel), 2 * tones[channel], 4);
      EXPECT_NEAR(file.Peak(channel), 0.5, 0.01);
    }
  }
}

// An input plays in the format chosen: its rate converted, a mono file in
// both channels of stereo, a stereo file mixed down to mono or kept channel
// for channel, its level kept; a file that is 16-bit PCM of the very rate
// and channels plays as it is, sample for sample.
TEST_F(VelloraPlayTest, ConvertsAnInputToTheFormatChosen) {
  Register();
  struct Case {
    const char* name;
    int format;
    int rate;
    std::vector<double> levels;  // per channel of the file
    const char* arguments;
    std::vector<double> peaks;  // per channel of the recording
    const char* input;
  };
  const Case cases[] = {
      {"mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, {0.5}, "--rate 48000 --channels 2", {0.5, 0.5},
       "44100 Hz mono 16-bit PCM WAV converted to 48000 Hz stereo 16-bit"},
      {"stereo.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, {0.5, 0.3}, "--rate 16000", {0.4},
       "22050 Hz stereo 32-bit float WAV converted to 16000 Hz mono 16-bit"},
      {"float.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000, {0.5, 0.3}, "--rate 44100 --channels 2 --float",
       {0.5, 0.3}, "48000 Hz stereo 24-bit FLAC converted to 44100 Hz stereo 32-bit float"},
      {"same.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, {0.5, 0.3}, "--rate 48000 --channels 2", {0.5, 0.3},
       "48000 Hz stereo 16-bit PCM WAV, played as it is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTone(Path(c.name), c.format, c.rate, c.levels, 440, 1.2);
    const ProgramRun run = Play(std::string("--fast --seconds 1 ") + c.arguments + " --input " + Path(c.name));
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_NE(run.output.find(std::string("input: the first 1.000 s of 1.200 s of ") + c.input + "\n"),
              std::string::npos)
        << run.output;
    const WavFile output = WavFile::Read(Path("out.wav"));
    ASSERT_TRUE(output.Valid);
    ASSERT_EQ(output.Channels, c.peaks.size());
    EXPECT_EQ(output.Frames(), output.SamplesPerSecond);
    EXPECT_LE(output.LongestSilence(), 2u) << "a gap in the tone";
    for (int channel = 0; channel < output.Channels; ++channel) {
      SCOPED_TRACE(channel);
      EXPECT_NEAR(output.ZeroCrossingsPerSecond(channel), 880, 4);
      EXPECT_NEAR(output.Peak(channel), c.peaks[channel], 0.03);
    }
  }
  // Played as it is: the file's own samples.
  SF_INFO info{};
  SNDFILE* file = sf_open(Path("same.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  std::vector<int16_t> samples(48000 * 2);
  EXPECT_EQ(sf_readf_short(file, samples.data(), 48000), 48000);
  sf_close(file);
  EXPECT_EQ(WavFile::Read(Path("out.wav")).Samples, samples);
}

// A pushed stream in another format, its queue plain or leaky: the summary
// gives the queue's length, its highest fill (never past the length) and
// what it dropped, and the recording holds the tone in both channels, every
// frame pushed less those dropped, with the underrun silence: to the frame.
// A plain queue drops nothing; the leaky one, whose bursts overflow it,
// drops whole frames.
TEST_F(VelloraPlayTest, PushesIntoAPlainOrLeakyQueueCountingWhatItDropped) {
  Register();
  constexpr long long kFrameBytes = 4;  // 16-bit stereo
  constexpr long long kPushedFrames = 2 * 48000;
  for (const bool leaky : {false, true}) {
    SCOPED_TRACE(leaky ? "leaky" : "plain");
    const ProgramRun run =
        Play(std::string("--push --seconds 2 --no-sound --rate 48000 --channels 2") + (leaky ? " --leaky" : ""));
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    const std::string queue = leaky ? "leaky queue" : "queue";
    const auto capacity = Reported(run.output, ", " + queue + " of (\\d+) bytes \\(500\\.0 ms\\): ");
    const auto highest = Reported(run.output, "at most (\\d+) bytes \\([0-9.]+ ms\\) queued");
    const auto dropped = Reported(run.output, "queued, (\\d+) bytes \\([0-9.]+ s\\) dropped");
    const auto silence = Reported(run.output, "underrun\\(s\\) \\((\\d+) bytes of silence\\)");
    ASSERT_TRUE(capacity && highest && dropped && silence) << run.output;
    EXPECT_EQ(*capacity, 48000 / 2 * kFrameBytes);
    EXPECT_GT(*highest, 0);
    EXPECT_LE(*highest, *capacity);
    EXPECT_EQ(*dropped % kFrameBytes, 0);
    if (leaky) {
      EXPECT_GT(*dropped, 0) << run.output;
    } else {
      EXPECT_EQ(*dropped, 0) << run.output;
    }
    EXPECT_NE(run.output.find("pushed 2.000 s of a 440 Hz tone at 48000 Hz stereo 16-bit, played with"),
              std::string::npos)
        << run.output;
    const WavFile file = WavFile::Read(Path("out.wav"));
    ASSERT_TRUE(file.Valid);
    EXPECT_EQ(file.Channels, 2);
    EXPECT_EQ(static_cast<long long>(file.Frames()), kPushedFrames + (*silence - *dropped) / kFrameBytes);
    for (int channel = 0; channel < 2; ++channel) {
      // Each drop or gap may add a crossing or take one away.
      EXPECT_NEAR(ToneCrossingsPerSecond(file, channel), 880, 20) << channel;
    }
  }
}

// Streams run together, each its own filter with its own tone (50 Hz apart)
// and file; with --push each has its own queue and producer.
TEST_F(VelloraPlayTest, StreamsPlayTogetherEachWithItsOwnToneAndFile) {
  Register();
  const ProgramRun fed = Play("--streams 2 --fast --seconds 1");
  ASSERT_EQ(fed.exitStatus, 0) << fed.output;
  const WavFile tones[] = {WavFile::Read(Path("out-1.wav")), WavFile::Read(Path("out-2.wav"))};
  const double crossings[] = {880, 980};
  for (int stream = 0; stream < 2; ++stream) {
    SCOPED_TRACE(stream + 1);
    EXPECT_NE(fed.output.find("stream " + std::to_string(stream + 1) + ": played"), std::string::npos) << fed.output;
    EXPECT_EQ(tones[stream].Samples.size(), 8000u);
    EXPECT_NEAR(tones[stream].ZeroCrossingsPerSecond(), crossings[stream], 2);
    EXPECT_LE(tones[stream].LongestSilence(), 2u) << "a gap in the tone";
  }

  const ProgramRun pushed = Play("--streams 2 --push --seconds 1 --no-sound");
  ASSERT_EQ(pushed.exitStatus, 0) << pushed.output;
  const char* files[] = {"out-1.wav", "out-2.wav"};
  for (int stream = 0; stream < 2; ++stream) {
    SCOPED_TRACE(stream + 1);
    const WavFile file = WavFile::Read(Path(files[stream]));
    const auto reported = ReportedSilence(pushed.output, stream + 1);
    ASSERT_TRUE(reported) << pushed.output;
    EXPECT_EQ(file.Samples.size(), 8000u + *reported);
    std::size_t silence = 0;
    EXPECT_TRUE(IsWithGapsOfSilence(file, tones[stream], silence));
    EXPECT_EQ(silence, *reported);
  }
}

TEST_F(VelloraPlayTest, RefusesABadCommandLine) {
  for (const char* arguments : {"--seconds 0", "--seconds x", "--seconds 0.00006", "--tone 5000", "--buffer-bytes 7",
                                "--buffer-bytes", "--what", "--out ''", "--streams 0", "--streams 65", "--streams 1.5",
                                "--streams 64 --tone 1000", "--push --fast", "--rate 7999", "--rate 192001",
                                "--rate 44100.5", "--channels 0", "--channels 3", "--tone-right 300",
                                "--channels 2 --silence --tone-right 300", "--rate 16000 --tone 8000",
                                "--channels 2 --tone-right 4000", "--leaky", "--channels 2 --buffer-bytes 722",
                                "--float --buffer-bytes 6", "--rate 192000 --seconds 0.000002"}) {
    const ProgramRun run = RunProgram(VELLORA_PLAY_PATH, arguments);
    EXPECT_EQ(run.exitStatus, 2) << arguments << ": " << run.output;
    // The one problem, not the whole help.
    EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << arguments << ": " << run.output;
    EXPECT_NE(run.output.find("; see vellora-play --help\n"), std::string::npos) << arguments << ": " << run.output;
  }
  // A refusal that depends on the format gives the bounds of the format
  // played, wherever --rate stands.
  struct Bound {
    const char* arguments;
    const char* message;
  };
  const Bound bounds[] = {
      {"--seconds 0 --rate 48000", "from one sample (2.08333e-05) to 86400"},
      {"--seconds 90000 --rate 48000", "from one sample (2.08333e-05) to 86400"},
      {"--tone 0 --rate 48000", "--tone takes a frequency in Hz above 0 and below 24000 (half the 48000 Hz rate)"},
      {"--tone-right x --channels 2 --rate 48000",
       "--tone-right takes a frequency in Hz above 0 and below 24000 (half the 48000 Hz rate)"},
  };
  for (const Bound& bound : bounds) {
    const ProgramRun run = RunProgram(VELLORA_PLAY_PATH, bound.arguments);
    EXPECT_EQ(run.exitStatus, 2) << bound.arguments << ": " << run.output;
    EXPECT_NE(run.output.find(bound.message), std::string::npos) << bound.arguments << ": " << run.output;
  }
}

// A file that cannot be created is named, with why, the code in hex and
// the code's name. That is checked first, before the module is even looked
// up (nothing is registered for the first cases), and the check leaves no
// file behind. A device that takes no data fails at its first write.
TEST_F(VelloraPlayTest, AFileThatCannotBeCreatedIsNamedWithWhy) {
  struct Case {
    std::string out;
    const char* why;
  };
  const Case cases[] = {
      {Path("missing/folder/out.wav"), "path not found (0x80070003 HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))"},
      {Folder(), "access denied (0x80070005 HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED))"},
      {Folder() + "/" + std::string(300, 'n') + ".wav",
       "file name too long (0x800700CE HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE))"},
      {Path("fifo.wav"), "not supported (0x80070032 HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED))"},
      {"/dev/full", "disk full (0x80070070 HRESULT_FROM_WIN32(ERROR_DISK_FULL))"},
  };
  ASSERT_EQ(mkfifo(Path("fifo.wav").c_str(), 0600), 0);
  for (const Case& c : cases) {
    if (c.out == "/dev/full") {
      Register();
    }
    const ProgramRun run = Play("--fast --out '" + c.out + "'");
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.output, "vellora-play: cannot write " + c.out + ": " + c.why + "\n");
  }
  // A failure after the check leaves no file behind, and a link to a file
  // yet to be made stays a link.
  const std::string key = "CLSID\\{0DD7B044-4226-4740-87E0-BB92C13564AB}\\InprocServer32";
  const std::string gone = Path("gone/libvellora.so");
  ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, key.c_str(), REG_SZ, gone.c_str(), static_cast<DWORD>(gone.size())),
            ERROR_SUCCESS);
  ASSERT_EQ(symlink(Path("target.wav").c_str(), Path("link.wav").c_str()), 0);
  for (const char* out : {"new.wav", "link.wav"}) {
    const ProgramRun run = Play("--fast --out '" + Path(out) + "'");
    EXPECT_NE(run.output.find("the registered module " + gone + " cannot be loaded"), std::string::npos)
        << run.output;
  }
  EXPECT_FALSE(std::filesystem::exists(Path("new.wav")));
  EXPECT_FALSE(std::filesystem::exists(Path("target.wav")));
  EXPECT_TRUE(std::filesystem::is_symlink(Path("link.wav")));
}

// The summary says where the sound went, or why there was none. (The sound
// server's side, with a server, is the renderer's test.)
TEST_F(VelloraPlayTest, TheSummarySaysWhereTheSoundWent) {
  Register();
  struct Case {
    std::string environment;
    const char* arguments;
    const char* route;
  };
  // No server: none named and no socket where the user's would be.
  const std::string noServer = "env -u VELLORA_SOUND -u PULSE_SERVER XDG_RUNTIME_DIR='" + Folder() + "' ";
  const Case cases[] = {
      {noServer, "--seconds 0.2", "no sound server reachable: recorded only, 1600 samples to "},
      {noServer, "--seconds 0.2 --no-sound", "no sound (--no-sound): recorded only, 1600 samples to "},
      {noServer, "--fast --seconds 0.2", "no sound without a clock (--fast): recorded only, 1600 samples to "},
      {"env VELLORA_SOUND=off ", "--seconds 0.2", "no sound (VELLORA_SOUND=off): recorded only, 1600 samples to "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment + c.arguments);
    const ProgramRun run =
        RunProgram(c.environment + VELLORA_PLAY_PATH, "--out '" + Path("out.wav") + "' " + c.arguments);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_NE(run.output.find(std::string(c.route) + Path("out.wav") + "\n"), std::string::npos) << run.output;
  }
}

// The summary accounts for every buffer: without a clock the graph streams
// on past the recorded length until the program stops it, and the summary
// says how many buffers the recording holds and how many went past it. A
// silent last buffer is called silence, not a level.
TEST_F(VelloraPlayTest, TheSummaryAccountsForEveryBufferAndCallsSilenceSilence) {
  Register();
  const ProgramRun run = Play("--fast --silence --seconds 60");
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  std::smatch figures;
  ASSERT_TRUE(std::regex_search(run.output, figures,
                                std::regex("(\\d+) buffers of 720 bytes delivered(?: \\((\\d+) in the recording; "
                                           "(\\d+) more streamed past its end until the graph stopped\\))?")))
      << run.output;
  const long long recorded = (60 * 8000 * 2 + 719) / 720;
  const long long delivered = std::stoll(figures[1]);
  if (delivered == recorded) {
    EXPECT_FALSE(figures[2].matched) << run.output;
  } else {
    ASSERT_TRUE(figures[2].matched) << run.output;
    EXPECT_EQ(std::stoll(figures[2]), recorded);
    EXPECT_EQ(std::stoll(figures[3]), delivered - recorded);
  }
  EXPECT_NE(run.output.find("last buffer: silence;"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("dBFS"), std::string::npos) << run.output;
}

// A disk that fills while playing (here the file size limit, which fails a
// write as a full disk does): the program stops at once, names the file and
// why, and leaves a valid file holding the whole samples that fitted, with
// the tone intact. Fast, in real time and with several streams alike.
// "At once": the audio's own time and kStartAndStop, well short of the 5 s
// after which a program that only watched for progress would give up.
constexpr double kStartAndStop = 2.5;  // seconds, sanitizer builds included

TEST_F(VelloraPlayTest, AFullDiskEndsThePlayAtOnceWithAValidFile) {
  Register();
  struct Case {
    const char* arguments;
    double audio;  // seconds
  };
  const Case cases[] = {
      {"--fast", 0},
      {"--no-sound", 0.5},  // the 4000 samples
      {"--streams 2 --no-sound", 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    ProgramRun run;
    {
      FileSizeLimit limit(44 + 8001, false);  // 4000 samples and half of one
      run = Play(std::string("--seconds 20 ") + c.arguments);
    }
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_LE(seconds, c.audio + kStartAndStop);
    std::smatch failed;
    ASSERT_TRUE(std::regex_search(run.output, failed, std::regex("cannot write (\\S+): disk full \\(0x80070070 ")))
        << run.output;
    const WavFile file = WavFile::Read(failed[1]);
    ASSERT_TRUE(file.Valid) << failed[1];
    EXPECT_EQ(file.Samples.size(), 4000u);
    EXPECT_LE(file.LongestSilence(), 2u) << "a gap in the tone";
  }
}

// The same with a disk that is really full: a 16 KB file system of its own
// (mounted in a mount namespace of the run's own, as an unprivileged user
// may where user namespaces are allowed; skipped elsewhere).
TEST_F(VelloraPlayTest, AReallyFullDiskEndsThePlayAtOnceWithAValidFile) {
  Register();
  const std::string disk = Path("disk");
  std::filesystem::create_directory(disk);
  const std::string mountDisk = "unshare --user --map-root-user --mount sh -c 'mount -t tmpfs -o size=16k tmpfs " +
                                disk + " 2>/dev/null || exit 77; ";
  if (RunProgram(mountDisk + "exit 0'", "").exitStatus != 0) {
    GTEST_SKIP() << "no file system of our own can be mounted here";
  }
  const std::pair<const char*, double> cases[] = {{"--fast", 0}, {"--no-sound", 1.0}};  // 16 KB hold a second
  for (const auto& [arguments, audio] : cases) {
    SCOPED_TRACE(arguments);
    const auto start = std::chrono::steady_clock::now();
    // The file is copied out before the file system goes with the namespace.
    const ProgramRun run =
        RunProgram(mountDisk + "timeout 20 " + VELLORA_PLAY_PATH + " --seconds 20 --out " + disk + "/out.wav " +
                       arguments + "; status=$?; cp " + disk + "/out.wav " + Path("kept.wav") + "; exit $status'",
                   "");
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_LE(seconds, audio + kStartAndStop);
    EXPECT_NE(run.output.find("vellora-play: cannot write " + disk + "/out.wav: disk full (0x80070070"),
              std::string::npos)
        << run.output;
    const WavFile file = WavFile::Read(Path("kept.wav"));
    ASSERT_TRUE(file.Valid);
    EXPECT_GT(file.Samples.size(), 4000u);
    EXPECT_LE(file.LongestSilence(), 2u) << "a gap in the tone";
  }
}

// Ctrl-C while playing (a person ending a long run): the program stops its
// graphs as at the end of a run and leaves each recording valid, its header
// matching the audio it holds, rather than dying with headers that claim
// no audio. A plain run and pushed streams alike.
TEST_F(VelloraPlayTest, CtrlCStopsThePlayAndLeavesValidFiles) {
  Register();
  struct Case {
    const char* arguments;
    std::vector<const char*> files;
  };
  const Case cases[] = {
      {"--no-sound", {"out.wav"}},
      {"--push --streams 2 --no-sound", {"out-1.wav", "out-2.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // SIGINT once every recording holds more than half a second (however
    // long a loaded sanitizer build takes to start playing: at most 30 s);
    // SIGKILL 10 s later should the program not stop.
    std::string recordings;
    for (const char* name : c.files) {
      recordings += " '" + Path(name) + "'";
    }
    const std::string script =
        std::string("{ ") + VELLORA_PLAY_PATH + " --out '" + Path("out.wav") + "' --seconds 20 " + c.arguments +
        " & pid=$!; for file in" + recordings +
        "; do n=0; while [ $n -lt 300 ] && [ \"$(stat -c %s \"$file\" 2>/dev/null || echo 0)\" -lt 9044 ];"
        " do sleep 0.1; n=$((n + 1)); done; done; kill -INT $pid;"
        " ( sleep 10; kill -KILL $pid ) >/dev/null 2>&1 & guard=$!;"
        " wait $pid; status=$?; kill $guard 2>/dev/null; exit $status; }";
    const ProgramRun run = RunProgram(script, "");
    EXPECT_EQ(run.exitStatus, 128 + SIGINT);
    EXPECT_NE(run.output.find("vellora-play: stopped by SIGINT after "), std::string::npos) << run.output;
    for (const char* name : c.files) {
      const WavFile file = WavFile::Read(Path(name));
      EXPECT_TRUE(file.Valid) << name;
      EXPECT_GT(file.Samples.size(), 4000u) << name;  // at least half a second of the 4 s
    }
  }
}

// Names beyond ASCII, in every path the program is given or finds: the
// registry file, the registered module, the input and the recording (an
// existing folder, and a name whose UTF-16 needs a surrogate pair) reach
// the file system as they were given.
TEST_F(VelloraPlayTest, NamesBeyondAsciiReachTheFileSystemAsGiven) {
  const std::string folder = Path("d\u00efr");
  const std::string module = Path("m\u00f6d\u00fcl") + "/libvellora.so";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(Path("m\u00f6d\u00fcl"));
  std::filesystem::copy_file(VELLORA_MODULE_PATH, module);
  std::filesystem::create_directories(Path("r\u00ebg"));
  UseRegistry(Path("r\u00ebg") + "/registry");
  ASSERT_EQ(RunProgram(REGSVR_PATH, "'" + module + "'").exitStatus, 0);

  const std::string recorded = folder + "/caf\u00e9 \u266a.wav";
  ProgramRun run = RunProgram(VELLORA_PLAY_PATH, "--fast --seconds 1 --out '" + recorded + "'");
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_NE(run.output.find("through " + module), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("to " + recorded + "\n"), std::string::npos) << run.output;
  const WavFile tone = WavFile::Read(recorded);
  ASSERT_TRUE(tone.Valid);
  EXPECT_EQ(tone.Samples.size(), 8000u);

  const std::string replayed = folder + "/\U0001F3B5.wav";
  run = RunProgram(VELLORA_PLAY_PATH, "--fast --seconds 1 --input '" + recorded + "' --out '" + replayed + "'");
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(WavFile::Read(replayed).Samples, tone.Samples);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 2)
      << "no file under another name";

  run = RunProgram(VELLORA_PLAY_PATH, "--fast --out '" + folder + "/\xff.wav'");
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_NE(run.output.find("--out takes a file name in UTF-8"), std::string::npos) << run.output;
}

}  // namespace
