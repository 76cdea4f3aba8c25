// own_callbacks.cpp: two Vellora filters in one graph of the program's own,
// each playing its own tone through a callback of its own.
//
// Shows: creating the filter through COM (CoCreateInstance, so the module is
// registered: regsvr32 vellora.dll, of the program's bitness; on Linux,
// regsvr libvellora.so.1); asking it for IVelloraSource; giving each filter
// its own callback and context (SetCallback), so that one routine serves
// both; letting the graph manager connect each filter to an audio renderer
// (Render); and, after the Stop, SetCallback(nullptr, nullptr) to be sure
// that no call is still using a context before it goes.
//
// `own_callbacks FOLDER` also records each tone to FOLDER/own_callbacks-440.wav
// and FOLDER/own_callbacks-660.wav where the renderer can record
// (IFileSinkFilter: Linux's runtime renderer can, Windows' cannot).
//
// On Linux, from an installed Vellora (C++11 or later):
//   g++ own_callbacks.cpp $(pkg-config --cflags --libs vellora) -o own_callbacks
// or in CMake: find_package(Vellora) and link Vellora::vellora.
//
// Build it by hand, from the unpacked package (C++11 or later; x64 here, for
// 32-bit Windows use i686-w64-mingw32-g++ and register x86/vellora.dll):
//   x86_64-w64-mingw32-g++ -Iinclude examples/own_callbacks.cpp -lstrmiids -lole32 -static -o own_callbacks.exe
// (-static: the compiler's own runtime inside the program, no DLL of it to ship)
// or with the platform vendor's compiler, from its x64 command prompt:
//   cl /EHsc /Iinclude examples\own_callbacks.cpp strmiids.lib ole32.lib
// It calls no export of the module, so it links no import library.
#include <cmath>
#include <cstdio>

#include "vellora.h"

namespace {

// One filter's tone, the context of its callback.
struct Tone {
  const OLECHAR* Name;
  double Hertz;
  double Phase;  // radians; each filter calls its callback one buffer at a time
  volatile LONG Calls;
};

HRESULT WINAPI FillTone(void* context, BYTE* buffer, LONG bytes, REFERENCE_TIME /*start*/) {
  Tone* tone = static_cast<Tone*>(context);
  const double step = 2.0 * 3.14159265358979323846 * tone->Hertz / 8000.0;
  for (LONG i = 0; i + 1 < bytes; i += 2) {
    const SHORT sample = static_cast<SHORT>(std::lround(6000.0 * std::sin(tone->Phase)));
    buffer[i] = static_cast<BYTE>(sample & 0xff);
    buffer[i + 1] = static_cast<BYTE>((sample >> 8) & 0xff);
    tone->Phase = std::fmod(tone->Phase + step, 2.0 * 3.14159265358979323846);
  }
  InterlockedIncrement(&tone->Calls);
  return S_OK;
}

// The filter's one pin, with a reference; none on a failure.
IPin* OutputPin(IBaseFilter* filter) {
  IEnumPins* pins = nullptr;
  IPin* pin = nullptr;
  if (SUCCEEDED(filter->EnumPins(&pins))) {
    if (pins->Next(1, &pin, nullptr) != S_OK) {
      pin = nullptr;
    }
    pins->Release();
  }
  return pin;
}

// Has the renderer that `pin` is connected to record to `folder`/own_callbacks-HZ.wav,
// where it can (IFileSinkFilter).
void RecordWhereSupported(IPin* pin, const Tone* tone, const char* folder) {
  char path[1024];
  OLECHAR widePath[1024];
  std::snprintf(path, sizeof(path), "%s/own_callbacks-%.0f.wav", folder, tone->Hertz);
  IPin* peer = nullptr;
  PIN_INFO info = {};
  IFileSinkFilter* recorder = nullptr;
  if (MultiByteToWideChar(CP_UTF8, 0, path, -1, widePath, 1024) > 0 && SUCCEEDED(pin->ConnectedTo(&peer)) &&
      SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter != nullptr &&
      SUCCEEDED(info.pFilter->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&recorder))) &&
      SUCCEEDED(recorder->SetFileName(widePath, nullptr))) {
    std::printf("own_callbacks: recording the %.0f Hz filter to %s\n", tone->Hertz, path);
  } else {
    std::printf("own_callbacks: the %.0f Hz filter's renderer does not record\n", tone->Hertz);
  }
  if (recorder != nullptr) {
    recorder->Release();
  }
  if (info.pFilter != nullptr) {
    info.pFilter->Release();
  }
  if (peer != nullptr) {
    peer->Release();
  }
}

// Creates a Vellora filter playing `tone`, adds it to `graph` and connects it
// to a renderer (recording to `folder` unless it is null); its
// IVelloraSource goes to `*source`.
HRESULT AddTone(IGraphBuilder* graph, Tone* tone, const char* folder, IVelloraSource** source) {
  IBaseFilter* filter = nullptr;
  HRESULT hr =
      CoCreateInstance(CLSID_Vellora, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
  if (FAILED(hr)) {
    return hr;
  }
  hr = filter->QueryInterface(IID_IVelloraSource, reinterpret_cast<void**>(source));
  if (SUCCEEDED(hr)) {
    hr = (*source)->SetCallback(FillTone, tone);
  }
  if (SUCCEEDED(hr)) {
    hr = graph->AddFilter(filter, tone->Name);
  }
  if (SUCCEEDED(hr)) {
    IPin* pin = OutputPin(filter);
    hr = pin != nullptr ? graph->Render(pin) : E_UNEXPECTED;
    if (SUCCEEDED(hr) && folder != nullptr) {
      RecordWhereSupported(pin, tone, folder);
    }
    if (pin != nullptr) {
      pin->Release();
    }
  }
  filter->Release();  // the graph holds it now
  return hr;
}

// Reports a failed step; always false.
bool Fail(const char* step, HRESULT hr) {
  std::fprintf(stderr, "own_callbacks: %s failed (0x%08lx)\n", step, static_cast<unsigned long>(hr));
  return false;
}

// Plays both tones for two seconds, then stops and reports each filter.
int PlayTwoTones(IGraphBuilder* graph, const char* folder) {
  Tone tones[2] = {{OLESTR("Vellora 440 Hz"), 440.0, 0.0, 0}, {OLESTR("Vellora 660 Hz"), 660.0, 0.0, 0}};
  IVelloraSource* sources[2] = {nullptr, nullptr};
  IMediaControl* control = nullptr;
  const char* step = "adding a Vellora filter";
  HRESULT hr = S_OK;
  for (int i = 0; i < 2 && SUCCEEDED(hr); i++) {
    hr = AddTone(graph, &tones[i], folder, &sources[i]);
  }
  if (SUCCEEDED(hr)) {
    step = "Run";
    hr = graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  }
  if (SUCCEEDED(hr)) {
    hr = control->Run();
  }
  if (SUCCEEDED(hr)) {
    std::printf("own_callbacks: playing 440 Hz and 660 Hz for 2 s, one filter each\n");
    Sleep(2000);
    step = "Stop";
    hr = control->Stop();
  }
  if (control != nullptr) {
    control->Release();
  }
  bool worked = SUCCEEDED(hr) || Fail(step, hr);
  for (int i = 0; i < 2; i++) {
    if (sources[i] == nullptr) {
      continue;
    }
    // Waits for a call still under way: after it, tones[i] is ours alone.
    sources[i]->SetCallback(nullptr, nullptr);
    VelloraStatistics statistics = {};
    sources[i]->GetStatistics(&statistics);
    sources[i]->Release();
    std::printf("own_callbacks: the %.0f Hz filter: its callback was called %ld times, %lld buffers delivered\n",
                tones[i].Hertz, static_cast<long>(tones[i].Calls), static_cast<long long>(statistics.BuffersDelivered));
    worked = worked && tones[i].Calls > 0 && statistics.BuffersDelivered > 0;
  }
  return worked ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* folder = argc > 1 ? argv[1] : nullptr;
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) {
    Fail("starting COM", hr);
    return 1;
  }
  IGraphBuilder* graph = nullptr;
  hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                        reinterpret_cast<void**>(&graph));
  int status = 1;
  if (FAILED(hr)) {
    Fail("creating the graph manager", hr);
  } else {
    status = PlayTwoTones(graph, folder);
    graph->Release();
  }
  CoUninitialize();
  return status;
}
