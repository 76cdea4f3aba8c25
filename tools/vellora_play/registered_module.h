// The Vellora module that COM would load: the file registered for
// CLSID_Vellora, loaded with LoadLibraryA. Its ConfigAudioPlay builds the
// graph with a filter of that same copy, which plays the callback given.
#pragma once

#include <string>

#include "include/vellora.h"

using ConfigAudioPlayRoutine = HRESULT(WINAPI*)(AudioFillCallback, IMediaControl**, void*, LONG);

class RegisteredModule {
 public:
  RegisteredModule() = default;
  ~RegisteredModule();
  RegisteredModule(const RegisteredModule&) = delete;
  RegisteredModule& operator=(const RegisteredModule&) = delete;

  // Finds, loads and looks up the module; false with `error` set (saying
  // what to do about it) when any step fails.
  bool Load(std::string& error);

  const std::string& Path() const { return ServerPath; }
  ConfigAudioPlayRoutine ConfigAudioPlay = nullptr;

 private:
  std::string ServerPath;
  HMODULE Module = nullptr;
};
