// What every Windows test host shares: the check tally, a small COM
// reference owner, and loading the registered vellora.dll.
#pragma once

#include "include/vellora.h"

// Prints each check as it is made; Finish prints the closing tally
// "N passed, N failed" and gives the process's exit code.
class Checks {
 public:
  bool Check(bool ok, const char* format, ...) __attribute__((format(printf, 3, 4)));
  int Finish() const;

 private:
  int Passed = 0;
  int Failed = 0;
};

// Owns one reference.
template <class Interface>
class Ref {
 public:
  Ref() = default;
  explicit Ref(Interface* held) : Held(held) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Reset(); }
  void Reset() {
    if (Held != nullptr) {
      Held->Release();
      Held = nullptr;
    }
  }
  Interface* Get() const { return Held; }
  Interface* operator->() const { return Held; }
  explicit operator bool() const { return Held != nullptr; }
  Interface** Receive() {
    Reset();
    return &Held;
  }
  void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }

 private:
  Interface* Held = nullptr;
};

// The module registered for CLSID_Vellora, loaded with LoadLibraryA from
// its registered path (the copy COM creates the filter from); null when
// it is not registered or cannot be loaded.
HMODULE LoadRegisteredVellora(Checks& checks);

using ConfigAudioPlayRoutine = HRESULT(WINAPI*)(AudioFillCallback, IMediaControl**, void*, LONG);
using CanUnloadRoutine = HRESULT(STDAPICALLTYPE*)();

// Looks up an export of `module` by name as the routine type it has.
template <class Routine>
Routine Export(HMODULE module, const char* name) {
  return reinterpret_cast<Routine>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Asks COM to let go of unused servers, then checks that the module says it
// can be unloaded: every object it served has been released.
void CheckUnloadable(Checks& checks, HMODULE module);
