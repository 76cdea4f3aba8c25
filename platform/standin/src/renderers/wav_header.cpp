/*
 * Builds a WAV header in a fixed 80-byte buffer and lets its size fields be rewritten in place.
 * HeaderWriter lays the little-endian fields out in file order. The constructor writes zero for
 * every size and notes where the 'fact' frame count sits, then calls SetDataBytes(0). SetDataBytes
 * can be called again with any data length to patch the RIFF size, the 'data' size and the frame
 * count. LargestData uses the same layout to bound how much data the 32-bit sizes can count.
 */
#include "renderers/wav_header.h"

#include <algorithm>
#include <cstdint>

#include "renderers/pcm_format.h"

namespace standin {

namespace {

constexpr std::size_t kPcmFormatChunk = 16;
constexpr std::size_t kExtensibleFormatChunk = 40;
// The 18 bytes are the 16 PCM fields plus the 2-byte extra-size word. The 22 bytes after them hold
// the valid bits (2), the speaker mask (4) and the subformat (16).
constexpr std::size_t kExtensibleExtraBytes = kExtensibleFormatChunk - 18;
constexpr std::size_t kFactChunk = 4;
constexpr WORD kWaveFormatExtensible = 0xFFFE;
constexpr std::uint32_t kSpeakersOfMono = 0x4;    // front centre
constexpr std::uint32_t kSpeakersOfStereo = 0x3;  // front left, front right
// The subformat of IEEE float samples: {00000003-0000-0010-8000-00AA00389B71}
// in the GUID's byte order.
constexpr BYTE kFloatSubformat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                      0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Writes the little-endian fields of a header one after another.
class HeaderWriter {
 public:
  explicit HeaderWriter(BYTE* at) : at_(at) {}

  void Tag(const char (&tag)[5]) { Put(tag, 4); }
  void U16(std::uint32_t value) { Number(value, 2); }
  void U32(std::uint32_t value) { Number(value, 4); }
  void Put(const void* bytes, std::size_t count) {
    std::copy_n(static_cast<const BYTE*>(bytes), count, at_);
    at_ += count;
  }
  BYTE* At() const { return at_; }

 private:
  // Puts the low byte first and keeps only `bytes` of the value, so U16(0xFFFE) writes FE FF.
  void Number(std::uint32_t value, int bytes) {
    for (int index = 0; index < bytes; ++index) {
      *at_++ = static_cast<BYTE>(value >> (8 * index));
    }
  }

  BYTE* at_;
};

// A throwaway writer overwrites one 32-bit field at a fixed offset without moving any other
// cursor.
void PutLittleEndian32(BYTE* at, std::uint32_t value) { HeaderWriter(at).U32(value); }

std::uint32_t SpeakersOf(WORD channels) {
  // More than two channels gets a mask of 0, naming no speakers.
  return channels == 1 ? kSpeakersOfMono : channels == 2 ? kSpeakersOfStereo : 0;
}

}  // namespace

// The floor of 1 keeps the divisions in SetDataBytes and LargestData off zero when nBlockAlign is
// 0.
WavHeader::WavHeader(const WAVEFORMATEX& format) : blockBytes_(std::max<std::size_t>(format.nBlockAlign, 1)) {
  const bool floats = IsFloatFormat(format);
  HeaderWriter header(bytes_);
  header.Tag("RIFF");
  header.U32(0);  // set below
  header.Tag("WAVE");
  header.Tag("fmt ");
  header.U32(floats ? kExtensibleFormatChunk : kPcmFormatChunk);
  header.U16(floats ? kWaveFormatExtensible : format.wFormatTag);
  header.U16(format.nChannels);
  header.U32(format.nSamplesPerSec);
  header.U32(format.nAvgBytesPerSec);
  header.U16(format.nBlockAlign);
  header.U16(format.wBitsPerSample);
  if (floats) {
    header.U16(kExtensibleExtraBytes);
    header.U16(format.wBitsPerSample);  // all of them valid
    header.U32(SpeakersOf(format.nChannels));
    header.Put(kFloatSubformat, sizeof kFloatSubformat);
    header.Tag("fact");
    header.U32(kFactChunk);
    // For float this offset is 68: 12 bytes of RIFF/WAVE, 8 + 40 for 'fmt ', then 8 for the 'fact'
    // tag and size.
    factFramesAt_ = static_cast<std::size_t>(header.At() - bytes_);
    header.U32(0);
  }
  header.Tag("data");
  header.U32(0);
  // 44 for PCM (12 + 24 + 8) and 80 for float (68 + 4 + 8).
  size_ = static_cast<std::size_t>(header.At() - bytes_);
  SetDataBytes(0);
}

void WavHeader::SetDataBytes(std::size_t dataBytes) {
  const std::size_t pad = dataBytes % 2;
  // The RIFF size counts everything after its first 8 bytes. For mono 8-bit PCM with 3 data bytes
  // it is 44 - 8 + 3 + 1 = 40, while the 'data' size stays 3, without the pad.
  PutLittleEndian32(bytes_ + 4, static_cast<std::uint32_t>(size_ - 8 + dataBytes + pad));
  PutLittleEndian32(bytes_ + size_ - 4, static_cast<std::uint32_t>(dataBytes));
  if (factFramesAt_ != 0) {
    // Offset 0 holds the "RIFF" tag, so a zero offset can only mean there is no 'fact' chunk.
    PutLittleEndian32(bytes_ + factFramesAt_, static_cast<std::uint32_t>(dataBytes / blockBytes_));
  }
}

std::size_t WavHeader::LargestData() const {
  // The RIFF size counts the header after its first 8 bytes, the data and a
  // pad byte.
  const std::size_t largest = 0xFFFFFFFFu - (size_ - 8) - 1;
  // Rounds down to whole frames. For the 44-byte header with 4-byte frames: 4294967295 - 36 - 1 =
  // 4294967258, which becomes 4294967256.
  return largest - largest % blockBytes_;
}

}  // namespace standin
