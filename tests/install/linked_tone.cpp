// linked_tone: an application that links the module (no registration, no
// LoadLibrary) and plays a 440 Hz tone for two seconds through
// ConfigAudioPlay's graph, recorded to the file named by its argument by
// whichever filter of that graph records (IFileSinkFilter).
#include <cmath>
#include <cstdio>

#include "vellora.h"

namespace {

double phase = 0.0;  // one buffer is filled at a time

void WINAPI FillTone(BYTE* buffer, LONG bytes) {
  const double step = 2.0 * 3.14159265358979323846 * 440.0 / 8000.0;
  for (LONG i = 0; i + 1 < bytes; i += 2) {
    const SHORT sample = static_cast<SHORT>(std::lround(12000.0 * std::sin(phase)));
    buffer[i] = static_cast<BYTE>(sample & 0xff);
    buffer[i + 1] = static_cast<BYTE>((sample >> 8) & 0xff);
    phase = std::fmod(phase + step, 2.0 * 3.14159265358979323846);
  }
}

// Has the graph's recording filter record to `path`.
HRESULT Record(IMediaControl* control, const char* path) {
  OLECHAR widePath[1024];
  if (MultiByteToWideChar(CP_UTF8, 0, path, -1, widePath, 1024) <= 0) {
    return E_INVALIDARG;
  }
  IFilterGraph* graph = nullptr;
  IEnumFilters* filters = nullptr;
  HRESULT hr = control->QueryInterface(IID_IFilterGraph, reinterpret_cast<void**>(&graph));
  if (SUCCEEDED(hr)) {
    hr = graph->EnumFilters(&filters);
    graph->Release();
  }
  if (FAILED(hr)) {
    return hr;
  }
  hr = E_NOINTERFACE;
  IBaseFilter* filter = nullptr;
  while (FAILED(hr) && filters->Next(1, &filter, nullptr) == S_OK) {
    IFileSinkFilter* recorder = nullptr;
    if (SUCCEEDED(filter->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&recorder)))) {
      hr = recorder->SetFileName(widePath, nullptr);
      recorder->Release();
    }
    filter->Release();
  }
  filters->Release();
  return hr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: linked_tone RECORDING.wav\n");
    return 2;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
    return 1;
  }
  IMediaControl* control = nullptr;
  HRESULT hr = ConfigAudioPlay(FillTone, &control, nullptr, 720);
  if (SUCCEEDED(hr)) {
    hr = Record(control, argv[1]);
    if (SUCCEEDED(hr)) {
      hr = control->Run();
    }
    if (SUCCEEDED(hr)) {
      Sleep(2000);
      hr = control->Stop();
    }
    control->Release();
  }
  CoUninitialize();
  if (FAILED(hr)) {
    std::fprintf(stderr, "linked_tone: failed (0x%08lx)\n", static_cast<unsigned long>(hr));
    return 1;
  }
  return 0;
}
