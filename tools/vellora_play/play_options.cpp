#include "tools/vellora_play/play_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// A day of audio is more than anyone plays from a terminal, and keeps every
// byte count far inside 64 bits.
constexpr double kLongestSeconds = 24 * 3600;
// The length is played and recorded in whole samples, rounded to the
// nearest: a length that rounds to none is refused, since the renderer
// takes a bound of none as no bound at all.
constexpr double kSampleRate = 8000;
constexpr long kLargestBuffer = 16 * 1024 * 1024;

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
  const char* value = nullptr;
  if (name == "--seconds" || name == "--tone" || name == "--input" || name == "--buffer-bytes" || name == "--out") {
    value = ValueOf(argc, argv, index, error);
    if (value == nullptr) {
      return false;
    }
  } else {
    error = "unknown option " + name;
    return false;
  }
  if (name == "--seconds") {
    if (!ParseNumber(value, options.Seconds) || options.Seconds > kLongestSeconds ||
        std::llround(options.Seconds * kSampleRate) < 1) {
      error = "--seconds takes a number of seconds from one sample (0.000125) to 86400";
      return false;
    }
  } else if (name == "--tone") {
    if (!ParseNumber(value, options.ToneHz) || options.ToneHz <= 0 || options.ToneHz >= 4000) {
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
  } else {
    if (*value == '\0') {
      error = "--out needs a file name";
      return false;
    }
    options.OutputPath = value;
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
  return true;
}

const char* PlayUsage() {
  return "usage: vellora-play [options]\n"
         "Plays live audio through the registered Vellora module's playback graph and\n"
         "records what the audio renderer played to a WAV file.\n"
         "\n"
         "  --seconds N        how long to play (default 3)\n"
         "  --tone HZ          play a sine tone of HZ Hz (default 440)\n"
         "  --silence          play silence\n"
         "  --input FILE.wav   play an 8000 Hz mono 16-bit PCM WAV file, as if it were\n"
         "                     live (silence once it has run out)\n"
         "  --buffer-bytes N   bytes per buffer, a positive even number (default 720)\n"
         "  --out FILE.wav     where to record (default vellora-out.wav)\n"
         "  --fast             run the graph without a clock, as fast as it can, silently\n"
         "  --no-sound         do not play through the sound server\n"
         "  --help             show this\n"
         "\n"
         "The module must be registered first: regsvr path/to/libvellora.so\n";
}
