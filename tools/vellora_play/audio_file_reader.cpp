#include "tools/vellora_play/audio_file_reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

static_assert(std::endian::native == std::endian::little, "PCM and float samples are little-endian, as this machine");

namespace {

// Frames decoded at a time, and frames handed over at a time.
constexpr std::size_t kBlockFrames = 1024;

// A decoded sample fit for the resampler: a float file may hold NaN or
// infinities, which would spread through its filter as a burst at full
// scale. NaN is taken as silence, an infinity as full scale.
float Finite(float sample) {
  if (std::isnan(sample)) {
    return 0;
  }
  return std::isinf(sample) ? std::copysign(1.0f, sample) : sample;
}

}  // namespace

std::unique_ptr<AudioFileReader> AudioFileReader::Make(const AudioInput& input, const StreamFormat& format,
                                                       std::string& error) {
  std::unique_ptr<AudioFileReader> reader(new (std::nothrow) AudioFileReader(input.Descriptor(), format));
  if (!reader) {
    error = "out of memory";
    return nullptr;
  }
  SF_INFO info{};
  reader->Decoder = reader->View.Open(info);
  if (!reader->Decoder) {
    error = "cannot read " + input.Path() + ": " + SndfileReason();
    return nullptr;
  }
  const auto channels = static_cast<std::size_t>(format.Channels);
  reader->FileChannels = info.channels;
  reader->Out.resize(kBlockFrames * channels);
  if (input.IsPlayedAsItIs()) {
    return reader;
  }
  reader->Frames.resize(kBlockFrames * static_cast<std::size_t>(info.channels));
  reader->Mapped.resize(kBlockFrames * channels);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, format.Float ? SOXR_FLOAT32_I : SOXR_INT16_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t failure = nullptr;
  reader->Resampler = soxr_create(info.samplerate, static_cast<double>(format.Rate), channels, &failure, &io,
                                  &quality, nullptr);
  if (failure != nullptr) {
    error = "cannot convert " + input.Path() + " to " + format.Describe() + ": " + failure;
    return nullptr;
  }
  return reader;
}

AudioFileReader::~AudioFileReader() { soxr_delete(Resampler); }

long AudioFileReader::Read(unsigned char* into, long bytes) {
  const long frameBytes = Format.FrameBytes();
  long done = 0;
  while (done + frameBytes <= bytes && !Ended) {
    const long wanted = std::min<long>((bytes - done) / frameBytes, static_cast<long>(kBlockFrames));
    const long got = ReadFrames(wanted);
    std::memcpy(into + done, Out.data(), static_cast<std::size_t>(got * frameBytes));
    done += got * frameBytes;
  }
  return done;
}

// Up to `frames` frames into Out; how many.
long AudioFileReader::ReadFrames(long frames) {
  if (Resampler != nullptr) {
    return Convert(frames);
  }
  const sf_count_t got = sf_readf_short(Decoder.get(), reinterpret_cast<short*>(Out.data()), frames);
  Ended = got <= 0;
  return got > 0 ? static_cast<long>(got) : 0;
}

// Feeds the resampler decoded blocks until it has made some frames, then
// drains it once the file has ended.
long AudioFileReader::Convert(long frames) {
  const auto channels = static_cast<std::size_t>(Format.Channels);
  while (!Ended) {
    if (MappedLeft == 0 && !DecoderEnded) {
      DecodeBlock();
    }
    const bool draining = MappedLeft == 0 && DecoderEnded;
    std::size_t used = 0;
    std::size_t made = 0;
    const soxr_error_t failure =
        soxr_process(Resampler, draining ? nullptr : Mapped.data() + MappedAt * channels, MappedLeft, &used,
                     Out.data(), static_cast<std::size_t>(frames), &made);
    MappedAt += used;
    MappedLeft -= used;
    // An error, or nothing more made from the end of the file, ends the
    // audio.
    Ended = failure != nullptr || (draining && made == 0) || (used == 0 && made == 0 && !draining && MappedLeft != 0);
    if (made > 0) {
      ClipFloats(static_cast<long>(made));
      return static_cast<long>(made);
    }
  }
  return 0;
}

// libsoxr clips what it makes in 16 bits; floats are clipped here alike,
// past full scale.
void AudioFileReader::ClipFloats(long frames) {
  if (!Format.Float) {
    return;
  }
  const auto end = Out.begin() + frames * Format.Channels;
  std::transform(Out.begin(), end, Out.begin(), [](float sample) { return std::clamp(sample, -1.0f, 1.0f); });
}

// Decodes the next block and maps its channels to the stream's: to mono,
// their mean; to stereo, a mono file's one channel in both, else the first
// two.
void AudioFileReader::DecodeBlock() {
  const sf_count_t frames = sf_readf_float(Decoder.get(), Frames.data(), static_cast<sf_count_t>(kBlockFrames));
  DecoderEnded = frames <= 0;
  const std::size_t count = frames > 0 ? static_cast<std::size_t>(frames) : 0;
  const auto from = static_cast<std::size_t>(FileChannels);
  for (std::size_t frame = 0; frame < count; ++frame) {
    const float* in = &Frames[frame * from];
    if (Format.Channels == 1) {
      float sum = 0;
      for (std::size_t channel = 0; channel < from; ++channel) {
        sum += Finite(in[channel]);
      }
      Mapped[frame] = sum / static_cast<float>(from);
    } else {
      Mapped[2 * frame] = Finite(in[0]);
      Mapped[2 * frame + 1] = Finite(in[from > 1 ? 1 : 0]);
    }
  }
  MappedAt = 0;
  MappedLeft = count;
}
