// The graphs the rows stream through, built as an application builds them:
// the Vellora filter comes from the registered module through COM, and its
// fill callback is set through that module's ConfigAudioPlay.
//
// Everything here runs on the bench's main thread, which has joined the
// multithreaded apartment. A failing step throws BenchFailure naming it.
#pragma once

#include <stdexcept>
#include <string>

#include "module/com_reference.h"
#include "standin_audio_renderer.h"
#include "tools/common/registered_module.h"

// A step of the bench that could not be done; the run stops there.
class BenchFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws BenchFailure for a failed `hr`, naming `step` and the code.
void Require(HRESULT hr, const std::string& step);

inline constexpr LONG kBufferBytes = 720;

// The 48 kHz stereo 16-bit row's format and its buffers: 45 ms of it, as
// the filter makes by default.
WAVEFORMATEX Stereo48kFormat();
inline constexpr LONG kStereo48kBufferBytes = 48000 * 4 * 45 / 1000;  // 8640

// One graph and what the bench asks of it.
struct BenchGraph {
  ComReference<IGraphBuilder> Graph;
  ComReference<IMediaControl> Control;
  // The renderer's counters (the stand-in's null and audio renderers both
  // answer it).
  ComReference<IStandinAudioRenderer> Renderer;
  // The Vellora filter's own feed (set in the unpaced graph only).
  ComReference<IVelloraSource> Source;

  StandinRenderStatistics Statistics() const;
  void Run() const;
  void Stop() const;
};

// Sets the fill callback of every Vellora filter of the process (none:
// silence) and the 720-byte buffers through ConfigAudioPlay, and releases the
// playback graph it builds unused.
void SetFillCallback(const RegisteredModule& module, AudioFillCallback callback);

// Vellora feeding the stand-in's null renderer in a graph without a clock:
// buffers go as fast as the filter makes them. In the filter's own format,
// or, given one, in `format` with buffers of `bufferBytes`.
BenchGraph BuildUnpacedGraph(const WAVEFORMATEX* format = nullptr, LONG bufferBytes = 0);

// ConfigAudioPlay's own playback graph (Vellora feeding the real-time audio
// renderer on the graph's clock), with sound off and no recording. It also
// sets `callback` for every Vellora filter, as any call does.
BenchGraph BuildPlaybackGraph(const RegisteredModule& module, AudioFillCallback callback);
