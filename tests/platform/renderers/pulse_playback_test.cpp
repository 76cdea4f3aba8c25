// The audio renderer's sound, heard back: a private PulseAudio daemon whose
// default sink is a null sink (consumed in real time, like a sound card) in a
// temporary folder, the sink's monitor recorded with parec, and the Windows
// tests' tone check run on the recording. Every test runs with
// VELLORA_SOUND=off; this one lifts it for its own daemon only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/renderers/renderer_fixture.h"

#if defined(__SANITIZE_THREAD__)
// libpulse is not built for ThreadSanitizer: its threads hand objects to one
// another through atomics and wake-ups that TSan cannot see, which it then
// reports as races between the library's own threads. Races whose stacks
// pass through the library are left out; the renderer's side of the sound
// output (its queue, its thread) stays checked.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "race:libpulse.so\n"
         "race:libpulse-simple.so\n"
         "race:libpulsecommon\n";
}
#endif

namespace renderer_test {
namespace {

using namespace std::chrono_literals;

std::optional<std::string> FindProgram(const std::string& name) {
  const char* path = getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string candidate = folders.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Sets (or, with none, removes) environment variables until it goes, then
// puts the earlier values back.
class ScopedEnvironment {
 public:
  using Values = std::map<std::string, std::optional<std::string>>;
  explicit ScopedEnvironment(const Values& values) {
    for (const auto& [name, value] : values) {
      const char* previous = getenv(name.c_str());
      previous_[name] = previous != nullptr ? std::optional<std::string>(previous) : std::nullopt;
      Set(name, value);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : previous_) {
      Set(name, value);
    }
  }

 private:
  static void Set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> previous_;
};

// A program run with its output in a file. It is ended (SIGTERM, then
// SIGKILL) and reaped when the object goes, whatever the test did, and the
// kernel ends it should this process die first.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& arguments, const std::string& output) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int file = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(file, 1);
      dup2(file, 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~ChildProcess() {
    if (pid_ > 0 && !Exited(0ms)) {
      kill(pid_, SIGTERM);
      if (!Exited(5s)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  void Signal(int number) { kill(pid_, number); }

  // Whether it has ended (and is reaped) within `limit`.
  bool Exited(std::chrono::milliseconds limit) {
    if (reaped_) {
      return true;
    }
    reaped_ = WaitUntil([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, limit);
    return reaped_;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// A reference clock that follows real time.
class RealTimeClock : public CountedFake<IReferenceClock> {
 public:
  RealTimeClock() : CountedFake(IID_IReferenceClock) {}
  static REFERENCE_TIME Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
               .count() /
           100;
  }
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* time) override {
    *time = Now();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR) override { return E_NOTIMPL; }
};

std::string ReadText(const std::string& path) {
  const std::vector<BYTE> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Runs a shell command; answers whether it exited with 0, and its output.
std::pair<bool, std::string> RunCommand(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    return {false, "could not run " + command};
  }
  std::string output;
  char line[512];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    output += line;
  }
  const int status = pclose(pipe);
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, output};
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// A private PulseAudio daemon whose default sink is a null sink, in a
// temporary folder named by HOME, XDG_RUNTIME_DIR and PULSE_SERVER for the
// length of the test (which therefore may make sound: VELLORA_SOUND is
// lifted). The daemon is always ended with the test.
class PulsePlaybackTest : public RendererTest {
 protected:
  static constexpr const char* kSink = "vellora_test_sink";

  void SetUp() override {
    RendererTest::SetUp();
    if (!STANDIN_HAS_SOUND) {
      GTEST_SKIP() << "the stand-in runtime was built without libpulse-simple";
    }
    for (const char* program : {"pulseaudio", "parec", "pactl", "python3"}) {
      programs_[program] = FindProgram(program).value_or("");
      if (programs_[program].empty()) {
        GTEST_SKIP() << "needs pulseaudio, parec and pactl (pulseaudio-utils) and python3; " << program
                     << " is missing";
      }
    }
    const std::string home = folder_.File("home");
    const std::string runtime = folder_.File("run");
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    const std::string socket = runtime + "/pulse/native";
    environment_.emplace(ScopedEnvironment::Values{{"HOME", home},
                                                   {"XDG_RUNTIME_DIR", runtime},
                                                   {"XDG_CONFIG_HOME", home + "/.config"},
                                                   {"PULSE_SERVER", "unix:" + socket},
                                                   {"VELLORA_SOUND", std::nullopt}});
    daemon_.emplace(std::vector<std::string>{programs_["pulseaudio"], "-n", "--daemonize=no", "--exit-idle-time=-1",
                                             "--system=false", "--disallow-exit", "-L",
                                             "module-native-protocol-unix auth-anonymous=1", "-L",
                                             std::string("module-null-sink sink_name=") + kSink},
                    folder_.File("pulse.log"));
    ASSERT_TRUE(daemon_->Started());
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(socket); })) << "the daemon did not start:\n"
                                                                            << ReadText(folder_.File("pulse.log"));
  }

  void TearDown() override {
    RendererTest::TearDown();
    daemon_.reset();
    environment_.reset();
  }

  // The playback streams the daemon has now; -1 when it cannot tell.
  int PlaybackStreams() {
    const auto [listed, lines] = RunCommand(Quoted(programs_["pactl"]) + " list short sink-inputs");
    return listed ? static_cast<int>(std::count(lines.begin(), lines.end(), '\n')) : -1;
  }

  std::map<std::string, std::string> programs_;
  TemporaryFolder folder_;
  std::optional<ScopedEnvironment> environment_;
  std::optional<ChildProcess> daemon_;
};

struct PlayedFormat {
  const char* name;
  WAVEFORMATEX format;
  const char* listedFormat;  // the stream's sample format as `pactl list sink-inputs` prints it

  friend std::ostream& operator<<(std::ostream& out, const PlayedFormat& given) { return out << given.name; }
};

class PulseFormatTest : public PulsePlaybackTest, public ::testing::WithParamInterface<PlayedFormat> {
 protected:
  // Records the sink's monitor to `file`, the channels in `channelMap`'s
  // order, until the recorder goes; fails the test when the monitor
  // delivers nothing.
  std::unique_ptr<ChildProcess> RecordMonitor(const std::string& file, const std::string& channelMap) {
    auto recorder = std::make_unique<ChildProcess>(
        std::vector<std::string>{programs_["parec"], "--latency-msec=50", "--file-format=wav", "--channels=2",
                                 "--channel-map=" + channelMap, "-d", std::string(kSink) + ".monitor", file},
        file + ".log");
    EXPECT_TRUE(WaitUntil([&] {
      std::error_code ignored;
      return std::filesystem::file_size(file, ignored) > 44 && !ignored;
    })) << "the monitor delivers nothing:\n"
        << ReadText(file + ".log");
    return recorder;
  }

  // Runs the Windows tests' tone check on a recording of the monitor.
  void ExpectTone(const std::string& file, int hertz) {
    SCOPED_TRACE(std::to_string(hertz) + " Hz in " + file);
    const auto [heard, lines] = RunCommand(Quoted(programs_["python3"]) + " " + Quoted(TONE_CHECK_PATH) + " " +
                                           Quoted(file) + " " + std::to_string(hertz));
    EXPECT_TRUE(heard) << lines;
    std::cout << lines;
  }
};

// The server is given the stream at the renderer's format (its sample
// type, rate and channels), and what it plays is the tone rendered: the
// left channel's 440 Hz, and for stereo the right channel's 660 Hz in the
// monitor's right channel.
TEST_P(PulseFormatTest, TheAudioRendererPlaysItsFormatAndTheSinkMonitorHearsTheTone) {
  const WAVEFORMATEX format = GetParam().format;
  const bool stereo = format.nChannels == 2;
  const std::string left = folder_.File("left.wav");
  const std::string right = folder_.File("right.wav");
  const std::unique_ptr<ChildProcess> leftRecorder = RecordMonitor(left, "front-left,front-right");
  const std::unique_ptr<ChildProcess> rightRecorder = stereo ? RecordMonitor(right, "front-right,front-left") : nullptr;

  // Two seconds of the tone in 45 ms samples, played against a clock that
  // follows real time.
  const long frames = static_cast<long>(format.nSamplesPerSec) * 45 / 1000;
  Create(CLSID_AudioRender);
  Connect(format, 2, frames * format.nBlockAlign);
  RealTimeClock clock;
  ASSERT_EQ(filter_->SetSyncSource(&clock), S_OK);
  Pause();
  Run(RealTimeClock::Now() + 1'000'000);
  constexpr int kSamples = 45;
  for (int sample = 0; sample < kSamples; ++sample) {
    const REFERENCE_TIME start = sample * 450'000LL;
    ASSERT_EQ(source_.Push(Tone(format, sample * frames, frames), Times{start, start + 450'000}), S_OK);
  }
  const auto [listed, streams] = RunCommand(Quoted(programs_["pactl"]) + " list sink-inputs");
  EXPECT_TRUE(listed) << streams;
  // The label is the sound server's own, in the listing it prints.
  const std::string serverLabel = "Sample Specification: ";
  EXPECT_NE(streams.find(serverLabel + GetParam().listedFormat), std::string::npos)
      << streams;
  std::this_thread::sleep_for(700ms);  // what the server still holds
  EXPECT_EQ(filter_->Stop(), S_OK);
  EXPECT_EQ(filter_->SetSyncSource(nullptr), S_OK);
  const StandinRenderStatistics statistics = Statistics();
  EXPECT_EQ(statistics.SamplesRendered, kSamples);
  EXPECT_EQ(statistics.BytesRendered, kSamples * frames * format.nBlockAlign);
  // A machine busy with other builds can hold the streaming thread past a
  // sample's time now and then; what the listener hears is checked below,
  // by the tone's gaps in the monitor's recording.
  EXPECT_LE(statistics.LateSamples, 2);
  EXPECT_EQ(statistics.Sound, StandinSoundPlayed);
  EXPECT_EQ(statistics.SoundServer, std::string(getenv("PULSE_SERVER")));
  EXPECT_EQ(statistics.SoundSink, std::string()) << "the default sink";

  std::this_thread::sleep_for(200ms);
  for (ChildProcess* recorder : {leftRecorder.get(), rightRecorder.get()}) {
    if (recorder != nullptr) {
      recorder->Signal(SIGINT);
      ASSERT_TRUE(recorder->Exited(5s));
    }
  }
  ExpectTone(left, 440);
  if (stereo) {
    ExpectTone(right, 660);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, PulseFormatTest,
                         ::testing::Values(PlayedFormat{"Mono8kHz16Bit", Pcm(8000, 1, 16), "s16le 1ch 8000Hz"},
                                           PlayedFormat{"Stereo48kHz16Bit", Pcm(48000, 2, 16), "s16le 2ch 48000Hz"},
                                           PlayedFormat{"Stereo44kHzFloat", Float(44100, 2), "float32le 2ch 44100Hz"},
                                           PlayedFormat{"Mono16kHz16Bit", Pcm(16000, 1, 16), "s16le 1ch 16000Hz"}),
                         [](const auto& info) { return info.param.name; });

// With the sound on, a renderer opens a playback stream as it leaves the
// stopped state and closes it at Stop; SetSoundOutput(FALSE) and
// VELLORA_SOUND=off each keep it from opening one at all. Its statistics
// say which.
TEST_F(PulsePlaybackTest, TurnedOffTheRendererOpensNoStream) {
  Create(CLSID_AudioRender);
  Connect();
  RealTimeClock clock;
  ASSERT_EQ(filter_->SetSyncSource(&clock), S_OK);
  ASSERT_EQ(PlaybackStreams(), 0);
  const auto playFor = [&](std::chrono::milliseconds length) {
    Pause();
    Run(RealTimeClock::Now());
    EXPECT_EQ(source_.Push(Bytes(720, 1), Times{0, 450'000}), S_OK);
    std::this_thread::sleep_for(length);
  };

  playFor(0ms);
  EXPECT_TRUE(WaitUntil([&] { return PlaybackStreams() == 1; })) << "sound on: one stream";
  EXPECT_EQ(filter_->Stop(), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return PlaybackStreams() == 0; })) << "gone at Stop";
  EXPECT_EQ(Statistics().Sound, StandinSoundPlayed);

  ASSERT_EQ(control_->SetSoundOutput(FALSE), S_OK);
  playFor(500ms);
  EXPECT_EQ(PlaybackStreams(), 0) << "SetSoundOutput(FALSE)";
  EXPECT_EQ(filter_->Stop(), S_OK);
  EXPECT_EQ(Statistics().Sound, StandinSoundOff);

  ASSERT_EQ(control_->SetSoundOutput(TRUE), S_OK);
  {
    ScopedEnvironment off(ScopedEnvironment::Values{{"VELLORA_SOUND", "off"}});
    playFor(500ms);
    EXPECT_EQ(PlaybackStreams(), 0) << "VELLORA_SOUND=off";
    EXPECT_EQ(filter_->Stop(), S_OK);
    EXPECT_EQ(Statistics().Sound, StandinSoundOff);
  }
  EXPECT_EQ(filter_->SetSyncSource(nullptr), S_OK);
}

// A server that stops answering (here: its daemon stopped) neither holds up
// rendering nor a Stop: not while the renderer is streaming to it, and not
// while a new session is still connecting to it.
TEST_F(PulsePlaybackTest, AServerThatStopsAnsweringHoldsUpNoStop) {
  Create(CLSID_AudioRender);
  Connect();
  RealTimeClock clock;
  ASSERT_EQ(filter_->SetSyncSource(&clock), S_OK);
  const auto stopsPromptly = [&] {
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(filter_->Stop(), S_OK);
    return std::chrono::steady_clock::now() - before < 2s;
  };

  Pause();
  ASSERT_TRUE(WaitUntil([&] { return PlaybackStreams() == 1; }));
  daemon_->Signal(SIGSTOP);
  Run(RealTimeClock::Now() + 1'000'000);
  // Two seconds of samples, rendered at their times though the server takes
  // none of them once its buffer is full.
  for (int sample = 0; sample < 45; ++sample) {
    ASSERT_EQ(source_.Push(Bytes(720, BYTE(sample)), Times{sample * 450'000LL, (sample + 1) * 450'000LL}), S_OK);
  }
  // A renderer held up by the server would fall further behind with each
  // sample once the server's buffer is full; a loaded machine may make one
  // or two late on its own.
  EXPECT_LT(Statistics().LateSamples, 5);
  EXPECT_TRUE(stopsPromptly()) << "while writing to the server";

  Pause();
  Run(RealTimeClock::Now());
  EXPECT_EQ(source_.Push(Bytes(720, 1), Times{0, 450'000}), S_OK);
  EXPECT_TRUE(stopsPromptly()) << "while connecting to the server";
  daemon_->Signal(SIGCONT);
  EXPECT_EQ(filter_->SetSyncSource(nullptr), S_OK);
}

}  // namespace
}  // namespace renderer_test
