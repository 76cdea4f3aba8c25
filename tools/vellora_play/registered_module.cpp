/*
 * Reads the module path from the value registered under the CLSID's InprocServer32 key, loads that
 * file and looks up its ConfigAudioPlay export. Each failing step sets a message that names the
 * registry file and says how to register again. The destructor frees the library whenever Load got
 * as far as loading it.
 */
#include "tools/vellora_play/registered_module.h"

#include <climits>

#include "standin_hooks.h"
#include "tools/common/result_names.h"

namespace {

constexpr char kServerKey[] = "CLSID\\{0DD7B044-4226-4740-87E0-BB92C13564AB}\\InprocServer32";

// The registry file that the lookup read, for messages.
std::string RegistryFile() {
  char path[PATH_MAX];
  // Zero means there is no registry path; a length that does not fit the buffer is not shown.
  const DWORD length = StandinRegistryFilePath(path, sizeof(path));
  if (length == 0) {
    return "(none: neither VELLORA_REGISTRY nor HOME is set)";
  }
  return length < sizeof(path) ? std::string(path) : std::string("(a path too long to show)");
}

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
  // A missing key is reported below as nothing registered; any other status means the registry
  // file itself could not be read.
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    error = "cannot read the registry file " + RegistryFile() + " (" + Win32Text(status) +
            "); register the module again with: regsvr path/to/libvellora.so";
    return false;
  }
  // An empty value counts the same as a missing key.
  if (status != ERROR_SUCCESS || path[0] == '\0') {
    error = "no module is registered for Vellora in the registry file " + RegistryFile() + " (HKEY_CLASSES_ROOT\\" +
            std::string(kServerKey) + " is missing); register it first with: regsvr path/to/libvellora.so";
    return false;
  }
  // Kept before loading so that the load-failure message can name it.
  ServerPath = path;
  Module = LoadLibraryA(path);
  if (Module == nullptr) {
    error = "the registered module " + ServerPath + " cannot be loaded (" + Win32Text(static_cast<LONG>(GetLastError())) +
            "); register the built libvellora.so again with regsvr";
    return false;
  }
  ConfigAudioPlay =
      reinterpret_cast<ConfigAudioPlayRoutine>(reinterpret_cast<void*>(GetProcAddress(Module, "ConfigAudioPlay")));
  // The module stays loaded on this failure; the destructor frees it.
  if (ConfigAudioPlay == nullptr) {
    error = "the registered module " + ServerPath + " does not export ConfigAudioPlay";
    return false;
  }
  return true;
}
