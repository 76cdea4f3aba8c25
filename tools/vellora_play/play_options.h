// vellora-play's command line.
#pragma once

#include <string>

#include "tools/vellora_play/stream_format.h"

enum class FeedKind { Tone, Silence, File };

struct PlayOptions {
  double Seconds = 3;
  double ToneHz = 440;
  double ToneRightHz = 0;  // stereo: the right channel's own tone; 0 plays ToneHz in both
  FeedKind Feed = FeedKind::Tone;
  std::string InputPath;
  StreamFormat Format;
  long BufferBytes = 0;  // 0: 45 ms of the format (see PlayBufferBytes)
  std::string OutputPath = "vellora-out.wav";
  bool Fast = false;   // no clock: as fast as the graph goes, and no sound
  bool Sound = true;
  bool Push = false;   // each filter is fed from its queue by a producer thread
  bool Leaky = false;  // with Push: a full queue drops its oldest audio to take the new
  int Streams = 1;     // filters, each in a graph of its own, run together
  bool Help = false;
};

// Fills `options` from the arguments; false with `error` set for a command
// line that cannot be run.
bool ParsePlayOptions(int argc, char** argv, PlayOptions& options, std::string& error);

const char* PlayUsage();

// The samples (frames) that --seconds asks for at the format's rate,
// rounded to the nearest (the options refuse a length that rounds to none).
long long RequestedSamples(const PlayOptions& options);

// The bytes of each buffer: --buffer-bytes, or 45 ms of the format rounded
// down to whole frames (720 at 8000 Hz mono 16-bit), as the filter chooses.
constexpr long kDefaultBufferMilliseconds = 45;
long PlayBufferBytes(const PlayOptions& options);

// What stream `stream` (1 to options.Streams) plays and where it records:
// each stream's tone (and right tone) is kStreamToneStepHz above the
// previous one's, and
// several streams record to the --out name with "-1", "-2"... before its
// extension (one stream records to the name itself).
constexpr double kStreamToneStepHz = 50;
double StreamToneHz(const PlayOptions& options, int stream);
// The right channel's tone: StreamToneHz unless --tone-right set its own.
double StreamRightToneHz(const PlayOptions& options, int stream);
std::string StreamOutputPath(const PlayOptions& options, int stream);

// The capacity of each filter's queue with --push: kQueueMilliseconds of
// audio (whole frames), or two buffers when they are longer.
constexpr long kQueueMilliseconds = 500;
long QueueBytes(const PlayOptions& options);
