#include "tools/vellora_play/play_options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "include/vellora.h"
#include "tools/common/wide_text.h"

namespace {

// A day of audio is more than anyone plays from a terminal, and keeps every
// byte count far inside 64 bits.
constexpr double kLongestSeconds = 24 * 3600;
constexpr long kLargestBuffer = 16 * 1024 * 1024;
// Each stream has a file and a summary line of its own: 64 are plenty to
// listen to and to check, and with the default tone all of theirs (50 Hz
// apart) stay below half the rate.
constexpr long kMostStreams = 64;

// Every tone stays below half the rate, where it can still be played.
double HighestToneHz(const PlayOptions& options) { return options.Format.Rate / 2.0; }

std::string Printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printed(const char* format, ...) {
  char text[300];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  return text;
}

// The length is played and recorded in whole samples, rounded to the
// nearest: a length that rounds to none is refused, since the renderer
// takes a bound of none as no bound at all.
std::string SecondsRange(const PlayOptions& options) {
  return Printed("--seconds takes a number of seconds from one sample (%g) to 86400",
                 1.0 / static_cast<double>(options.Format.Rate));
}

std::string ToneRange(const char* option, const PlayOptions& options) {
  return Printed("%s takes a frequency in Hz above 0 and below %g (half the %ld Hz rate)", option,
                 HighestToneHz(options), options.Format.Rate);
}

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
  if (name == "--leaky") {
    options.Leaky = true;
    return true;
  }
  if (name == "--float") {
    options.Format.Float = true;
    return true;
  }
  const char* value = nullptr;
  if (name == "--seconds" || name == "--tone" || name == "--tone-right" || name == "--input" ||
      name == "--buffer-bytes" || name == "--out" || name == "--streams" || name == "--rate" || name == "--channels") {
    value = ValueOf(argc, argv, index, error);
    if (value == nullptr) {
      return false;
    }
  } else {
    error = "unknown option " + name;
    return false;
  }
  // What depends on the format (the shortest length, the highest tone, whole
  // frames) is checked with the others, once every option is known: a value
  // out of range is marked here and refused there, in the words of the
  // format finally chosen, wherever --rate stands.
  if (name == "--seconds") {
    if (!ParseNumber(value, options.Seconds) || options.Seconds <= 0 || options.Seconds > kLongestSeconds) {
      options.Seconds = 0;
    }
  } else if (name == "--tone") {
    if (!ParseNumber(value, options.ToneHz) || options.ToneHz <= 0) {
      options.ToneHz = -1;
    }
    options.Feed = FeedKind::Tone;
  } else if (name == "--tone-right") {
    if (!ParseNumber(value, options.ToneRightHz) || options.ToneRightHz <= 0) {
      options.ToneRightHz = -1;
    }
  } else if (name == "--rate") {
    long rate = 0;
    if (!ParseWhole(value, rate) || rate < StreamFormat::kLowestRate || rate > StreamFormat::kHighestRate) {
      error = "--rate takes a whole number of samples a second from 8000 to 192000";
      return false;
    }
    options.Format.Rate = rate;
  } else if (name == "--channels") {
    long channels = 0;
    if (!ParseWhole(value, channels) || channels < 1 || channels > 2) {
      error = "--channels takes 1 (mono) or 2 (stereo)";
      return false;
    }
    options.Format.Channels = static_cast<int>(channels);
  } else if (name == "--input") {
    options.InputPath = value;
    options.Feed = FeedKind::File;
  } else if (name == "--buffer-bytes") {
    if (!ParseWhole(value, options.BufferBytes) || options.BufferBytes <= 0 || options.BufferBytes > kLargestBuffer) {
      options.BufferBytes = -1;  // refused with the others, in the format's words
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

std::string BufferRange(const PlayOptions& options) {
  const long frame = options.Format.FrameBytes();
  if (frame == 2) {
    return "--buffer-bytes takes a positive even number of bytes, at most 16777216";
  }
  return Printed("--buffer-bytes takes a positive multiple of %ld bytes (a frame of %s), at most 16777216", frame,
                 options.Format.Describe().c_str());
}

// What the format decides: the shortest length, whole frames in a buffer,
// and tones below half the rate, the right one only in stereo.
bool CheckAgainstFormat(const PlayOptions& options, std::string& error) {
  if (RequestedSamples(options) < 1) {
    error = SecondsRange(options);
    return false;
  }
  if (options.BufferBytes != 0 &&
      (options.BufferBytes < 0 || options.BufferBytes % options.Format.FrameBytes() != 0)) {
    error = BufferRange(options);
    return false;
  }
  if (options.ToneHz <= 0 || options.ToneHz >= HighestToneHz(options)) {
    error = ToneRange("--tone", options);
    return false;
  }
  if (options.ToneRightHz < 0 || options.ToneRightHz >= HighestToneHz(options)) {
    error = ToneRange("--tone-right", options);
    return false;
  }
  if (options.ToneRightHz > 0 && (options.Format.Channels != 2 || options.Feed != FeedKind::Tone)) {
    error = "--tone-right plays a tone in the right channel: it needs --channels 2, and a tone (not --silence or "
            "--input)";
    return false;
  }
  return true;
}

// Checks what only the options together decide: that every stream's tone
// can be played at the rate, and that a pushed stream has a clock.
bool CheckTogether(const PlayOptions& options, std::string& error) {
  if (!CheckAgainstFormat(options, error)) {
    return false;
  }
  if (options.Push && options.Fast) {
    // Without a clock the filter asks for buffers as fast as the graph takes
    // them, never waiting for its queue: it would play almost nothing but
    // silence.
    error = "--push needs the clock: without one (--fast) the filter would outrun any producer and play silence";
    return false;
  }
  if (options.Leaky && !options.Push) {
    error = "--leaky is a way of the queue: it needs --push";
    return false;
  }
  const double highest = std::max(StreamToneHz(options, options.Streams), StreamRightToneHz(options, options.Streams));
  if (options.Feed == FeedKind::Tone && highest >= HighestToneHz(options)) {
    const bool right = StreamRightToneHz(options, options.Streams) > StreamToneHz(options, options.Streams);
    error = Printed("--streams %d with %s %g: stream %d would play %g Hz; each stream plays %g Hz above the one "
                    "before, and every tone must stay below %g Hz",
                    options.Streams, right ? "--tone-right" : "--tone", right ? options.ToneRightHz : options.ToneHz,
                    options.Streams, highest, kStreamToneStepHz, HighestToneHz(options));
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

double StreamRightToneHz(const PlayOptions& options, int stream) {
  return options.ToneRightHz > 0 ? options.ToneRightHz + (stream - 1) * kStreamToneStepHz
                                 : StreamToneHz(options, stream);
}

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

long long RequestedSamples(const PlayOptions& options) {
  return std::llround(options.Seconds * static_cast<double>(options.Format.Rate));
}

long PlayBufferBytes(const PlayOptions& options) {
  return options.BufferBytes > 0 ? options.BufferBytes : options.Format.BytesFor(kDefaultBufferMilliseconds);
}

long QueueBytes(const PlayOptions& options) {
  return std::max(options.Format.BytesFor(kQueueMilliseconds), 2 * PlayBufferBytes(options));
}

const char* PlayUsage() {
  return "usage: vellora-play [options]\n"
         "Plays live audio through the registered Vellora module's playback graph and\n"
         "records what the audio renderer played to a WAV file.\n"
         "\n"
         "  --seconds N        how long to play (default 3); with --push, how much audio\n"
         "                     to push\n"
         "  --tone HZ          play a sine tone of HZ Hz (default 440), below half the rate\n"
         "  --tone-right HZ    with --channels 2: a tone of HZ Hz in the right channel\n"
         "                     (the --tone one then plays in the left only)\n"
         "  --silence          play silence\n"
         "  --input FILE       play an audio file (any that libsndfile reads: WAV, FLAC,\n"
         "                     Ogg...), converted to the format played (its rate, its\n"
         "                     channels: mixed down to mono, or a mono file in both\n"
         "                     channels, or a file of more channels by its first two),\n"
         "                     decoded as it plays, as if it were live (silence once it\n"
         "                     has run out)\n"
         "  --rate HZ          samples a second, 8000 to 192000 (default 8000)\n"
         "  --channels N       1 (mono, the default) or 2 (stereo; the tone in both\n"
         "                     channels unless --tone-right)\n"
         "  --float            32-bit float samples (IEEE float) in place of 16-bit PCM;\n"
         "                     any format but 8000 Hz mono 16-bit is set on the filter\n"
         "                     through the module's ConfigAudioPlayEx\n"
         "  --buffer-bytes N   bytes per buffer, a positive number of whole frames (2\n"
         "                     bytes at 8000 Hz mono 16-bit; default 45 ms of the\n"
         "                     format, 720 bytes at 8000 Hz mono 16-bit)\n"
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
         "                     with --fast. The summary gives the queue's highest fill\n"
         "                     and the audio it dropped\n"
         "  --leaky            with --push: a leaky queue (VELLORA_QUEUE_LEAKY), which\n"
         "                     drops its oldest audio to take a push it has no room for,\n"
         "                     keeping the latency within its length; the producer's\n"
         "                     bursts then aim at up to one and a half queues, so that\n"
         "                     some of them overflow it\n"
         "  --streams N        play N streams at once (1 to 64), each its own filter in\n"
         "                     its own graph with its own callback (or queue), started\n"
         "                     and stopped together; stream k plays the tone (and the\n"
         "                     right tone) raised by (k-1) x 50 Hz (all below half the\n"
         "                     rate) and records to the --out name with -k before its\n"
         "                     extension (out-1.wav, out-2.wav...)\n"
         "  --help             show this\n"
         "\n"
         "The module must be registered first: regsvr path/to/libvellora.so\n";
}
