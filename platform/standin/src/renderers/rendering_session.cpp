#include "renderers/rendering_session.h"

namespace standin {

HRESULT RenderingSession::Begin(unsigned long id, const SessionSettings& settings) {
  std::lock_guard<std::mutex> hold(lock_);
  recorder_.Close();
  sound_.reset();
  active_ = false;
  statistics_ = StandinRenderStatistics{};
  haveLastEnd_ = false;
  recording_ = false;
  if (settings.hasFormat && !settings.recordingPath.empty()) {
    const HRESULT hr = recorder_.Open(settings.recordingPath.c_str(), settings.format, settings.recordingLength);
    if (FAILED(hr)) {
      statistics_.RecordingError = hr;
      return hr;
    }
    recording_ = true;
  }
  if (settings.hasFormat && settings.sound && !SoundOffByEnvironment()) {
    sound_ = PulseOutput::Start(settings.format);
  }
  id_ = id;
  active_ = true;
  return S_OK;
}

HRESULT RenderingSession::Render(unsigned long id, const RenderedSample& sample, bool* newFailure) {
  *newFailure = false;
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
  }
  if (sound_ != nullptr && sample.clocked) {
    sound_->Play(sample.data, sample.bytes);
  }
  *newFailure = FAILED(statistics_.RecordingError);
  return statistics_.RecordingError;
}

void RenderingSession::End() {
  std::lock_guard<std::mutex> hold(lock_);
  recorder_.Close();
  if (recording_) {
    NoteRecording();
  }
  recording_ = false;
  sound_.reset();
  active_ = false;
}

void RenderingSession::NoteRecording() {
  statistics_.BytesRecorded = static_cast<LONGLONG>(recorder_.DataBytes());
  statistics_.RecordingError = recorder_.Failure();
}

StandinRenderStatistics RenderingSession::Statistics() {
  std::lock_guard<std::mutex> hold(lock_);
  return statistics_;
}

void RenderingSession::Count(const RenderedSample& sample) {
  ++statistics_.SamplesRendered;
  statistics_.BytesRendered += static_cast<LONGLONG>(sample.bytes);
  statistics_.LateSamples += sample.late ? 1 : 0;
  if (!sample.timed) {
    return;  // neither continues nor breaks the chain of times
  }
  if (haveLastEnd_ && sample.start != statistics_.LastEnd) {
    ++statistics_.Discontinuities;
  }
  statistics_.LastStart = sample.start;
  statistics_.LastEnd = sample.stop;
  haveLastEnd_ = true;
}

}  // namespace standin
