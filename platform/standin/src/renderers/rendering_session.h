// What a renderer does with the samples it renders, from the moment it
// leaves the stopped state until it stops: counts them, records them to the
// WAV file named through IFileSinkFilter, and plays them through the sound
// server.
//
// Calls: Begin and End by the filter on the application thread, under the
// filter's lock; Render by the input pin on the streaming thread, holding no
// other lock; Statistics from any thread. One mutex guards everything here.
// Render writes the file under it, so End waits for a write in progress, but
// never for a blocked Receive: those wait in the SampleScheduler, without
// this lock. Owns the recorder and the sound output.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "platform.h"
#include "renderers/pulse_output.h"
#include "renderers/wav_recorder.h"
#include "standin_audio_renderer.h"

namespace standin {

// What Begin needs, as the filter holds it when it leaves the stopped state.
struct SessionSettings {
  bool hasFormat = false;  // the pin is connected with PCM audio
  WAVEFORMATEX format{};
  std::string recordingPath;  // UTF-8; empty for no recording
  REFERENCE_TIME recordingLength = 0;
  bool sound = false;
};

// One sample as it is rendered.
struct RenderedSample {
  const BYTE* data;
  std::size_t bytes;
  bool timed;
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
  bool late;     // more than its own duration after its time
  bool clocked;  // rendered against a clock, so it may be played
};

// What one Render brought about that the graph is to hear of: each at most
// once per session.
struct RenderNews {
  bool newFailure = false;          // the recording failed with this sample
  bool recordingCompleted = false;  // a bounded recording reached its length
};

class RenderingSession {
 public:
  RenderingSession() = default;
  ~RenderingSession() { End(); }
  RenderingSession(const RenderingSession&) = delete;
  RenderingSession& operator=(const RenderingSession&) = delete;

  // Starts session `id`: restarts the counters, opens the recording when a
  // path and a format are set, and starts the sound when asked for and the
  // environment allows it. A recording that cannot be opened fails Begin
  // with its code (see HResultFromErrno), which the statistics keep as
  // RecordingError, and nothing is started.
  HRESULT Begin(unsigned long id, const SessionSettings& settings);

  // Renders one sample of session `id`; nothing (S_OK) once that session has
  // ended. Once the recording has failed, the session renders nothing more:
  // the sample whose write failed is rendered and answered with the
  // failure's code, with `news->newFailure` set, and every later sample is
  // refused with the same code. The sample with which a bounded recording
  // reaches its length (and is closed) sets `news->recordingCompleted`;
  // later samples are still rendered, and played.
  HRESULT Render(unsigned long id, const RenderedSample& sample, RenderNews* news);

  // Closes the recording with its sizes fixed up and ends the sound. The
  // counters stay readable until the next Begin.
  void End();

  StandinRenderStatistics Statistics();

 private:
  void Count(const RenderedSample& sample);
  // With lock_ held: copies the recorder's figures into the statistics.
  void NoteRecording();
  // With lock_ held: notes where the sound goes now.
  void NoteSound();

  std::mutex lock_;
  bool active_ = false;
  unsigned long id_ = 0;
  WavRecorder recorder_;
  std::unique_ptr<PulseOutput> sound_;
  StandinRenderStatistics statistics_{};
  bool haveLastEnd_ = false;  // false until the session's first timed sample
  bool recording_ = false;    // the recorder was opened for this session
  bool bounded_ = false;      // with a length, whose completion is news once
};

}  // namespace standin
