#include "tools/vellora_play/play_options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "include/vellora.h"
#include "tools/common/wide_text.h"

namespace {

// A day of audio is more than anyone plays from a terminal, and keeps every
// byte count far inside 64 bits.
constexpr double kLongestSeconds = 24 * 3600;
// The length is played and recorded in whole samples, rounded to the
// nearest: a length that rounds to none is refused, since the renderer
// takes a bound of none as no bound at all.
constexpr double kSampleRate = VELLORA_SAMPLES_PER_SECOND;
constexpr long kLargestBuffer = 16 * 1024 * 1024;
// Each stream has a file and a summary line of its own: 64 are plenty to
// listen to and to check, and with the default tone all of theirs (50 Hz
// apart) stay below half the rate.
constexpr long kMostStreams = 64;
constexpr double kHighestToneHz = kSampleRate / 2;

bool ParseNumber(const char* text, double& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text, &end);
  return errno == 0 && end != text && *end == '\0' && std::isfinite(value);
}

bool ParseWhole(const char* text, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0';
}

// The value that follows option `name`, or none (with `error` set).
const char* ValueOf(int argc, char** argv, int& index, std::string& error) {
  if (index + 1 >= argc) {
    error = std::string(argv[index]) + " needs a value";
    return nullptr;
  }
  return argv[++index];
}

bool ParseOption(int argc, char** argv, int& index, PlayOptions& options, std::string& error) {
  const std::string name = argv[index];
  if (name == "--help" || name == "-h") {
    options.Help = true;
    return true;
  }
  if (name == "--fast") {
    options.Fast = true;
    return true;
  }
  if (name == "--no-sound") {
    options.Sound = false;
    return true;
  }
  if (name == "--silence") {
    options.Feed = FeedKind::Silence;
    return true;
  }
  if (name == "--push") {
    options.Push = true;
    return true;
  }
  const char* value = nullptr;
  if (name == "--seconds" || name == "--tone" || name == "--input" || name == "--buffer-bytes" || name == "--out" ||
      name == "--streams") {
    value = ValueOf(argc, argv, index, error);
    if (value == nullptr) {
      return false;
    }
  } else {
    error = "unknown option " + name;
    return false;
  }
  if (name == "--seconds") {
    if (!ParseNumber(value, options.Seconds) || options.Seconds > kLongestSeconds || RequestedSamples(options) < 1) {
      error = "--seconds takes a number of seconds from one sample (0.000125) to 86400";
      return false;
    }
  } else if (name == "--tone") {
    if (!ParseNumber(value, options.ToneHz) || options.ToneHz <= 0 || options.ToneHz >= kHighestToneHz) {
      error = "--tone takes a frequency in Hz above 0 and below 4000 (half the 8000 Hz rate)";
      return false;
    }
    options.Feed = FeedKind::Tone;
  } else if (name == "--input") {
    options.InputPath = value;
    options.Feed = FeedKind::File;
  } else if (name == "--buffer-bytes") {
    if (!ParseWhole(value, options.BufferBytes) || options.BufferBytes <= 0 || options.BufferBytes % 2 != 0 ||
        options.BufferBytes > kLargestBuffer) {
      error = "--buffer-bytes takes a positive even number of bytes, at most 16777216";
      return false;
    }
  } else if (name == "--streams") {
    long streams = 0;
    if (!ParseWhole(value, streams) || streams < 1 || streams > kMostStreams) {
      error = "--streams takes a number of streams from 1 to 64";
      return false;
    }
    options.Streams = static_cast<int>(streams);
  } else {
    std::u16string wide;
    if (*value == '\0') {
      error = "--out needs a file name";
      return false;
    }
    if (!WideFromUtf8(value, wide)) {
      // The renderer takes the name as UTF-16: another name would be made.
      error = "--out takes a file name in UTF-8";
      return false;
    }
    options.OutputPath = value;
  }
  return true;
}

// Checks what only the options together decide: that every stream's tone
// can be played at the rate, and that a pushed stream has a clock.
bool CheckTogether(const PlayOptions& options, std::string& error) {
  if (options.Push && options.Fast) {
    // Without a clock the filter asks for buffers as fast as the graph takes
    // them, never waiting for its queue: it would play almost nothing but
    // silence.
    error = "--push needs the clock: without one (--fast) the filter would outrun any producer and play silence";
    return false;
  }
  const double highest = StreamToneHz(options, options.Streams);
  if (options.Feed == FeedKind::Tone && highest >= kHighestToneHz) {
    char text[200];
    std::snprintf(text, sizeof(text),
                  "--streams %d with --tone %g: stream %d would play %g Hz; each stream plays %g Hz above the one "
                  "before, and every tone must stay below 4000 Hz",
                  options.Streams, options.ToneHz, options.Streams, highest, kStreamToneStepHz);
    error = text;
    return false;
  }
  return true;
}

}  // namespace

bool ParsePlayOptions(int argc, char** argv, PlayOptions& options, std::string& error) {
  for (int index = 1; index < argc; ++index) {
    if (!ParseOption(argc, argv, index, options, error)) {
      return false;
    }
  }
  return CheckTogether(options, error);
}

double StreamToneHz(const PlayOptions& options, int stream) { return options.ToneHz + (stream - 1) * kStreamToneStepHz; }

std::string StreamOutputPath(const PlayOptions& options, int stream) {
  const std::string& path = options.OutputPath;
  if (options.Streams == 1) {
    return path;
  }
  // The extension is the last dot of the file's own name, not of a folder's.
  const std::size_t slash = path.rfind('/');
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) {
    dot = path.size();
  }
  return path.substr(0, dot) + "-" + std::to_string(stream) + path.substr(dot);
}

long long RequestedSamples(const PlayOptions& options) { return std::llround(options.Seconds * kSampleRate); }

long QueueBytes(const PlayOptions& options) {
  const long queueBytes = static_cast<long>(VELLORA_BYTES_PER_SECOND) * kQueueMilliseconds / 1000;
  return std::max(queueBytes, 2 * options.BufferBytes);
}

const char* PlayUsage() {
  return "usage: vellora-play [options]\n"
         "Plays live audio through the registered Vellora module's playback graph and\n"
         "records what the audio renderer played to a WAV file.\n"
         "\n"
         "  --seconds N        how long to play (default 3); with --push, how much audio\n"
         "                     to push\n"
         "  --tone HZ          play a sine tone of HZ Hz (default 440)\n"
         "  --silence          play silence\n"
         "  --input FILE       play an audio file (any that libsndfile reads: WAV, FLAC,\n"
         "                     Ogg...), mixed down to mono and converted to 8000 Hz\n"
         "                     16-bit, decoded as it plays, as if it were live (silence\n"
         "                     once it has run out)\n"
         "  --buffer-bytes N   bytes per buffer, a positive even number (default 720)\n"
         "  --out FILE.wav     where to record (default vellora-out.wav)\n"
         "  --fast             run the graph without a clock, as fast as it can, silently\n"
         "  --no-sound         do not play through the sound server\n"
         "  --push             feed the filter from its own queue (500 ms of audio, or\n"
         "                     two buffers if they are longer), which a producer thread\n"
         "                     fills every 20 to 80 ms with a burst of random size,\n"
         "                     keeping it a quarter to wholly full; every 4 to 16 bursts\n"
         "                     it stalls until the queue has run dry for about 100 ms\n"
         "                     (the filter then plays silence, counted as underruns); it\n"
         "                     ends the stream after the audio, and the program plays\n"
         "                     until that end, silence included. Needs the clock: not\n"
         "                     with --fast\n"
         "  --streams N        play N streams at once (1 to 64), each its own filter in\n"
         "                     its own graph with its own callback (or queue), started\n"
         "                     and stopped together; stream k plays the tone raised by\n"
         "                     (k-1) x 50 Hz (all below 4000 Hz) and records to the\n"
         "                     --out name with -k before its extension (out-1.wav,\n"
         "                     out-2.wav...)\n"
         "  --help             show this\n"
         "\n"
         "The module must be registered first: regsvr path/to/libvellora.so\n";
}
