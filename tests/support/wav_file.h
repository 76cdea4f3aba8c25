// WavFile: a recorded WAV file read back strictly, for tests that check what
// a renderer wrote: the header must agree with the file's length.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct WavFile {
  bool Valid = false;  // RIFF/WAVE, 'fmt ' then 'data', sizes that match the file
  uint16_t FormatTag = 0;
  uint16_t Channels = 0;
  uint32_t SamplesPerSecond = 0;
  uint16_t BitsPerSample = 0;
  std::vector<int16_t> Samples;

  static WavFile Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    WavFile file;
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(&bytes[8], "WAVE", 4) != 0 || Read32(&bytes[4]) != bytes.size() - 8) {
      return file;
    }
    std::size_t at = 12;
    bool haveFormat = false;
    while (at + 8 <= bytes.size()) {
      const uint32_t size = Read32(&bytes[at + 4]);
      if (size > bytes.size() - at - 8) {
        return file;
      }
      const unsigned char* body = &bytes[at + 8];
      if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && size >= 16) {
        file.FormatTag = Read16(body);
        file.Channels = Read16(body + 2);
        file.SamplesPerSecond = Read32(body + 4);
        file.BitsPerSample = Read16(body + 14);
        haveFormat = true;
      } else if (std::memcmp(&bytes[at], "data", 4) == 0 && haveFormat) {
        file.Samples.resize(size / 2);
        for (std::size_t index = 0; index < file.Samples.size(); ++index) {
          file.Samples[index] = static_cast<int16_t>(Read16(body + 2 * index));
        }
        file.Valid = at + 8 + size == bytes.size();
        return file;
      }
      at += 8 + size + (size & 1);
    }
    return file;
  }

  // Sign changes per second, twice the frequency of a pure tone.
  double ZeroCrossingsPerSecond() const {
    long crossings = 0;
    for (std::size_t index = 1; index < Samples.size(); ++index) {
      crossings += (Samples[index - 1] < 0) != (Samples[index] < 0);
    }
    return Samples.empty() ? 0 : crossings * double(SamplesPerSecond) / double(Samples.size());
  }

  // The longest run of samples at zero: a gap in a tone shows as one.
  std::size_t LongestSilence() const {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (int16_t sample : Samples) {
      run = sample == 0 ? run + 1 : 0;
      longest = run > longest ? run : longest;
    }
    return longest;
  }

 private:
  static uint32_t Read32(const unsigned char* at) {
    return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24);
  }
  static uint16_t Read16(const unsigned char* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
};
