// The stand-in audio renderers' own interface, beside the published
// IFileSinkFilter: what a program on this runtime (vellora-play, tests,
// benchmarks) may ask of the "Audio Renderer" and the DirectSound renderer
// beyond the platform's interfaces. The null renderer answers it too, for its
// statistics (it neither records nor plays: E_NOTIMPL for those settings).
// Module code never uses it.
#pragma once

#include "platform.h"

// Where a renderer's sound went (StandinRenderStatistics::Sound).
enum StandinSound : LONG {
  StandinSoundOff = 0,       // not asked for, VELLORA_SOUND=off, no clock, or the null renderer
  StandinSoundNoServer = 1,  // asked for, but no sound server was reachable
  StandinSoundConnecting = 2,
  StandinSoundPlayed = 3,    // the server took the audio (until the graph stopped)
  StandinSoundLost = 4,      // the server could not be connected, or the connection broke
};

// What a renderer has done since its graph last left the stopped state.
struct StandinRenderStatistics {
  LONGLONG SamplesRendered;   // samples taken and rendered (written, played)
  LONGLONG BytesRendered;     // their payload
  LONGLONG BytesRecorded;     // of those, the bytes in the WAV file: whole frames
  LONGLONG Discontinuities;   // timed samples whose start was not the previous timed
                              // sample's end (never the first one of a run)
  REFERENCE_TIME LastStart;   // stream times of the last timed sample rendered
  REFERENCE_TIME LastEnd;
  LONGLONG LateSamples;       // rendered more than one sample's duration after their time
  // S_OK, or why the recording failed: the file could not be created (the
  // Pause failed with this code), or a write to it failed. A failed write
  // ends the recording with a valid file holding the whole frames that
  // reached it, and aborts the stream: the renderer sends EC_ERRORABORT with
  // this code to the graph and refuses every later sample with it until the
  // graph stops. Codes: HRESULT_FROM_WIN32 of ERROR_DISK_FULL (no space, or
  // over the process's file size limit), ERROR_PATH_NOT_FOUND,
  // ERROR_ACCESS_DENIED, ERROR_FILENAME_EXCED_RANGE, ERROR_WRITE_FAULT...
  HRESULT RecordingError;
  // Where the sound went (a StandinSound), and, for a server that was
  // reachable, its address and the sink named by PULSE_SINK (empty for the
  // server's default sink), each cut to fit with its terminator.
  LONG Sound;
  char SoundServer[256];
  char SoundSink[128];
};

// The event an audio renderer sends to its graph when a bounded recording
// (SetRecordingLength) has reached its length and its file is closed: once
// per run from the stopped state, from the streaming thread. The first
// parameter is the data bytes recorded, the second the renderer (its
// IBaseFilter, uncounted), as EC_COMPLETE names it. The stream itself goes
// on (without a clock, as fast as it comes) until the program stops the
// graph: a program that wants only the recording stops on this event. In
// the range the platform leaves to applications' own events (EC_USER,
// 0x8000, and above).
#define EC_STANDIN_RECORDING_COMPLETE 0x8A01

// {4C9A7E21-6B0D-4F55-9E3A-2D8B1C7F0A61}
inline constexpr IID IID_IStandinAudioRenderer = {
    0x4C9A7E21, 0x6B0D, 0x4F55, {0x9E, 0x3A, 0x2D, 0x8B, 0x1C, 0x7F, 0x0A, 0x61}};

struct IStandinAudioRenderer : public IUnknown {
  // Records at most `length` of audio (100 ns units) from the start of the
  // recording: the whole frames that so much audio holds at the connection's
  // rate. The sample that crosses it is written only up to it, later ones
  // not at all, and the file is then closed with its sizes fixed up at once
  // and EC_STANDIN_RECORDING_COMPLETE sent. 0 (the default) records until
  // Stop; below 0 is E_INVALIDARG. Takes effect from the next Pause out of
  // the stopped state.
  virtual HRESULT STDMETHODCALLTYPE SetRecordingLength(REFERENCE_TIME length) = 0;
  // Whether what is rendered is also played through a sound server when one
  // is reachable (TRUE by default, unless VELLORA_SOUND=off is set in the
  // environment). Takes effect from the next Pause out of the stopped state.
  // Samples rendered without a clock (as fast as they come) are never played.
  virtual HRESULT STDMETHODCALLTYPE SetSoundOutput(BOOL enabled) = 0;
  // Copies the counters; callable from any thread at any moment.
  virtual HRESULT STDMETHODCALLTYPE GetStatistics(StandinRenderStatistics* statistics) = 0;
};
