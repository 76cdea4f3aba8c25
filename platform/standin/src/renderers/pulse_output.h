// Plays what an audio renderer renders through a PulseAudio server, on an
// output thread of its own, so that sound can never hold up or fail
// rendering: the renderer only copies each sample into a bounded queue, and
// the thread connects to the server and feeds it from there.
//
// A server is only ever contacted at an address that exists now (PULSE_SERVER,
// or the native socket under XDG_RUNTIME_DIR): none is spawned, and without
// one no thread starts and nothing is reported. When the connection fails or
// breaks, the thread ends and later samples are dropped quietly.
//
// Calls: Start and the destructor by RenderingSession on the application
// thread (leaving and entering the stopped state), Play by the streaming
// thread; both under the session's lock. The output thread takes only the
// queue's own lock, never a renderer's.
//
// Ownership: the queue and its lock live in a Feeder that the object and its
// output thread share. The destructor waits a short while for the thread to
// end; a thread that is stuck in the sound library (a server that stopped
// answering, while connecting or writing) is left to end by itself when the
// library gives up, and lets the Feeder go last. So a Stop never waits on
// the server for more than that short while.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform.h"
#include "standin_audio_renderer.h"

namespace standin {

class PulseOutput {
 public:
  // Starts playing `format` (one that IsPlayablePcm takes: 8- or 16-bit
  // integers, or 32-bit floats) at its rate and channels when a server is
  // reachable; none otherwise, also when the queue or the thread cannot be
  // had.
  static std::unique_ptr<PulseOutput> Start(const WAVEFORMATEX& format) noexcept;

  // Ends the thread (waiting for it at most kLongestEnd); what is still
  // queued is dropped.
  ~PulseOutput();
  PulseOutput(const PulseOutput&) = delete;
  PulseOutput& operator=(const PulseOutput&) = delete;

  // Queues a copy of the bytes; never waits for the server. A sample that
  // does not fit whole is dropped and counted.
  void Play(const BYTE* data, std::size_t bytes);

  LONGLONG DroppedBytes();

  // The server's address and how far the connection got: Connecting,
  // Played (connected, and still playing or stopped in order) or Lost.
  const std::string& Server() const;
  StandinSound State();

 private:
  struct Feeder;

  explicit PulseOutput(std::shared_ptr<Feeder> feeder) : feeder_(std::move(feeder)) {}

  // The output thread's body.
  static void Feed(const std::shared_ptr<Feeder>& feeder);

  std::shared_ptr<Feeder> feeder_;
};

// Whether the environment asks for silence (VELLORA_SOUND=off).
bool SoundOffByEnvironment();

}  // namespace standin
