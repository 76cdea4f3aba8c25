// Plays a tone for two seconds at the format named on its command line
// through the graph ConfigAudioPlayEx builds (a Vellora filter of that
// format, fed by this host's own callback, feeding the platform's audio
// renderer): 440 Hz on the left (or only) channel, 660 Hz on the right.
// Checks the format the filter took, the buffers' times back to back from
// the frames delivered, and the audio delivered; then that the module can
// be unloaded. The driver records the sound server's monitor at that
// format's rate and checks each channel's tone and how long it played.
//
// Usage: format_host.exe pcm|float RATE CHANNELS
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/windows/host_support.h"

namespace {

using ConfigAudioPlayExRoutine = HRESULT(WINAPI*)(const WAVEFORMATEX*, VelloraSourceCallback, void*, LONG,
                                                  IMediaControl**, IVelloraSource**);

constexpr double Pi = 3.14159265358979323846;
constexpr int ToneHertz[] = {440, 660};
constexpr double Amplitude = 12000.0 / 32768.0;
constexpr long KeptStarts = 128;

// The callback's state: the filter calls it one buffer at a time, and the
// host reads it only once SetCallback has taken the callback back.
struct ToneFeed {
  WAVEFORMATEX Format;
  LONGLONG FramesWritten;
  long Calls;
  REFERENCE_TIME Starts[KeptStarts];  // of the first buffers
};

// The tone as a function of the frame's index alone, its phase taken
// modulo the rate so that it stays exact however long it plays.
void WriteTone(const WAVEFORMATEX& format, LONGLONG firstFrame, LONG frames, BYTE* out) {
  for (LONG frame = 0; frame < frames; ++frame) {
    for (WORD channel = 0; channel < format.nChannels; ++channel) {
      const LONGLONG cycles = (firstFrame + frame) * ToneHertz[channel] % format.nSamplesPerSec;
      const double value = Amplitude * std::sin(2 * Pi * double(cycles) / format.nSamplesPerSec);
      BYTE* const at = out + frame * format.nBlockAlign + channel * format.wBitsPerSample / 8;
      if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        const float sample = static_cast<float>(value);
        std::memcpy(at, &sample, sizeof sample);
      } else {
        const auto sample = static_cast<SHORT>(std::lround(32767 * value));
        std::memcpy(at, &sample, sizeof sample);
      }
    }
  }
}

HRESULT WINAPI FillTone(void* context, BYTE* buffer, LONG bytes, REFERENCE_TIME start) {
  auto* feed = static_cast<ToneFeed*>(context);
  const LONG frames = bytes / feed->Format.nBlockAlign;
  WriteTone(feed->Format, feed->FramesWritten, frames, buffer);
  feed->FramesWritten += frames;
  if (feed->Calls < KeptStarts) {
    feed->Starts[feed->Calls] = start;
  }
  ++feed->Calls;
  return S_OK;
}

// A buffer's start as the filter must stamp it: the frames before it in
// 100 ns units, rounded down from the exact product.
REFERENCE_TIME TimeOfFrames(LONGLONG frames, DWORD rate) {
  return frames / rate * 10000000 + frames % rate * 10000000 / rate;
}

// The format of the command line, or a record with no channels.
WAVEFORMATEX FormatOf(int argc, char** argv) {
  WAVEFORMATEX format{};
  if (argc != 4 || (std::strcmp(argv[1], "pcm") != 0 && std::strcmp(argv[1], "float") != 0)) {
    return format;
  }
  const bool isFloat = std::strcmp(argv[1], "float") == 0;
  format.wFormatTag = isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
  format.wBitsPerSample = isFloat ? 32 : 16;
  format.nSamplesPerSec = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
  format.nChannels = static_cast<WORD>(std::atoi(argv[3]));
  format.nBlockAlign = static_cast<WORD>(format.nChannels * format.wBitsPerSample / 8);
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  return format;
}

bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
  return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
         a.nAvgBytesPerSec == b.nAvgBytesPerSec && a.nBlockAlign == b.nBlockAlign &&
         a.wBitsPerSample == b.wBitsPerSample;
}

void CheckTimes(Checks& checks, const ToneFeed& feed, LONG bufferFrames) {
  const long kept = feed.Calls < KeptStarts ? feed.Calls : KeptStarts;
  long wrong = 0;
  for (long call = 0; call < kept; ++call) {
    wrong += feed.Starts[call] != TimeOfFrames(LONGLONG{call} * bufferFrames, feed.Format.nSamplesPerSec);
  }
  checks.Check(wrong == 0, "the %ld buffers start back to back at the frames before them (%ld do not)", kept, wrong);
}

void Play(Checks& checks, HMODULE module, const WAVEFORMATEX& format) {
  const auto configure = Export<ConfigAudioPlayExRoutine>(module, "ConfigAudioPlayEx");
  if (!checks.Check(configure != nullptr, "vellora.dll exports ConfigAudioPlayEx")) {
    return;
  }
  ToneFeed feed{format, 0, 0, {}};
  IMediaControl* control = nullptr;
  IVelloraSource* source = nullptr;
  HRESULT hr = configure(&format, FillTone, &feed, 0, &control, &source);
  Ref<IMediaControl> playback(control);
  Ref<IVelloraSource> filter(source);
  if (!checks.Check(hr == S_OK && playback && filter,
                    "ConfigAudioPlayEx(%lu Hz, %u channels, %u-bit %s, the host's tone) builds a playback graph "
                    "(0x%08lx)",
                    static_cast<unsigned long>(format.nSamplesPerSec), format.nChannels, format.wBitsPerSample,
                    format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? "float" : "PCM", static_cast<unsigned long>(hr))) {
    return;
  }
  WAVEFORMATEX taken{};
  hr = filter->GetFormat(&taken);
  checks.Check(hr == S_OK && SameFormat(taken, format), "the filter streams that format (0x%08lx)",
               static_cast<unsigned long>(hr));

  hr = playback->Run();
  checks.Check(SUCCEEDED(hr), "Run (0x%08lx)", static_cast<unsigned long>(hr));
  Sleep(2000);
  hr = playback->Stop();
  checks.Check(SUCCEEDED(hr), "Stop after 2 seconds (0x%08lx)", static_cast<unsigned long>(hr));
  // It waits for a call under way, which a Stop does not: the feed is ours then.
  hr = filter->SetCallback(nullptr, nullptr);
  checks.Check(hr == S_OK, "SetCallback(none) takes the callback back (0x%08lx)", static_cast<unsigned long>(hr));

  // 45 ms buffers by default: 2 s is about 44 of them, and a renderer that
  // buffers ahead asks for a few more.
  const LONG bufferFrames = static_cast<LONG>(format.nSamplesPerSec * 45 / 1000);
  checks.Check(feed.Calls >= 35 && feed.Calls <= 80, "the callback filled %ld buffers", feed.Calls);
  CheckTimes(checks, feed, bufferFrames);
  VelloraStatistics statistics{};
  hr = filter->GetStatistics(&statistics);
  const LONGLONG bufferBytes = LONGLONG{bufferFrames} * format.nBlockAlign;
  const LONGLONG framesDelivered = statistics.BytesDelivered / format.nBlockAlign;
  checks.Check(hr == S_OK && statistics.BytesDelivered == statistics.BuffersDelivered * bufferBytes,
               "%lld buffers of 45 ms (%lld bytes) went out, %lld bytes in all",
               static_cast<long long>(statistics.BuffersDelivered), static_cast<long long>(bufferBytes),
               static_cast<long long>(statistics.BytesDelivered));
  checks.Check(framesDelivered <= feed.FramesWritten && feed.FramesWritten <= framesDelivered + bufferFrames,
               "the frames that went out (%lld) are those the callback wrote (%lld), but a buffer a Stop held back",
               static_cast<long long>(framesDelivered), static_cast<long long>(feed.FramesWritten));
  checks.Check(statistics.Underruns == 0 && statistics.UnderrunBytes == 0, "no underrun");
}

}  // namespace

int main(int argc, char** argv) {
  Checks checks;
  const WAVEFORMATEX format = FormatOf(argc, argv);
  if (!checks.Check(format.nChannels != 0, "usage: format_host.exe pcm|float RATE CHANNELS")) {
    return checks.Finish();
  }
  {
    VelloraHost host(checks);
    if (host.Module != nullptr) {
      Play(checks, host.Module, format);
      CheckUnloadable(checks, host.Module);
    }
  }
  return checks.Finish();
}
