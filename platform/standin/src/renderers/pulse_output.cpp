#include "renderers/pulse_output.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "memory/allocation_hooks.h"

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

bool SoundOffByEnvironment() {
  const char* setting = std::getenv("VELLORA_SOUND");
  return setting != nullptr && ::strcasecmp(setting, "off") == 0;
}

#if STANDIN_HAVE_PULSE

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
    std::unique_ptr<PulseOutput> output;
    try {
      output.reset(new PulseOutput(std::move(*server), format, queue, capacity));
    } catch (...) {
      std::free(queue);
      throw;
    }
    output->thread_ = std::thread(&PulseOutput::Feed, output.get());
    return output;
  } catch (...) {
    return nullptr;
  }
}

void PulseOutput::Feed() {
  const pa_sample_spec spec{format_.wBitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE, format_.nSamplesPerSec,
                            static_cast<uint8_t>(format_.nChannels)};
  pa_buffer_attr buffering{};
  buffering.maxlength = static_cast<uint32_t>(-1);
  buffering.tlength = static_cast<uint32_t>(BytesFor(format_, kServerMilliseconds));
  buffering.prebuf = static_cast<uint32_t>(-1);
  buffering.minreq = static_cast<uint32_t>(-1);
  buffering.fragsize = static_cast<uint32_t>(-1);
  int error = 0;
  pa_simple* stream = pa_simple_new(server_.c_str(), "Vellora", PA_STREAM_PLAYBACK, nullptr, "Audio Renderer", &spec,
                                    nullptr, &buffering, &error);
  std::unique_lock<std::mutex> hold(lock_);
  while (stream != nullptr) {
    changed_.wait(hold, [&] { return stopping_ || queued_ > 0; });
    if (stopping_) {
      break;
    }
    // The bytes being written stay counted in queued_, so Play leaves them be.
    const std::size_t chunk = std::min({queued_, capacity_ - readAt_, largestWrite_});
    const BYTE* const from = queue_ + readAt_;
    hold.unlock();
    const bool written = pa_simple_write(stream, from, chunk, &error) >= 0;
    hold.lock();
    if (!written) {
      break;
    }
    readAt_ = (readAt_ + chunk) % capacity_;
    queued_ -= chunk;
  }
  silent_ = true;
  queued_ = 0;
  hold.unlock();
  if (stream != nullptr) {
    pa_simple_free(stream);
  }
}

#else  // built without libpulse-simple: never any sound

std::unique_ptr<PulseOutput> PulseOutput::Start(const WAVEFORMATEX&) noexcept { return nullptr; }

void PulseOutput::Feed() {}

#endif

PulseOutput::PulseOutput(std::string server, const WAVEFORMATEX& format, BYTE* queue, std::size_t capacity)
    : server_(std::move(server)),
      format_(format),
      queue_(queue),
      capacity_(capacity),
      largestWrite_(BytesFor(format, kWriteMilliseconds)) {}

PulseOutput::~PulseOutput() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
  std::free(queue_);
}

void PulseOutput::Play(const BYTE* data, std::size_t bytes) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (silent_ || bytes == 0) {
      return;
    }
    if (bytes > capacity_ - queued_) {
      dropped_ += static_cast<LONGLONG>(bytes);
      return;
    }
    const std::size_t writeAt = (readAt_ + queued_) % capacity_;
    const std::size_t first = std::min(bytes, capacity_ - writeAt);
    std::memcpy(queue_ + writeAt, data, first);
    std::memcpy(queue_, data + first, bytes - first);
    queued_ += bytes;
  }
  changed_.notify_one();
}

LONGLONG PulseOutput::DroppedBytes() {
  std::lock_guard<std::mutex> hold(lock_);
  return dropped_;
}

}  // namespace standin
