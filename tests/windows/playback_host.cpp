// ConfigAudioPlay's playback graph on the platform's graph manager and
// renderer: the apartments a caller may be in, a second call while the first
// graph streams, bad arguments while it streams, the buffer sizes the
// renderer's allocator is asked for, and releasing a running graph. Ends by
// checking that the module can be unloaded.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "tests/windows/host_support.h"

namespace {

ConfigAudioPlayRoutine Configure = nullptr;
IMediaControl* const Untouched = reinterpret_cast<IMediaControl*>(0x1234);

volatile LONG CountA = 0;
volatile LONG CountB = 0;
volatile LONG LastBytes = 0;

void WINAPI FillA(BYTE* buffer, LONG bytes) {
  std::memset(buffer, 0, static_cast<size_t>(bytes));
  LastBytes = bytes;
  InterlockedIncrement(&CountA);
}

void WINAPI FillB(BYTE* buffer, LONG bytes) {
  std::memset(buffer, 0, static_cast<size_t>(bytes));
  LastBytes = bytes;
  InterlockedIncrement(&CountB);
}

unsigned long Code(HRESULT hr) { return static_cast<unsigned long>(hr); }

// One call of ConfigAudioPlay on a thread of its own, in the apartment asked
// for (none, single- or multithreaded), then Run, 300 ms, Stop, Release.
struct ApartmentRun {
  DWORD Init;  // 0: none; else the CoInitializeEx flags + 1
  HRESULT Result = E_PENDING;
  IMediaControl* Control = Untouched;
  LONG Streamed = 0;
  HRESULT Stopped = E_PENDING;
};

DWORD WINAPI ApartmentThread(LPVOID parameter) {
  auto* run = static_cast<ApartmentRun*>(parameter);
  if (run->Init != 0) {
    CoInitializeEx(nullptr, run->Init - 1);
  }
  run->Result = Configure(FillA, &run->Control, nullptr, 720);
  if (run->Result == S_OK && run->Control != nullptr) {
    run->Control->Run();
    const LONG before = CountA;
    Sleep(300);
    run->Streamed = CountA - before;
    run->Stopped = run->Control->Stop();
    run->Control->Release();
  }
  if (run->Init != 0) {
    CoUninitialize();
  }
  return 0;
}

// Runs first, while no thread of the process has joined the multithreaded
// apartment (the filter's worker does): the platform would otherwise count
// a thread without COM as a member of it.
void Apartments(Checks& checks) {
  const struct {
    DWORD Init;
    const char* Name;
  } cases[] = {{0, "a thread without COM"},
               {COINIT_APARTMENTTHREADED + 1, "a single-threaded apartment"},
               {COINIT_MULTITHREADED + 1, "the multithreaded apartment"}};
  for (const auto& each : cases) {
    ApartmentRun run{each.Init};
    HANDLE thread = CreateThread(nullptr, 0, ApartmentThread, &run, 0, nullptr);
    const DWORD waited = WaitForSingleObject(thread, 20000);
    CloseHandle(thread);
    if (!checks.Check(waited == WAIT_OBJECT_0, "%s: the call, Run and Stop end", each.Name)) {
      std::fflush(stdout);
      ExitProcess(3);  // a thread still in the module: nothing else is safe
    }
    if (each.Init == 0) {
      checks.Check(run.Result == CO_E_NOTINITIALIZED && run.Control == Untouched,
                   "%s: CO_E_NOTINITIALIZED with the control untouched (0x%08lx)", each.Name, Code(run.Result));
    } else {
      checks.Check(run.Result == S_OK && run.Streamed > 0 && run.Stopped == S_OK,
                   "%s: builds (0x%08lx), streams (%ld buffers), stops (0x%08lx)", each.Name, Code(run.Result),
                   run.Streamed, Code(run.Stopped));
    }
  }
}

void SecondWhileStreaming(Checks& checks) {
  IMediaControl* first = nullptr;
  HRESULT hr = Configure(FillA, &first, nullptr, 720);
  Ref<IMediaControl> one(first);
  if (!checks.Check(hr == S_OK && one, "ConfigAudioPlay(A) (0x%08lx)", Code(hr))) {
    return;
  }
  hr = one->Run();
  checks.Check(SUCCEEDED(hr), "Run (0x%08lx)", Code(hr));
  Sleep(300);

  // Refused calls change nothing: the streaming graph keeps calling A.
  for (LONG size : {3L, 0L, -2L}) {
    IMediaControl* control = Untouched;
    hr = Configure(FillB, &control, nullptr, size);
    checks.Check(hr == E_INVALIDARG && control == Untouched,
                 "while it streams, size %ld: E_INVALIDARG, control untouched (0x%08lx)", size, Code(hr));
  }
  LONG a = CountA, b = CountB;
  Sleep(200);
  checks.Check(CountA > a && CountB == b, "and A is still called (A +%ld, B +%ld)", CountA - a, CountB - b);

  IMediaControl* second = nullptr;
  hr = Configure(FillB, &second, reinterpret_cast<void*>(0xdeadbeef), 720);
  Ref<IMediaControl> two(second);
  checks.Check(hr == S_OK && two && second != first,
               "a second ConfigAudioPlay(B) while it streams builds a second graph (0x%08lx)", Code(hr));
  Sleep(100);  // one buffer may still have been in A's hands
  a = CountA;
  b = CountB;
  Sleep(300);
  checks.Check(CountA == a && CountB > b, "the first graph now calls B (A +%ld, B +%ld)", CountA - a, CountB - b);
  if (two) {
    hr = two->Run();
    Sleep(300);
    const HRESULT stopped = two->Stop();
    checks.Check(SUCCEEDED(hr) && stopped == S_OK, "the second graph runs alongside and stops (0x%08lx, 0x%08lx)",
                 Code(hr), Code(stopped));
  }
  hr = one->Stop();
  checks.Check(hr == S_OK, "the first stops (0x%08lx)", Code(hr));
}

// The renderer's allocator is asked for exactly the size set, from the
// smallest one to far more than one buffer of the renderer's own.
void Sizes(Checks& checks) {
  for (LONG size : {2L, 65536L}) {
    IMediaControl* control = nullptr;
    HRESULT hr = Configure(FillA, &control, nullptr, size);
    Ref<IMediaControl> held(control);
    if (!checks.Check(hr == S_OK && held, "ConfigAudioPlay(A, %ld) (0x%08lx)", size, Code(hr))) {
      continue;
    }
    LastBytes = 0;
    const LONG before = CountA;
    hr = held->Run();
    Sleep(300);
    const LONG filled = CountA - before;
    const HRESULT stopped = held->Stop();
    checks.Check(SUCCEEDED(hr) && stopped == S_OK && filled > 0 && LastBytes == size,
                 "size %ld: runs (0x%08lx), fills %ld buffers of %ld bytes, stops (0x%08lx)", size, Code(hr), filled,
                 LastBytes, Code(stopped));
  }
}

// The graph manager stops a running graph before it lets its filters go.
void ReleaseWhileRunning(Checks& checks) {
  IMediaControl* control = nullptr;
  const HRESULT hr = Configure(FillA, &control, nullptr, 720);
  if (!checks.Check(hr == S_OK && control != nullptr, "ConfigAudioPlay(A, 720) (0x%08lx)", Code(hr))) {
    return;
  }
  control->Run();
  Sleep(200);
  control->Release();
  const LONG a = CountA;
  Sleep(300);
  checks.Check(CountA - a <= 1, "released while running: the callback is no longer called (+%ld)", CountA - a);
}

}  // namespace

int main() {
  Checks checks;
  {
    VelloraHost host(checks);
    Configure = host.Configure;
    if (Configure != nullptr) {
      Apartments(checks);
      SecondWhileStreaming(checks);
      Sizes(checks);
      ReleaseWhileRunning(checks);
      CheckUnloadable(checks, host.Module);
    }
  }
  return checks.Finish();
}
