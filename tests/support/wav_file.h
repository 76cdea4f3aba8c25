// WavFile: a recorded WAV file read back strictly, for tests that check what
// a renderer wrote: the header must agree with the file's length. It reads
// 16-bit PCM (WAVE_FORMAT_PCM, or WAVE_FORMAT_EXTENSIBLE with the PCM
// subformat) and 32-bit IEEE float (WAVE_FORMAT_IEEE_FLOAT, or extensible
// with the float subformat, whose 'fact' chunk must then count the data's
// frames), with any number of channels, interleaved as in the file.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct WavFile {
  static constexpr uint16_t kPcm = 1;
  static constexpr uint16_t kIeeeFloat = 3;
  static constexpr uint16_t kExtensible = 0xFFFE;

  bool Valid = false;  // RIFF/WAVE, 'fmt ' then 'data', sizes that match the file
  uint16_t FormatTag = 0;   // as in the file (kExtensible for an extensible header)
  uint16_t SubFormat = 0;   // the sample form: kPcm or kIeeeFloat (an extensible header's subformat)
  uint16_t Channels = 0;
  uint32_t SamplesPerSecond = 0;
  uint16_t BitsPerSample = 0;
  bool HasFact = false;
  uint32_t FactFrames = 0;  // the 'fact' chunk's frame count
  std::vector<int16_t> Samples;      // 16-bit PCM, every channel's in turn
  std::vector<float> FloatSamples;   // 32-bit float, every channel's in turn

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
        // An extensible header's subformat GUID starts with the plain tag.
        file.SubFormat = file.FormatTag == kExtensible && size >= 40 ? Read16(body + 24) : file.FormatTag;
        haveFormat = true;
      } else if (std::memcmp(&bytes[at], "fact", 4) == 0 && size >= 4) {
        file.HasFact = true;
        file.FactFrames = Read32(body);
      } else if (std::memcmp(&bytes[at], "data", 4) == 0 && haveFormat) {
        file.ReadData(body, size);
        // A float file (any other than PCM) must say its frames in 'fact'.
        const bool factAgrees =
            file.SubFormat == kPcm || (file.HasFact && file.Channels != 0 && file.FactFrames == file.Frames());
        file.Valid = at + 8 + size + (size & 1) == bytes.size() && file.Channels != 0 && factAgrees &&
                     (file.SubFormat == kPcm || file.SubFormat == kIeeeFloat);
        return file;
      }
      at += 8 + size + (size & 1);
    }
    return file;
  }

  bool IsFloat() const { return SubFormat == kIeeeFloat; }
  std::size_t SampleCount() const { return IsFloat() ? FloatSamples.size() : Samples.size(); }
  // Frames: a sample of every channel.
  std::size_t Frames() const { return Channels == 0 ? 0 : SampleCount() / Channels; }

  // Channel `channel`'s samples, as fractions of full scale.
  std::vector<double> Channel(int channel) const {
    std::vector<double> values;
    for (std::size_t at = static_cast<std::size_t>(channel); at < SampleCount(); at += Channels) {
      values.push_back(IsFloat() ? double{FloatSamples[at]} : Samples[at] / 32768.0);
    }
    return values;
  }

  // Sign changes per second of one channel, twice the frequency of a pure
  // tone.
  double ZeroCrossingsPerSecond(int channel = 0) const {
    const std::vector<double> values = Channel(channel);
    long crossings = 0;
    for (std::size_t index = 1; index < values.size(); ++index) {
      crossings += (values[index - 1] < 0) != (values[index] < 0);
    }
    return values.empty() ? 0 : crossings * double(SamplesPerSecond) / double(values.size());
  }

  // The loudest sample of one channel, as a fraction of full scale.
  double Peak(int channel = 0) const {
    double peak = 0;
    for (double value : Channel(channel)) {
      peak = std::fmax(peak, std::fabs(value));
    }
    return peak;
  }

  // The longest run of frames at zero in every channel: a gap in a tone
  // shows as one.
  std::size_t LongestSilence() const {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (std::size_t frame = 0; frame < Frames(); ++frame) {
      bool silent = true;
      for (std::size_t channel = 0; channel < Channels; ++channel) {
        const std::size_t at = frame * Channels + channel;
        silent = silent && (IsFloat() ? FloatSamples[at] == 0 : Samples[at] == 0);
      }
      run = silent ? run + 1 : 0;
      longest = run > longest ? run : longest;
    }
    return longest;
  }

 private:
  void ReadData(const unsigned char* body, uint32_t size) {
    if (IsFloat() && BitsPerSample == 32) {
      FloatSamples.resize(size / 4);
      std::memcpy(FloatSamples.data(), body, FloatSamples.size() * 4);  // little-endian, as here
      return;
    }
    Samples.resize(size / 2);
    for (std::size_t index = 0; index < Samples.size(); ++index) {
      Samples[index] = static_cast<int16_t>(Read16(body + 2 * index));
    }
  }
  static uint32_t Read32(const unsigned char* at) {
    return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24);
  }
  static uint16_t Read16(const unsigned char* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
};
