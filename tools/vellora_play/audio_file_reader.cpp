#include "tools/vellora_play/audio_file_reader.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "include/vellora.h"

static_assert(std::endian::native == std::endian::little, "16-bit PCM is little-endian, as this machine");

namespace {

constexpr double kFilterRate = VELLORA_SAMPLES_PER_SECOND;
// Frames decoded at a time, and samples handed over at a time.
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

std::unique_ptr<AudioFileReader> AudioFileReader::Make(const AudioInput& input, std::string& error) {
  std::unique_ptr<AudioFileReader> reader(new (std::nothrow) AudioFileReader(input.Descriptor()));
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
  reader->Channels = info.channels;
  reader->Samples.resize(kBlockFrames);
  if (input.IsPlayedAsItIs()) {
    return reader;
  }
  reader->Frames.resize(kBlockFrames * static_cast<std::size_t>(info.channels));
  reader->Mono.resize(kBlockFrames);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t failure = nullptr;
  reader->Resampler = soxr_create(info.samplerate, kFilterRate, VELLORA_CHANNELS, &failure, &io, &quality, nullptr);
  if (failure != nullptr) {
    error = "cannot convert " + input.Path() + " to 8000 Hz: " + failure;
    return nullptr;
  }
  return reader;
}

AudioFileReader::~AudioFileReader() { soxr_delete(Resampler); }

long AudioFileReader::Read(unsigned char* into, long bytes) {
  long done = 0;
  while (done + 1 < bytes && !Ended) {
    const long wanted = std::min<long>((bytes - done) / 2, static_cast<long>(Samples.size()));
    const long got = ReadSamples(Samples.data(), wanted);
    std::memcpy(into + done, Samples.data(), static_cast<std::size_t>(got) * 2);
    done += got * 2;
  }
  return done;
}

long AudioFileReader::ReadSamples(short* into, long samples) {
  if (Resampler != nullptr) {
    return Convert(into, samples);
  }
  const sf_count_t got = sf_readf_short(Decoder.get(), into, samples);
  Ended = got <= 0;
  return got > 0 ? static_cast<long>(got) : 0;
}

// Feeds the resampler decoded blocks until it has made some samples, then
// drains it once the file has ended.
long AudioFileReader::Convert(short* into, long samples) {
  while (!Ended) {
    if (MonoLeft == 0 && !DecoderEnded) {
      DecodeBlock();
    }
    const bool draining = MonoLeft == 0 && DecoderEnded;
    std::size_t used = 0;
    std::size_t made = 0;
    const soxr_error_t failure =
        soxr_process(Resampler, draining ? nullptr : Mono.data() + MonoAt, MonoLeft, &used, into,
                     static_cast<std::size_t>(samples), &made);
    MonoAt += used;
    MonoLeft -= used;
    // An error, or nothing more made from the end of the file, ends the
    // audio.
    Ended = failure != nullptr || (draining && made == 0) || (used == 0 && made == 0 && !draining && MonoLeft != 0);
    if (made > 0) {
      return static_cast<long>(made);
    }
  }
  return 0;
}

// Decodes the next block and mixes its channels down to their mean.
void AudioFileReader::DecodeBlock() {
  const sf_count_t frames = sf_readf_float(Decoder.get(), Frames.data(), static_cast<sf_count_t>(kBlockFrames));
  DecoderEnded = frames <= 0;
  const std::size_t count = frames > 0 ? static_cast<std::size_t>(frames) : 0;
  for (std::size_t frame = 0; frame < count; ++frame) {
    float sum = 0;
    for (int channel = 0; channel < Channels; ++channel) {
      sum += Finite(Frames[frame * static_cast<std::size_t>(Channels) + static_cast<std::size_t>(channel)]);
    }
    Mono[frame] = sum / static_cast<float>(Channels);
  }
  MonoAt = 0;
  MonoLeft = count;
}
