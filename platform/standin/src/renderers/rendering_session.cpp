/*
 * Runs one rendering session at a time. Begin resets the counters and opens the WAV recorder and
 * the sound output, Render counts, records and plays each sample of the current session id, and
 * End closes both. The id makes Render ignore samples that arrive after End or belong to an
 * earlier Begin. Once a recording failure is seen, nothing more is rendered, and the failure is
 * kept as RecordingError.
 */
#include "renderers/rendering_session.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace standin {

namespace {

// `text` into `field`, cut to fit with its terminator.
template <std::size_t Size>
void CopyText(const char* text, char (&field)[Size]) {
  // A field of 8 chars takes at most 7 chars of a 12-char text, then the terminator.
  const std::size_t length = std::min(std::strlen(text), Size - 1);
  std::memcpy(field, text, length);
  field[length] = '\0';
}

// The sink that PULSE_SINK names, which the sound library plays to instead
// of the server's default; empty for the default.
const char* SinkByEnvironment() {
  const char* sink = std::getenv("PULSE_SINK");
  return sink != nullptr ? sink : "";
}

}  // namespace

HRESULT RenderingSession::Begin(unsigned long id, const SessionSettings& settings) {
  std::lock_guard<std::mutex> hold(lock_);
  // Everything is reset before the open, so a failed open leaves the session inactive with nothing
  // recorded or played, and later Render calls return S_OK.
  recorder_.Close();
  sound_.reset();
  active_ = false;
  statistics_ = StandinRenderStatistics{};
  haveLastEnd_ = false;
  recording_ = false;
  bounded_ = false;
  if (settings.hasFormat && !settings.recordingPath.empty()) {
    const HRESULT hr = recorder_.Open(settings.recordingPath.c_str(), settings.format, settings.recordingLength);
    if (FAILED(hr)) {
      statistics_.RecordingError = hr;
      return hr;
    }
    recording_ = true;
    bounded_ = settings.recordingLength > 0;
  }
  if (settings.hasFormat && settings.sound && !SoundOffByEnvironment()) {
    sound_ = PulseOutput::Start(settings.format);
    // Stays StandinSoundNoServer when Start returns none; NoteSound replaces it otherwise.
    statistics_.Sound = StandinSoundNoServer;
    if (sound_ != nullptr) {
      CopyText(sound_->Server().c_str(), statistics_.SoundServer);
      CopyText(SinkByEnvironment(), statistics_.SoundSink);
      NoteSound();
    }
  }
  id_ = id;
  active_ = true;
  return S_OK;
}

HRESULT RenderingSession::Render(unsigned long id, const RenderedSample& sample, RenderNews* news) {
  *news = RenderNews{};
  std::lock_guard<std::mutex> hold(lock_);
  if (!active_ || id != id_) {
    return S_OK;
  }
  if (FAILED(statistics_.RecordingError)) {
    return statistics_.RecordingError;
  }
  Count(sample);
  if (recording_) {
    recorder_.Write(sample.data, sample.bytes);
    NoteRecording();
    // Closed without a failure: at its length.
    news->recordingCompleted = bounded_ && !recorder_.IsOpen() && SUCCEEDED(statistics_.RecordingError);
    // Clearing bounded_ makes the completion news come only once.
    bounded_ = bounded_ && !news->recordingCompleted;
  }
  if (sound_ != nullptr && sample.clocked) {
    sound_->Play(sample.data, sample.bytes);
  }
  // True only for the sample whose write failed, because later samples return at the earlier
  // check.
  news->newFailure = FAILED(statistics_.RecordingError);
  return statistics_.RecordingError;
}

void RenderingSession::End() {
  std::lock_guard<std::mutex> hold(lock_);
  recorder_.Close();
  // Only a session that opened the recorder copies its figures, so a RecordingError left by a
  // failed Begin is kept.
  if (recording_) {
    NoteRecording();
  }
  recording_ = false;
  NoteSound();  // before the stop, which ends the connection
  sound_.reset();
  active_ = false;
}

void RenderingSession::NoteSound() {
  if (sound_ != nullptr) {
    statistics_.Sound = sound_->State();
  }
}

void RenderingSession::NoteRecording() {
  statistics_.BytesRecorded = static_cast<LONGLONG>(recorder_.DataBytes());
  statistics_.RecordingError = recorder_.Failure();
}

StandinRenderStatistics RenderingSession::Statistics() {
  std::lock_guard<std::mutex> hold(lock_);
  NoteSound();
  return statistics_;
}

void RenderingSession::Count(const RenderedSample& sample) {
  ++statistics_.SamplesRendered;
  statistics_.BytesRendered += static_cast<LONGLONG>(sample.bytes);
  statistics_.LateSamples += sample.late ? 1 : 0;
  if (!sample.timed) {
    return;  // neither continues nor breaks the chain of times
  }
  // The first timed sample never counts. After a stop of 100, a start of 120 adds one
  // discontinuity.
  if (haveLastEnd_ && sample.start != statistics_.LastEnd) {
    ++statistics_.Discontinuities;
  }
  statistics_.LastStart = sample.start;
  statistics_.LastEnd = sample.stop;
  haveLastEnd_ = true;
}

}  // namespace standin
