// One stream's reader of the --input file: decodes it with libsndfile as it
// plays, mixes its channels down to mono and converts it to the filter's
// format, 8000 Hz 16-bit, with libsoxr (high quality; libsoxr dithers and
// clips the 16-bit result; a float file's NaN plays as silence, its
// infinities as full scale). A file that is 8000 Hz mono 16-bit PCM already
// is read sample for sample.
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

class AudioFileReader {
 public:
  // A reader of `input` from its start; none, with `error` set, when it
  // cannot be made. `input` outlives it.
  static std::unique_ptr<AudioFileReader> Make(const AudioInput& input, std::string& error);
  ~AudioFileReader();
  AudioFileReader(const AudioFileReader&) = delete;
  AudioFileReader& operator=(const AudioFileReader&) = delete;

  // Writes the next samples, 16-bit little-endian, to `into`, up to `bytes`
  // (even) bytes, and returns how many bytes it wrote: fewer once the audio
  // has ended, or where the file can no longer be read.
  long Read(unsigned char* into, long bytes);

 private:
  explicit AudioFileReader(int file) : View(file) {}

  long ReadSamples(short* into, long samples);
  long Convert(short* into, long samples);
  void DecodeBlock();

  SoundFileView View;
  SndfileHandle Decoder;
  int Channels = 1;
  // Null when the file plays as it is.
  soxr_t Resampler = nullptr;
  // A block of decoded frames, and the same mixed down to mono; the part of
  // the mono block not yet taken by the resampler.
  std::vector<float> Frames;
  std::vector<float> Mono;
  std::size_t MonoAt = 0;
  std::size_t MonoLeft = 0;
  bool DecoderEnded = false;
  bool Ended = false;
  // 16-bit samples on their way to the caller's bytes.
  std::vector<short> Samples;
};
