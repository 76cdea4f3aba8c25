#include "tools/vellora_play/wav_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

static_assert(sizeof(off_t) >= 8, "files past 2 GB need a 64-bit off_t");

namespace {

// A WAV file has a handful of chunks before its audio; a file of thousands
// (say, gigabytes of zeros after a RIFF header) is refused without walking
// them all.
constexpr int kMostChunksBeforeAudio = 1000;

uint32_t Read32(const unsigned char* at) {
  return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

uint16_t Read16(const unsigned char* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

bool Is(const unsigned char* id, const char* name) { return std::memcmp(id, name, 4) == 0; }

// Reads up to `bytes` at `offset` through interruptions and short reads;
// returns how many it read (fewer at the file's end), or -1 when nothing
// could be read (errno says why).
long long ReadUpTo(int file, long long offset, unsigned char* into, long long bytes) {
  long long done = 0;
  while (done < bytes) {
    const ssize_t got =
        ::pread(file, into + done, static_cast<std::size_t>(bytes - done), static_cast<off_t>(offset + done));
    if (got > 0) {
      done += got;
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return got < 0 && done == 0 ? -1 : done;
    }
  }
  return done;
}

std::string Describe(uint16_t tag, uint32_t rate, uint16_t channels, uint16_t bits) {
  std::string text = std::to_string(rate) + " Hz, " + std::to_string(channels) + " channel(s), " +
                     std::to_string(bits) + "-bit";
  return tag == 1 ? text + " PCM" : text + " in format " + std::to_string(tag) + " (not PCM)";
}

std::string CannotRead(const std::string& path, const char* reason) { return "cannot read " + path + ": " + reason; }

}  // namespace

std::unique_ptr<WavInput> WavInput::Open(const std::string& path, std::string& error) {
  // Special files are refused before they are opened: opening a FIFO waits
  // for a writer, and a device never ends. The open itself does not wait
  // either, should a FIFO take the file's place meanwhile.
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    error = CannotRead(path, "not a regular file");
    return nullptr;
  }
  const int file = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) {
    error = CannotRead(path, std::strerror(errno));
    return nullptr;
  }
  std::unique_ptr<WavInput> input(new WavInput(file));
  if (::fstat(file, &status) != 0) {
    error = CannotRead(path, std::strerror(errno));
    return nullptr;
  }
  if (!S_ISREG(status.st_mode)) {
    error = CannotRead(path, "not a regular file");
    return nullptr;
  }
  input->Device = status.st_dev;
  input->Inode = status.st_ino;
  if (!input->CheckHeader(path, status.st_size, error)) {
    return nullptr;
  }
  return input;
}

WavInput::~WavInput() { ::close(File); }

// Walks the chunks from the first, reading only their headers and the
// format's fields and seeking past the rest, until it has the format and
// the data. A chunk that claims more than the file holds ends the walk: the
// data chunk is then taken as far as it goes (a recording whose writer was
// stopped), any other leaves the file refused.
bool WavInput::CheckHeader(const std::string& path, long long fileBytes, std::string& error) {
  bool failed = false;
  const auto readWhole = [&](long long offset, unsigned char* into, long long bytes) {
    const long long got = ReadUpTo(File, offset, into, bytes);
    failed = failed || got < 0;
    return got == bytes;
  };
  unsigned char riff[12];
  unsigned char format[16];
  bool haveFormat = false;
  bool haveData = false;
  if (readWhole(0, riff, sizeof(riff)) && Is(riff, "RIFF") && Is(riff + 8, "WAVE")) {
    long long at = 12;
    for (int chunk = 0; chunk < kMostChunksBeforeAudio && !(haveFormat && haveData) && at + 8 <= fileBytes; ++chunk) {
      unsigned char header[8];
      if (!readWhole(at, header, sizeof(header))) {
        break;
      }
      const long long size = Read32(header + 4);
      const long long held = std::min(size, fileBytes - (at + 8));
      if (!haveFormat && Is(header, "fmt ")) {
        if (held < 16 || !readWhole(at + 8, format, sizeof(format))) {
          break;
        }
        haveFormat = true;
      } else if (!haveData && Is(header, "data")) {
        DataStart = at + 8;
        DataBytes = held & ~1LL;  // whole samples
        haveData = true;
      }
      if (held < size) {
        break;
      }
      at += 8 + size + (size & 1);  // chunks are padded to even sizes
    }
  }
  if (failed) {
    error = CannotRead(path, std::strerror(errno));
    return false;
  }
  if (!haveFormat || !haveData) {
    error = path + " is not a WAV file (RIFF/WAVE with a format and a data chunk)";
    return false;
  }
  const uint16_t tag = Read16(format);
  const uint16_t channels = Read16(format + 2);
  const uint32_t rate = Read32(format + 4);
  const uint16_t bits = Read16(format + 14);
  if (tag != 1 || channels != 1 || rate != 8000 || bits != 16) {
    error = path + " is " + Describe(tag, rate, channels, bits) + "; vellora-play takes 8000 Hz mono 16-bit PCM";
    return false;
  }
  return true;
}

long WavInput::Read(long long offset, unsigned char* into, long bytes) const {
  const long long wanted = std::clamp<long long>(DataBytes - offset, 0, bytes);
  const long long got = ReadUpTo(File, DataStart + offset, into, wanted);
  return static_cast<long>(std::max(got, 0LL) & ~1LL);
}

bool WavInput::IsFile(const std::string& path) const {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && status.st_dev == Device && status.st_ino == Inode;
}
