// The --input file opened for playing: any audio file that libsndfile reads
// (WAV of any PCM width or float, extensible headers, FLAC, Ogg, ...). Its
// format is checked when it is opened; its audio is decoded as it plays, by
// a reader of its own for each stream (AudioFileReader), so that the file's
// size never decides the memory used.
//
// The main thread opens it before any graph is built and makes the readers;
// each reader then reads on its own thread, from its own position, through
// this one open file (positioned reads only).
#pragma once

#include <sndfile.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "tools/vellora_play/stream_format.h"

class AudioInput {
 public:
  // The file at `path` opened and checked; none, with `error` set (a sentence
  // naming the file and why it cannot play: libsndfile's reason for a file
  // it cannot read), for a file that cannot be opened, is not a regular file
  // (a FIFO, a device, a folder) or is no audio that libsndfile reads. It
  // never waits for a writer. The streams play it as `target`.
  static std::unique_ptr<AudioInput> Open(const std::string& path, const StreamFormat& target, std::string& error);
  ~AudioInput();
  AudioInput(const AudioInput&) = delete;
  AudioInput& operator=(const AudioInput&) = delete;

  // Whether `path` names this very file (by another name too).
  bool IsFile(const std::string& path) const;
  // What the file holds, as read from its header: "44100 Hz stereo 16-bit
  // PCM WAV".
  std::string Description() const;
  // Whether its audio is 16-bit PCM of the target's rate and channels
  // already, played as 16-bit, and so plays as it is, sample for sample.
  bool IsPlayedAsItIs() const;
  const StreamFormat& Target() const { return Played; }
  // What the streams play it as: "... converted to 8000 Hz mono 16-bit".
  std::string Conversion() const;
  // Its length, from its header.
  double Seconds() const;
  // The input's line of the summary, for a run that played `playedSeconds`
  // of audio: its length and conversion, and either the silence that
  // followed its end or the part of it played ("1.200 s of 44100 Hz ...",
  // "0.500 s of ...; silence for the last 1.500 s", "the first 2.000 s of
  // 10.000 s of ...").
  std::string Summary(double playedSeconds) const;

  int Descriptor() const { return File; }
  const std::string& Path() const { return Name; }

 private:
  AudioInput(int file, const std::string& path, const StreamFormat& target)
      : File(file), Name(path), Played(target) {}

  const int File;
  const std::string Name;
  const StreamFormat Played;
  dev_t Device = 0;
  ino_t Inode = 0;
  SF_INFO Info{};
};
