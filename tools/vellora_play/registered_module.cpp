#include "tools/vellora_play/registered_module.h"

namespace {

constexpr char kServerKey[] = "CLSID\\{0DD7B044-4226-4740-87E0-BB92C13564AB}\\InprocServer32";

}  // namespace

RegisteredModule::~RegisteredModule() {
  if (Module != nullptr) {
    FreeLibrary(Module);
  }
}

bool RegisteredModule::Load(std::string& error) {
  char path[4096] = "";
  LONG size = sizeof(path);
  const LONG status = RegQueryValueA(HKEY_CLASSES_ROOT, kServerKey, path, &size);
  if (status != ERROR_SUCCESS || path[0] == '\0') {
    error = "no module is registered for Vellora (HKEY_CLASSES_ROOT\\" + std::string(kServerKey) +
            " is missing); register it first with: regsvr path/to/libvellora.so";
    return false;
  }
  ServerPath = path;
  Module = LoadLibraryA(path);
  if (Module == nullptr) {
    error = "the registered module " + ServerPath + " cannot be loaded (error " + std::to_string(GetLastError()) +
            "); register the built libvellora.so again with regsvr";
    return false;
  }
  ConfigAudioPlay =
      reinterpret_cast<ConfigAudioPlayRoutine>(reinterpret_cast<void*>(GetProcAddress(Module, "ConfigAudioPlay")));
  if (ConfigAudioPlay == nullptr) {
    error = "the registered module " + ServerPath + " does not export ConfigAudioPlay";
    return false;
  }
  return true;
}
