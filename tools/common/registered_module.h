// The Vellora module that COM would load: the file registered for
// CLSID_Vellora, loaded with LoadLibraryA. Its ConfigAudioPlay builds the
// graph with a filter of that same copy, which plays the callback given.
//
// When nothing is registered (the key is missing), the module installed
// beside the program is loaded instead: the library folder next to the
// program's own folder (lib/, and the install's own libdir where that
// differs), or, for the program in a build tree, the build's module. Its
// ConfigAudioPlay needs no registration either; only programs that create
// the filter through COM do.
#pragma once

#include <string>

#include "include/vellora.h"

using ConfigAudioPlayRoutine = HRESULT(WINAPI*)(AudioFillCallback, IMediaControl**, void*, LONG);
using ConfigAudioPlayExRoutine = HRESULT(WINAPI*)(const WAVEFORMATEX*, VelloraSourceCallback, void*, LONG,
                                                  IMediaControl**, IVelloraSource**);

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
  // False when the module was found beside the program, not in the registry.
  bool Registered() const { return FromRegistry; }
  ConfigAudioPlayRoutine ConfigAudioPlay = nullptr;
  // Null for a module older than 1.1, which streams only its one format.
  ConfigAudioPlayExRoutine ConfigAudioPlayEx = nullptr;

 private:
  bool LoadPath(const std::string& path, std::string& error);
  bool LoadBesideProgram(const std::string& unregistered, std::string& error);

  std::string ServerPath;
  bool FromRegistry = false;
  HMODULE Module = nullptr;
};
