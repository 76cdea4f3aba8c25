// wine_bench_host: the Wine row of the bench. Loads vellora.dll from the
// path it is given, sets the fill callback through the DLL's ConfigAudioPlay
// (releasing the playback graph it builds), creates the filter through the
// DLL's DllGetClassObject, and streams it into the platform's null renderer
// in the platform's graph manager without a clock, as fast as it goes.
// Buffers are counted by the callback's calls; after WARMUP of them it
// measures over at least BUFFERS more and prints
//   wine: NS ns per buffer over N buffers
// Usage: wine_bench_host.exe DLL WARMUP BUFFERS (registered or not: the
// DLL's ConfigAudioPlay builds its graph with a filter of that DLL).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_fill.h"
#include "module/com_reference.h"
#include "platform.h"
#include "tools/common/com_queries.h"

namespace {

using Clock = std::chrono::steady_clock;
using ConfigAudioPlayRoutine = HRESULT(WINAPI*)(AudioFillCallback, IMediaControl**, void*, LONG);
using GetClassObjectRoutine = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// A failed step: its name and result code.
struct Failure {
  std::string Step;
  HRESULT Code;
};

void Require(HRESULT hr, const char* step) {
  if (FAILED(hr)) {
    throw Failure{step, hr};
  }
}

template <class Routine>
Routine Export(HMODULE module, const char* name) {
  const auto routine = reinterpret_cast<Routine>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (routine == nullptr) {
    throw Failure{std::string("looking up ") + name, HRESULT_FROM_WIN32(GetLastError())};
  }
  return routine;
}

template <class Interface>
ComReference<Interface> Create(REFCLSID classId, REFIID iid, const char* step) {
  ComReference<Interface> object;
  Require(CreateInProcess(classId, iid, object), step);
  return object;
}

ComReference<IPin> RequireFirstPin(IBaseFilter* filter, const char* step) {
  ComReference<IPin> pin(FirstPin(filter));
  if (!pin) {
    throw Failure{step, E_FAIL};
  }
  return pin;
}

void SetCallback(HMODULE module) {
  const auto configure = Export<ConfigAudioPlayRoutine>(module, "ConfigAudioPlay");
  ComReference<IMediaControl> unused;
  Require(configure(RampFill, unused.Receive(), nullptr, 720), "ConfigAudioPlay");
}

ComReference<IBaseFilter> CreateVellora(HMODULE module) {
  const auto getClassObject = Export<GetClassObjectRoutine>(module, "DllGetClassObject");
  ComReference<IClassFactory> factory;
  Require(getClassObject(CLSID_Vellora, IID_IClassFactory, factory.ReceiveVoid()), "DllGetClassObject");
  ComReference<IBaseFilter> filter;
  Require(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.ReceiveVoid()), "creating the Vellora filter");
  return filter;
}

// Vellora feeding the platform's null renderer, in a graph without a clock.
ComReference<IMediaControl> BuildGraph(IBaseFilter* source) {
  auto graph = Create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder, "creating the graph manager");
  auto renderer = Create<IBaseFilter>(CLSID_NullRenderer, IID_IBaseFilter, "creating the null renderer");
  Require(graph->AddFilter(source, L"Vellora"), "adding Vellora");
  Require(graph->AddFilter(renderer.Get(), L"Null Renderer"), "adding the null renderer");
  const ComReference<IPin> output = RequireFirstPin(source, "Vellora's pin");
  const ComReference<IPin> input = RequireFirstPin(renderer.Get(), "the null renderer's pin");
  Require(graph->Connect(output.Get(), input.Get()), "connecting Vellora to the null renderer");
  ComReference<IMediaFilter> clocking;
  Require(QueryInto(graph.Get(), IID_IMediaFilter, clocking), "asking for IMediaFilter");
  Require(clocking->SetSyncSource(nullptr), "SetSyncSource(NULL)");
  ComReference<IMediaControl> control;
  Require(QueryInto(graph.Get(), IID_IMediaControl, control), "asking for IMediaControl");
  return control;
}

struct Reading {
  Clock::time_point When;
  long long Calls;
};

Reading WaitForCalls(long long count) {
  for (;;) {
    const long long calls = FillCalls();
    if (calls >= count) {
      return {Clock::now(), calls};
    }
    Sleep(1);
  }
}

void Measure(HMODULE module, long long warmup, long long buffers) {
  SetCallback(module);
  const ComReference<IBaseFilter> source = CreateVellora(module);
  const ComReference<IMediaControl> control = BuildGraph(source.Get());
  const long long before = FillCalls();
  Require(control->Run(), "IMediaControl::Run");
  const Reading first = WaitForCalls(before + warmup);
  const Reading last = WaitForCalls(first.Calls + buffers);
  Require(control->Stop(), "IMediaControl::Stop");
  const long long counted = last.Calls - first.Calls;
  const double ns = std::chrono::duration<double, std::nano>(last.When - first.When).count() / counted;
  std::printf("wine: %.1f ns per buffer over %lld buffers\n", ns, counted);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::printf("usage: wine_bench_host.exe DLL WARMUP BUFFERS\n");
    return 2;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
    std::printf("wine_bench_host: CoInitializeEx failed\n");
    return 1;
  }
  int status = 0;
  HMODULE module = LoadLibraryA(argv[1]);
  if (module == nullptr) {
    std::printf("wine_bench_host: LoadLibraryA(%s) failed (error %lu)\n", argv[1], GetLastError());
    status = 1;
  } else {
    try {
      Measure(module, std::atoll(argv[2]), std::atoll(argv[3]));
    } catch (const Failure& failure) {
      std::printf("wine_bench_host: %s failed (0x%08lx)\n", failure.Step.c_str(),
                  static_cast<unsigned long>(failure.Code));
      status = 1;
    }
    FreeLibrary(module);
  }
  CoUninitialize();
  return status;
}
