// One stream of vellora-play: a playback graph that ConfigAudioPlay builds
// (ConfigAudioPlayEx, for a format other than the filter's own 8000 Hz mono
// 16-bit), its Vellora filter fed from the stream's own AudioFeed, and its
// renderer
// recording exactly the requested length to the stream's file (with --push,
// all of the requested length of audio, and the underrun silence it played
// with, until the end of the stream).
//
// The filter takes the feed in one of three ways: a single plain stream
// through ConfigAudioPlay's process-wide callback, as most applications
// will; with --streams or another format, through a callback of its own
// (SetCallback, or ConfigAudioPlayEx's), its feed as the context; with
// --push, from its own queue (leaky with --leaky), which the stream's
// PushProducer fills.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "include/vellora.h"
#include "module/com_reference.h"
#include "standin_audio_renderer.h"
#include "tools/common/registered_module.h"
#include "tools/vellora_play/audio_feed.h"
#include "tools/vellora_play/play_options.h"
#include "tools/vellora_play/push_producer.h"

class PlaybackStream {
 public:
  // Stream `number` (1 to options.Streams) of the run.
  PlaybackStream(const PlayOptions& options, int number);
  ~PlaybackStream();
  PlaybackStream(const PlaybackStream&) = delete;
  PlaybackStream& operator=(const PlaybackStream&) = delete;

  // Everything up to Run: the feed (the --input file, null without one, is
  // shared by the streams and outlives them), the graph, the filter's feed, the recording, the sound and
  // the clock. Returns 0, or the exit code of a failure it has reported.
  int Build(const RegisteredModule& module, const AudioInput* input);

  // Run starts the producer, if any, then the graph; Stop stops both. A
  // recording that cannot be created fails Run as a file that cannot be
  // written.
  int Run();
  int Stop();

  // Reads the counters of the renderer and of the filter.
  void Refresh();
  // Takes the graph's events, waiting up to `milliseconds` for the first;
  // returns the exit code of one that ends playback with a failure (an
  // abort for a failed write as the file that cannot be written), of a
  // failure of the producer, or of an end of stream that never completes.
  int TakeEvents(LONG milliseconds);
  // Whether the renderer has recorded the whole length (as its event says,
  // or its counters), or the stream ended (with --push, only the latter).
  bool Done() const;
  // Fails when the recording failed, or when nothing more was recorded for
  // too long while not done.
  int CheckStall();

  // Fails, after Stop, when the recording failed or holds less than the
  // whole length (with --push, less than all of the audio and its underrun
  // silence).
  int CheckRecordedLength() const;
  // "a 440 Hz tone", "silence" or the input file, with the format when it
  // is not the filter's own.
  std::string Describe() const;
  // The stream's line of the summary, with `elapsed` the run's wall time.
  std::string Summary(double elapsed, const std::string& modulePath) const;

  // The audio fed, in seconds: the recording, or with --push what was
  // pushed (the recording without its underrun silence, with what a leaky
  // queue dropped).
  double AudioSeconds() const;
  const StandinRenderStatistics& Rendered() const { return RenderFigures; }
  const VelloraStatistics& Filter() const { return FilterFigures; }
  double LastPeak() const { return Feed.LastPeak(); }

 private:
  enum class Route { ProcessWideCallback, OwnCallback, Queue };

  std::string Step(const std::string& step) const;
  int BuildGraph(const RegisteredModule& module);
  int BuildGraphOfFormat(const RegisteredModule& module);
  int FindSource();
  int FeedFilter();
  int SetQueue(long queueBytes);
  int PrepareRecording();
  int CheckPushedEnd();
  std::string SoundAndRecording() const;
  std::string QueueSummary() const;
  double Seconds(long long bytes) const;
  std::string BeyondRecording() const;
  // "cannot write FILE: why", from the renderer's recording error.
  int FailWriting() const;

  const PlayOptions& Options;
  const int Number;
  const Route FeedRoute;
  const std::string OutputPath;
  const StreamFormat& Format;
  const long long TargetBytes;

  // Declared before the graph's references; the destructor waits for a
  // callback under way before it lets the filter go (see there).
  AudioFeed Feed;
  std::unique_ptr<PushProducer> Producer;

  ComReference<IMediaControl> Control;
  ComReference<IMediaEventEx> Events;
  ComReference<IVelloraSource> Source;
  ComReference<IStandinAudioRenderer> Renderer;

  StandinRenderStatistics RenderFigures{};
  VelloraStatistics FilterFigures{};
  VelloraQueueStatistics QueueFigures{};
  bool Ended = false;     // EC_COMPLETE
  bool Recorded = false;  // EC_STANDIN_RECORDING_COMPLETE: the whole length is in the file
  std::optional<std::chrono::steady_clock::time_point> EndMarked;  // seen by the main thread
  long long LastRecorded = -1;
  std::chrono::steady_clock::time_point LastProgress;
};
