#include "tools/vellora_play/wav_input.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

uint32_t Read32(const unsigned char* at) {
  return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

uint16_t Read16(const unsigned char* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

struct Chunk {
  const unsigned char* Data = nullptr;
  uint32_t Size = 0;
};

// The chunk `id` of a RIFF/WAVE file; a data chunk cut short by the file's
// end is taken as far as it goes (a recording whose writer was stopped).
bool FindChunk(const std::vector<unsigned char>& file, const char* id, Chunk& chunk) {
  std::size_t at = 12;
  while (at + 8 <= file.size()) {
    const uint32_t size = Read32(&file[at + 4]);
    const std::size_t available = file.size() - (at + 8);
    if (std::memcmp(&file[at], id, 4) == 0) {
      chunk.Data = &file[at + 8];
      chunk.Size = size <= available ? size : static_cast<uint32_t>(available);
      return true;
    }
    if (size > available) {
      return false;
    }
    at += 8 + size + (size & 1);  // chunks are padded to even sizes
  }
  return false;
}

std::string Describe(uint16_t tag, uint32_t rate, uint16_t channels, uint16_t bits) {
  std::string text = std::to_string(rate) + " Hz, " + std::to_string(channels) + " channel(s), " +
                     std::to_string(bits) + "-bit";
  return tag == 1 ? text + " PCM" : text + " in format " + std::to_string(tag) + " (not PCM)";
}

}  // namespace

bool ReadWavInput(const std::string& path, std::vector<int16_t>& samples, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  const std::vector<unsigned char> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Chunk format;
  Chunk data;
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(&file[8], "WAVE", 4) != 0 ||
      !FindChunk(file, "fmt ", format) || format.Size < 16 || !FindChunk(file, "data", data)) {
    error = path + " is not a WAV file (RIFF/WAVE with a format and a data chunk)";
    return false;
  }
  const uint16_t tag = Read16(format.Data);
  const uint16_t channels = Read16(format.Data + 2);
  const uint32_t rate = Read32(format.Data + 4);
  const uint16_t bits = Read16(format.Data + 14);
  if (tag != 1 || channels != 1 || rate != 8000 || bits != 16) {
    error = path + " is " + Describe(tag, rate, channels, bits) + "; vellora-play takes 8000 Hz mono 16-bit PCM";
    return false;
  }
  samples.resize(data.Size / 2);
  for (std::size_t index = 0; index < samples.size(); ++index) {
    samples[index] = static_cast<int16_t>(Read16(data.Data + 2 * index));
  }
  return true;
}
