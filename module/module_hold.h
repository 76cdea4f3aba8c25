// ModuleHold: keeps the module loaded, and its DllCanUnloadNow answering
// S_FALSE, while a thread of the module runs on with no object of the module
// left alive (a worker thread that gave up the last reference to its own
// filter and so ran the filter's destruction itself).
//
// Taken on that thread before the release that may destroy the last object;
// the thread then ends through EndThread and runs no code of the module after
// it. Trivially destructible, since EndThread does not return.
#pragma once

#include "platform.h"

// Threads that hold a ModuleHold. Changed by interlocked calls only;
// DllCanUnloadNow reads it.
extern LONG volatile ModuleHoldCount;

class ModuleHold {
 public:
  // Counts the calling thread and takes a reference on the module's file
  // (LoadLibraryA of its own path), so that an unload that the application
  // makes once DllCanUnloadNow allows it cannot take the code away from under
  // the thread. A program with the module's code linked in has no module to
  // load: then only the count is taken.
  ModuleHold() noexcept;

  ModuleHold(const ModuleHold&) = delete;
  ModuleHold& operator=(const ModuleHold&) = delete;

  // Ends the calling thread with `exitCode`: the count goes, then the module
  // reference and the thread go in one call (FreeLibraryAndExitThread), so no
  // instruction of the module runs after the reference is given back. Without
  // a module reference it only drops the count and returns; the caller then
  // returns `exitCode` from the thread at once.
  void EndThread(DWORD exitCode) noexcept;

 private:
  HMODULE Module = nullptr;
};
