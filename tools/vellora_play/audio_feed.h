// Where a stream's audio comes from: a tone, silence or an audio file's
// audio, handed out in order as the filter (or the producer that pushes into
// its queue) asks for it. A file is decoded as it plays, a little at a time
// into the buffer asked for: no copy of it is kept, whatever its size.
//
// Each stream has a feed of its own, filled from one thread at a time: the
// filter's worker thread, through a fill callback, or the stream's producer.
// The main thread chooses the format and the source before the graph runs,
// and reads the counters at any moment.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "include/vellora.h"
#include "tools/vellora_play/audio_file_reader.h"
#include "tools/vellora_play/stream_format.h"

class AudioFeed {
 public:
  // The format of the audio handed out (8000 Hz mono 16-bit unless set),
  // chosen before the source.
  void UseFormat(const StreamFormat& format) { Format = format; }
  // A tone of `hz` in every channel, or in stereo `rightHz` in the right
  // one.
  void UseTone(double hz, double rightHz);
  void UseSilence();
  // The file may be shared by several feeds: each reads it from its start,
  // through a reader of its own. False, with `error` set, when no reader
  // can be made; `input` outlives the feed.
  bool UseFile(const AudioInput& input, std::string& error);

  // Writes the next whole frames that `bytes` hold (the module's buffers
  // hold whole frames; a part of one left over is zero); allocates nothing
  // of its own.
  void Fill(BYTE* buffer, LONG bytes);

  long long BuffersFilled() const { return FillCount.load(std::memory_order_relaxed); }
  // The loudest sample of the last buffer, 0 (silence) to 1 (full scale; a
  // float sample may go past it).
  double LastPeak() const { return LastFillPeak.load(std::memory_order_relaxed); }

 private:
  void WriteTone(BYTE* buffer, LONG bytes);
  void ReadFile(BYTE* buffer, LONG bytes);
  double Peak(const BYTE* buffer, LONG bytes) const;

  StreamFormat Format;
  enum class Source { Silence, Tone, File } Kind = Source::Silence;
  // Tone: each channel's phase advances by its step per frame, in turns
  // (0..1).
  double Phase[2] = {0, 0};
  double PhaseStep[2] = {0, 0};
  // File: its reader, at the next sample to play.
  std::unique_ptr<AudioFileReader> Reader;

  // The calls of Fill so far, and the loudest sample of the last one's
  // buffer; written by the filling thread, read by the main thread.
  std::atomic<long long> FillCount{0};
  std::atomic<double> LastFillPeak{0};
};

// One filter's own fill routine (IVelloraSource::SetCallback), whose context
// is its AudioFeed.
HRESULT WINAPI FillFromFeed(void* feed, BYTE* buffer, LONG bytes, REFERENCE_TIME start);

// ConfigAudioPlay's process-wide callback has no context: it reads the feed
// bound here, and plays silence while none is.
void BindProcessWideFeed(AudioFeed* feed);
void WINAPI FillFromProcessWideFeed(BYTE* buffer, LONG bytes);
