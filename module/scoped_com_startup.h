// ScopedComStartup: COM started on the calling thread for the extent of a
// scope, for work that creates objects (a filter mapper) on whatever thread
// an installer or a graph calls it.
//
// Construction calls CoInitialize. Destruction lets go of the in-process
// servers that the work loaded and nothing holds any more
// (CoFreeUnusedLibraries), then undoes the start-up only when it was counted:
// S_OK or S_FALSE. A caller already in another apartment gets
// RPC_E_CHANGED_MODE and keeps its COM as it was. Declare it before the
// references the work holds, so that they are released first. Not shared
// between threads.
#pragma once

#include "platform.h"

class ScopedComStartup {
 public:
  ScopedComStartup() noexcept : Started(CoInitialize(nullptr)) {}
  ~ScopedComStartup() {
    CoFreeUnusedLibraries();
    if (SUCCEEDED(Started)) {
      CoUninitialize();
    }
  }

  ScopedComStartup(const ScopedComStartup&) = delete;
  ScopedComStartup& operator=(const ScopedComStartup&) = delete;

 private:
  const HRESULT Started;
};
