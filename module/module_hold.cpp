#include "module/module_hold.h"

#include "module/module_entry.h"

LONG volatile ModuleHoldCount = 0;

ModuleHold::ModuleHold() noexcept {
  // Loaded before it is counted: once DllCanUnloadNow sees the thread, an
  // unload can no longer take the code away.
  char path[MAX_PATH];
  // Without an instance the module's code is part of the program.
  const DWORD length = ModuleInstance != nullptr ? GetModuleFileNameA(ModuleInstance, path, MAX_PATH) : 0;
  // A path that did not fit would name another file.
  if (length > 0 && length < MAX_PATH) {
    Module = LoadLibraryA(path);
  }
  InterlockedIncrement(&ModuleHoldCount);
}

void ModuleHold::EndThread(DWORD exitCode) noexcept {
  InterlockedDecrement(&ModuleHoldCount);
  if (Module != nullptr) {
    FreeLibraryAndExitThread(Module, exitCode);
  }
}
