// One stream's reader of the --input file: decodes it with libsndfile as it
// plays, maps its channels to the stream's (to mono: mixed down to their
// mean; to stereo: a mono file in both channels, a file of more channels by
// its first two) and converts it to the stream's rate and samples with
// libsoxr (high quality; libsoxr dithers and clips a 16-bit result, a float
// result is clipped to full scale; a float file's NaN plays as silence, its
// infinities as full scale). A 16-bit PCM file of the stream's rate and
// channels, played as 16-bit, is read sample for sample.
//
// Made on the main thread; then read by one thread at a time (the filter's
// worker or the stream's producer). Reading allocates nothing of its own:
// its buffers are made with it.
#pragma once

#include <soxr.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/vellora_play/audio_input.h"
#include "tools/vellora_play/sound_file_view.h"
#include "tools/vellora_play/stream_format.h"

class AudioFileReader {
 public:
  // A reader of `input` from its start, making `format`; none, with `error`
  // set, when it cannot be made. `input` outlives it.
  static std::unique_ptr<AudioFileReader> Make(const AudioInput& input, const StreamFormat& format,
                                               std::string& error);
  ~AudioFileReader();
  AudioFileReader(const AudioFileReader&) = delete;
  AudioFileReader& operator=(const AudioFileReader&) = delete;

  // Writes the next whole frames, in the format (little-endian), to `into`,
  // up to `bytes` bytes, and returns how many bytes it wrote: fewer once the
  // audio has ended, or where the file can no longer be read.
  long Read(unsigned char* into, long bytes);

 private:
  AudioFileReader(int file, const StreamFormat& format) : View(file), Format(format) {}

  long ReadFrames(long frames);
  long Convert(long frames);
  void DecodeBlock();
  void ClipFloats(long frames);

  SoundFileView View;
  const StreamFormat Format;
  SndfileHandle Decoder;
  int FileChannels = 1;
  // Null when the file plays as it is.
  soxr_t Resampler = nullptr;
  // A block of decoded frames, and the same in the stream's channels; the
  // part of the mapped block not yet taken by the resampler.
  std::vector<float> Frames;
  std::vector<float> Mapped;
  std::size_t MappedAt = 0;     // in frames
  std::size_t MappedLeft = 0;   // in frames
  bool DecoderEnded = false;
  bool Ended = false;
  // Frames in the stream's format on their way to the caller's bytes
  // (shorts or floats), aligned for either.
  std::vector<float> Out;
};
