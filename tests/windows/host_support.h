// What every Windows test host shares: the check tally, a small COM
// reference owner, and loading the registered vellora.dll.
#pragma once

#include "include/vellora.h"
#include "module/com_reference.h"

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

// Owns one reference: the module's own owner.
template <class Interface>
using Ref = ComReference<Interface>;

// The module registered for CLSID_Vellora, loaded with LoadLibraryA from
// its registered path (the copy COM creates the filter from); null when
// it is not registered or cannot be loaded.
HMODULE LoadRegisteredVellora(Checks& checks);

using ConfigAudioPlayRoutine = HRESULT(WINAPI*)(AudioFillCallback, IMediaControl**, void*, LONG);

// A host's session: COM initialised on this thread, and the registered
// vellora.dll loaded with its ConfigAudioPlay looked up (each step checked);
// all undone when it goes. Configure is none when any step failed.
class VelloraHost {
 public:
  explicit VelloraHost(Checks& checks);
  ~VelloraHost();
  VelloraHost(const VelloraHost&) = delete;
  VelloraHost& operator=(const VelloraHost&) = delete;

  HMODULE Module = nullptr;
  ConfigAudioPlayRoutine Configure = nullptr;

 private:
  bool Initialised = false;
};
using CanUnloadRoutine = HRESULT(STDAPICALLTYPE*)();

// Looks up an export of `module` by name as the routine type it has.
template <class Routine>
Routine Export(HMODULE module, const char* name) {
  return reinterpret_cast<Routine>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Asks COM to let go of unused servers, then checks that the module says it
// can be unloaded: every object it served has been released.
void CheckUnloadable(Checks& checks, HMODULE module);
