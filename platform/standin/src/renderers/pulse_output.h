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
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform.h"

namespace standin {

class PulseOutput {
 public:
  // Starts playing `format` (8- or 16-bit PCM) when a server is reachable;
  // none otherwise, also when the queue or the thread cannot be had.
  static std::unique_ptr<PulseOutput> Start(const WAVEFORMATEX& format) noexcept;

  // Ends the thread at once; what is still queued is dropped.
  ~PulseOutput();
  PulseOutput(const PulseOutput&) = delete;
  PulseOutput& operator=(const PulseOutput&) = delete;

  // Queues a copy of the bytes; never waits for the server. A sample that
  // does not fit whole is dropped and counted.
  void Play(const BYTE* data, std::size_t bytes);

  LONGLONG DroppedBytes();

 private:
  PulseOutput(std::string server, const WAVEFORMATEX& format, BYTE* queue, std::size_t capacity);

  // The output thread's body.
  void Feed();

  const std::string server_;
  const WAVEFORMATEX format_;
  BYTE* const queue_;  // a ring of capacity_ bytes, from the allocation seam
  const std::size_t capacity_;
  const std::size_t largestWrite_;

  std::mutex lock_;  // guards what follows
  std::condition_variable changed_;
  std::size_t readAt_ = 0;
  std::size_t queued_ = 0;  // bytes from readAt_ on, the thread may be reading them
  bool stopping_ = false;
  bool silent_ = false;  // no connection: drop everything
  LONGLONG dropped_ = 0;

  std::thread thread_;
};

// Whether the environment asks for silence (VELLORA_SOUND=off).
bool SoundOffByEnvironment();

}  // namespace standin
