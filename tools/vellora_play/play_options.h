// vellora-play's command line.
#pragma once

#include <string>

enum class FeedKind { Tone, Silence, File };

struct PlayOptions {
  double Seconds = 3;
  double ToneHz = 440;
  FeedKind Feed = FeedKind::Tone;
  std::string InputPath;
  long BufferBytes = 720;
  std::string OutputPath = "vellora-out.wav";
  bool Fast = false;   // no clock: as fast as the graph goes, and no sound
  bool Sound = true;
  bool Help = false;
};

// Fills `options` from the arguments; false with `error` set for a command
// line that cannot be run.
bool ParsePlayOptions(int argc, char** argv, PlayOptions& options, std::string& error);

const char* PlayUsage();
