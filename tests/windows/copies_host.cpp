// ConfigAudioPlay of the vellora.dll beside this program, loaded by its full
// path as a program that ships the module does, played through the
// platform's graph manager and renderer:
//   copies_host unregistered: nothing is registered; the call builds its
//     graph all the same and the graph plays this program's callback;
//   copies_host registered: another copy of the DLL is registered at another
//     path, and is loaded too (a second module); the copy that was called
//     makes the filter and plays its own callback, while the registered copy
//     serves nothing.
// Ends by checking that the copy beside can be unloaded, and unloading it.
#include <cstring>

#include "tests/windows/feed_graph.h"
#include "tests/windows/host_support.h"

namespace {

constexpr LONG BufferBytes = 720;
// About half a second of buffers: enough to show that the graph streams.
constexpr LONG CallsWanted = 10;

volatile LONG Calls = 0;

// The callback given to the copy beside: silence, counted.
void WINAPI CountedFill(BYTE* buffer, LONG bytes) {
  std::memset(buffer, 0, static_cast<size_t>(bytes));
  InterlockedIncrement(&Calls);
}

HRESULT CanUnloadNow(HMODULE module) {
  const auto canUnload = Export<CanUnloadRoutine>(module, "DllCanUnloadNow");
  return canUnload != nullptr ? canUnload() : E_NOINTERFACE;
}

// Builds the copy's playback graph, checks which copy made its filter, and
// runs it until the callback has been called CallsWanted times (10 s at
// most). `registered` is the registered copy, or none.
void PlayBeside(Checks& checks, BesideModule& beside, HMODULE registered) {
  IMediaControl* control = nullptr;
  HRESULT hr = beside.Configure(CountedFill, &control, nullptr, BufferBytes);
  Ref<IMediaControl> playback(control);
  if (!checks.Check(hr == S_OK && playback, "ConfigAudioPlay of the copy beside builds a playback graph (0x%08lx)",
                    Code(hr))) {
    playback.Detach();
    return;
  }
  hr = beside.CanUnloadNow();
  checks.Check(hr == S_FALSE, "the copy beside made the filter: its DllCanUnloadNow answers S_FALSE (0x%08lx)",
               Code(hr));
  if (registered != nullptr) {
    hr = CanUnloadNow(registered);
    checks.Check(hr == S_OK, "the registered copy made nothing: its DllCanUnloadNow answers S_OK (0x%08lx)", Code(hr));
  }
  hr = playback->Run();
  checks.Check(SUCCEEDED(hr), "Run (0x%08lx)", Code(hr));
  for (int waited = 0; waited < 1000 && Calls < CallsWanted; ++waited) {
    Sleep(10);
  }
  const LONG calls = Calls;
  hr = playback->Stop();
  checks.Check(hr == S_OK, "Stop (0x%08lx)", Code(hr));
  checks.Check(calls >= CallsWanted, "the graph plays the callback given to the copy beside (%ld calls)", calls);
}

// Two loaded copies: two modules with their own code.
void CheckTwoCopies(Checks& checks, const BesideModule& beside, HMODULE registered) {
  const auto registeredConfigure = Export<ConfigAudioPlayRoutine>(registered, "ConfigAudioPlay");
  checks.Check(registered != beside.Handle && registeredConfigure != nullptr && registeredConfigure != beside.Configure,
               "two copies loaded: modules %p and %p, ConfigAudioPlay at %p and %p", static_cast<void*>(registered),
               static_cast<void*>(beside.Handle), reinterpret_cast<void*>(registeredConfigure),
               reinterpret_cast<void*>(beside.Configure));
}

}  // namespace

int main(int argc, char** argv) {
  Checks checks;
  const bool registered = argc == 2 && std::strcmp(argv[1], "registered") == 0;
  if (!checks.Check(registered || (argc == 2 && std::strcmp(argv[1], "unregistered") == 0),
                    "usage: copies_host registered|unregistered") ||
      !checks.Check(SUCCEEDED(CoInitialize(nullptr)), "CoInitialize")) {
    return checks.Finish();
  }
  {
    HMODULE other = nullptr;
    if (registered) {
      other = LoadRegisteredVellora(checks);
    } else {
      Ref<IUnknown> unknown;
      const HRESULT hr =
          CoCreateInstance(CLSID_Vellora, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, unknown.ReceiveVoid());
      if (FAILED(hr)) {
        unknown.Detach();
      }
      checks.Check(hr == REGDB_E_CLASSNOTREG,
                   "Vellora is not registered: CoCreateInstance gives REGDB_E_CLASSNOTREG (0x%08lx)", Code(hr));
    }
    BesideModule beside(checks);
    if (beside.Ready() && (!registered || other != nullptr)) {
      beside.Factory.Reset();  // only the graph's filter is counted from here on
      if (registered) {
        CheckTwoCopies(checks, beside, other);
      }
      PlayBeside(checks, beside, other);
      beside.Unload(checks);
    }
    if (other != nullptr) {
      FreeLibrary(other);
    }
  }
  CoUninitialize();
  return checks.Finish();
}
