// Plays a 440 Hz tone for two seconds through the graph ConfigAudioPlay
// builds (Vellora feeding the platform's audio renderer), then checks that
// the module can be unloaded. The driver records what the renderer played.
#include <cmath>

#include "tests/windows/host_support.h"

namespace {

constexpr double Pi = 3.14159265358979323846;

// Radians into the tone; one filter calls the callback at a time, so the
// phase carries over from buffer to buffer unguarded.
double Phase = 0.0;
volatile LONG FilledBuffers = 0;

void WINAPI FillTone(BYTE* buffer, LONG bytes) {
  const double step = 2.0 * Pi * 440.0 / 8000.0;
  for (LONG i = 0; i + 1 < bytes; i += 2) {
    const auto sample = static_cast<SHORT>(std::lround(12000.0 * std::sin(Phase)));
    buffer[i] = static_cast<BYTE>(sample & 0xff);
    buffer[i + 1] = static_cast<BYTE>((sample >> 8) & 0xff);
    Phase = std::fmod(Phase + step, 2.0 * Pi);
  }
  InterlockedIncrement(&FilledBuffers);
}

}  // namespace

int main() {
  Checks checks;
  {
    VelloraHost host(checks);
    if (host.Configure != nullptr) {
      IMediaControl* control = nullptr;
      HRESULT hr = host.Configure(FillTone, &control, nullptr, 720);
      Ref<IMediaControl> playback(control);
      if (checks.Check(hr == S_OK && playback, "ConfigAudioPlay(tone, 720) builds a playback graph (0x%08lx)",
                       static_cast<unsigned long>(hr))) {
        hr = playback->Run();
        checks.Check(SUCCEEDED(hr), "Run (0x%08lx)", static_cast<unsigned long>(hr));
        Sleep(2000);
        hr = playback->Stop();
        checks.Check(SUCCEEDED(hr), "Stop after 2 seconds (0x%08lx)", static_cast<unsigned long>(hr));
        // 2 s is about 44 buffers of 45 ms; a renderer that buffers ahead
        // asks for a few more.
        const LONG filled = FilledBuffers;
        checks.Check(filled >= 35 && filled <= 80, "the callback filled %ld buffers", filled);
      }
      playback.Reset();
      CheckUnloadable(checks, host.Module);
    }
  }
  return checks.Finish();
}
