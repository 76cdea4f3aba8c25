#include "renderers/pulse_output.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "memory/allocation_hooks.h"
#include "renderers/pcm_format.h"

#if STANDIN_HAVE_PULSE
#include <pulse/simple.h>
#endif

namespace standin {

namespace {

// The server's buffer holds 400 ms, enough to ride out a busy machine (the
// sound lags the rendering by as much); the queue holds what the thread has
// not yet handed over, a second. Writes of at most 50 ms bound how long
// ending the thread waits for the server.
constexpr unsigned kQueueMilliseconds = 1000;
constexpr unsigned kServerMilliseconds = 400;
constexpr unsigned kWriteMilliseconds = 50;
// How long ending the thread waits for it: a write that the server takes in
// time, with room to spare. A thread that takes longer is stuck in the
// sound library and is left to end by itself.
constexpr std::chrono::milliseconds kLongestEnd{500};

std::size_t BytesFor(const WAVEFORMATEX& format, unsigned milliseconds) {
  const std::size_t bytes = static_cast<std::size_t>(format.nAvgBytesPerSec) * milliseconds / 1000;
  const std::size_t block = std::max<std::size_t>(format.nBlockAlign, 1);
  return std::max(bytes - bytes % block, block);
}

bool IsSocket(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// The server to use: PULSE_SERVER as given, or the user's native socket when
// it exists. Never a server to spawn.
std::optional<std::string> ReachableServer() {
  const char* named = std::getenv("PULSE_SERVER");
  if (named != nullptr && *named != '\0') {
    return std::string(named);
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string folder =
      runtime != nullptr && *runtime != '\0' ? std::string(runtime) : "/run/user/" + std::to_string(::getuid());
  const std::string socket = folder + "/pulse/native";
  if (IsSocket(socket)) {
    return "unix:" + socket;
  }
  return std::nullopt;
}

}  // namespace

// What the object and its output thread share: the queue and its lock.
struct PulseOutput::Feeder {
  Feeder(std::string server, const WAVEFORMATEX& format, BYTE* queue, std::size_t capacity)
      : server(std::move(server)),
        format(format),
        queue(queue),
        capacity(capacity),
        largestWrite(BytesFor(format, kWriteMilliseconds)) {}
  ~Feeder() { std::free(queue); }

  const std::string server;
  const WAVEFORMATEX format;
  BYTE* const queue;  // a ring of `capacity` bytes, from the allocation seam
  const std::size_t capacity;
  const std::size_t largestWrite;

  std::mutex lock;  // guards what follows
  std::condition_variable changed;
  std::size_t readAt = 0;
  std::size_t queued = 0;  // bytes from readAt on, the thread may be reading them
  bool stopping = false;
  bool silent = false;    // no connection: drop everything
  bool connected = false;  // the server accepted the stream
  bool broken = false;     // the connection failed or broke (not a stop)
  bool finished = false;  // the thread is past its last use of the library
  LONGLONG dropped = 0;
};

bool SoundOffByEnvironment() {
  const char* setting = std::getenv("VELLORA_SOUND");
  return setting != nullptr && ::strcasecmp(setting, "off") == 0;
}

#if STANDIN_HAVE_PULSE

namespace {

// The server's name for the samples of a format that the renderers take.
pa_sample_format_t SampleFormatOf(const WAVEFORMATEX& format) {
  if (IsFloatFormat(format)) {
    return PA_SAMPLE_FLOAT32LE;
  }
  return format.wBitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
}

}  // namespace

std::unique_ptr<PulseOutput> PulseOutput::Start(const WAVEFORMATEX& format) noexcept {
  try {
    std::optional<std::string> server = ReachableServer();
    if (!server) {
      return nullptr;
    }
    const std::size_t capacity = BytesFor(format, kQueueMilliseconds);
    auto* queue = static_cast<BYTE*>(AllocateThroughSeam(capacity, false));
    if (queue == nullptr) {
      return nullptr;
    }
    std::shared_ptr<Feeder> feeder;
    try {
      feeder = std::make_shared<Feeder>(std::move(*server), format, queue, capacity);
    } catch (...) {
      std::free(queue);
      throw;
    }
    std::unique_ptr<PulseOutput> output(new PulseOutput(feeder));
    std::thread(&PulseOutput::Feed, std::move(feeder)).detach();
    return output;
  } catch (...) {
    return nullptr;
  }
}

void PulseOutput::Feed(const std::shared_ptr<Feeder>& feeder) {
  Feeder& f = *feeder;
  const pa_sample_spec sampleFormat{SampleFormatOf(f.format), f.format.nSamplesPerSec,
                                    static_cast<uint8_t>(f.format.nChannels)};
  pa_buffer_attr buffering{};
  buffering.maxlength = static_cast<uint32_t>(-1);
  buffering.tlength = static_cast<uint32_t>(BytesFor(f.format, kServerMilliseconds));
  buffering.prebuf = static_cast<uint32_t>(-1);
  buffering.minreq = static_cast<uint32_t>(-1);
  buffering.fragsize = static_cast<uint32_t>(-1);
  int error = 0;
  pa_simple* stream = pa_simple_new(f.server.c_str(), "Vellora", PA_STREAM_PLAYBACK, nullptr, "Audio Renderer",
                                    &sampleFormat, nullptr, &buffering, &error);
  std::unique_lock<std::mutex> hold(f.lock);
  f.connected = stream != nullptr;
  f.broken = stream == nullptr;
  while (stream != nullptr) {
    f.changed.wait(hold, [&] { return f.stopping || f.queued > 0; });
    if (f.stopping) {
      break;
    }
    // The bytes being written stay counted in queued, so Play leaves them be.
    const std::size_t chunk = std::min({f.queued, f.capacity - f.readAt, f.largestWrite});
    const BYTE* const from = f.queue + f.readAt;
    hold.unlock();
    const bool written = pa_simple_write(stream, from, chunk, &error) >= 0;
    hold.lock();
    if (!written) {
      f.broken = true;
      break;
    }
    f.readAt = (f.readAt + chunk) % f.capacity;
    f.queued -= chunk;
  }
  f.silent = true;
  f.queued = 0;
  hold.unlock();
  if (stream != nullptr) {
    pa_simple_free(stream);
  }
  hold.lock();
  f.finished = true;
  f.changed.notify_all();
}

#else  // built without libpulse-simple: never any sound

std::unique_ptr<PulseOutput> PulseOutput::Start(const WAVEFORMATEX&) noexcept { return nullptr; }

void PulseOutput::Feed(const std::shared_ptr<Feeder>&) {}

#endif

PulseOutput::~PulseOutput() {
  std::unique_lock<std::mutex> hold(feeder_->lock);
  feeder_->stopping = true;
  feeder_->changed.notify_all();
  feeder_->changed.wait_for(hold, kLongestEnd, [&] { return feeder_->finished; });
}

void PulseOutput::Play(const BYTE* data, std::size_t bytes) {
  Feeder& f = *feeder_;
  {
    std::lock_guard<std::mutex> hold(f.lock);
    if (f.silent || bytes == 0) {
      return;
    }
    if (bytes > f.capacity - f.queued) {
      f.dropped += static_cast<LONGLONG>(bytes);
      return;
    }
    const std::size_t writeAt = (f.readAt + f.queued) % f.capacity;
    const std::size_t first = std::min(bytes, f.capacity - writeAt);
    std::memcpy(f.queue + writeAt, data, first);
    std::memcpy(f.queue, data + first, bytes - first);
    f.queued += bytes;
  }
  f.changed.notify_all();
}

const std::string& PulseOutput::Server() const { return feeder_->server; }

StandinSound PulseOutput::State() {
  std::lock_guard<std::mutex> hold(feeder_->lock);
  if (feeder_->broken) {
    return StandinSoundLost;
  }
  return feeder_->connected ? StandinSoundPlayed : StandinSoundConnecting;
}

LONGLONG PulseOutput::DroppedBytes() {
  std::lock_guard<std::mutex> hold(feeder_->lock);
  return feeder_->dropped;
}

}  // namespace standin
