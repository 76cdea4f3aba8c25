/*
 * Implements the pieces every Windows test host shares. Checks prints each result and keeps the
 * tally. LoadRegisteredVellora reads the in-process server path registered for the class and loads
 * that file. VelloraHost joins COM initialisation, that load and the ConfigAudioPlay lookup into
 * one object, and its destructor undoes them in reverse order. CheckUnloadable is meant to run
 * last, once the host has released every object the module served.
 */
#include "tests/windows/host_support.h"

#include <cstdarg>
#include <cstdio>

bool Checks::Check(bool ok, const char* format, ...) {
  std::printf(ok ? "ok: " : "FAILED: ");
  va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
  std::printf("\n");
  // Flushing after each line puts every result out before a later step can end the process.
  std::fflush(stdout);
  ++(ok ? Passed : Failed);
  return ok;
}

int Checks::Finish() const {
  std::printf("%d passed, %d failed\n", Passed, Failed);
  std::fflush(stdout);
  return Failed == 0 ? 0 : 1;
}

HMODULE LoadRegisteredVellora(Checks& checks) {
  char path[MAX_PATH] = "";
  LONG size = sizeof(path);
  // The key's default value is read; size goes in as the buffer's byte count.
  const LONG error =
      RegQueryValueA(HKEY_CLASSES_ROOT, "CLSID\\{0DD7B044-4226-4740-87E0-BB92C13564AB}\\InprocServer32", path, &size);
  if (!checks.Check(error == ERROR_SUCCESS && path[0] != '\0', "the registered server path is \"%s\" (error %ld)",
                    path, error)) {
    return nullptr;
  }
  HMODULE module = LoadLibraryA(path);
  checks.Check(module != nullptr, "LoadLibraryA loads the registered module (error %lu)",
               module != nullptr ? 0UL : GetLastError());
  return module;
}

VelloraHost::VelloraHost(Checks& checks) {
  Initialised = checks.Check(SUCCEEDED(CoInitialize(nullptr)), "CoInitialize");
  if (!Initialised) {
    return;
  }
  Module = LoadRegisteredVellora(checks);
  if (Module != nullptr) {
    // Configure stays null when the module did not load, and main runs nothing in that case.
    Configure = Export<ConfigAudioPlayRoutine>(Module, "ConfigAudioPlay");
  }
  checks.Check(Configure != nullptr, "vellora.dll exports ConfigAudioPlay");
}

VelloraHost::~VelloraHost() {
  // The module is freed before CoUninitialize, the reverse of the constructor's order.
  if (Module != nullptr) {
    FreeLibrary(Module);
  }
  if (Initialised) {
    CoUninitialize();
  }
}

void CheckUnloadable(Checks& checks, HMODULE module) {
  // COM first drops the servers it no longer needs, and then the module is asked directly.
  CoFreeUnusedLibraries();
  const auto canUnload = Export<CanUnloadRoutine>(module, "DllCanUnloadNow");
  if (!checks.Check(canUnload != nullptr, "vellora.dll exports DllCanUnloadNow")) {
    return;
  }
  const HRESULT hr = canUnload();
  checks.Check(hr == S_OK, "DllCanUnloadNow answers S_OK once everything is released (0x%08lx)",
               static_cast<unsigned long>(hr));
}
