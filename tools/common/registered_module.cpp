#include "tools/common/registered_module.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "tools/common/registry_file_text.h"
#include "tools/common/result_names.h"

namespace {

constexpr char kServerKey[] = "CLSID\\{0DD7B044-4226-4740-87E0-BB92C13564AB}\\InprocServer32";

// This program's own file, or empty when the system does not say.
std::string ProgramFile() {
  std::error_code failed;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
  return failed ? std::string() : program.string();
}

std::string Listed(const std::vector<std::string>& places) {
  std::string list;
  for (const std::string& place : places) {
    list += (list.empty() ? "" : ", ") + place;
  }
  return list;
}

// Where the module is looked for beside the program whose file is
// `program`: each place once, in order.
std::vector<std::string> ModulesBesideProgram(const std::string& program) {
  const std::filesystem::path folder = std::filesystem::path(program).parent_path();
  std::vector<std::string> places;
  const auto add = [&](const std::filesystem::path& place) {
    const std::string normal = place.lexically_normal().string();
    for (const std::string& known : places) {
      if (known == normal) {
        return;
      }
    }
    places.push_back(normal);
  };
  // Relative paths and the file name are the build's (see CMakeLists.txt).
  add(folder / "../lib" / VELLORA_MODULE_FILE);
  add(folder / VELLORA_BIN_TO_LIBDIR / VELLORA_MODULE_FILE);
  // In the build tree, the build's module; only where that folder exists,
  // which it does not beside an installed program.
  std::error_code failed;
  if (std::filesystem::is_directory(folder / VELLORA_BUILD_TO_MODULE, failed)) {
    add(folder / VELLORA_BUILD_TO_MODULE / VELLORA_MODULE_FILE);
  }
  return places;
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
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    error = "cannot read the registry file " + RegistryFileText() + " (" + Win32Text(status) +
            "); register the module again with: regsvr path/to/libvellora.so";
    return false;
  }
  if (status != ERROR_SUCCESS || path[0] == '\0') {
    return LoadBesideProgram("no module is registered for Vellora in the registry file " + RegistryFileText() +
                                 " (HKEY_CLASSES_ROOT\\" + std::string(kServerKey) + " is missing)",
                             error);
  }
  FromRegistry = true;
  return LoadPath(path, error);
}

// The first module that exists beside the program; `unregistered` says why
// one is looked for there, for the message when there is none.
bool RegisteredModule::LoadBesideProgram(const std::string& unregistered, std::string& error) {
  const std::string program = ProgramFile();
  const std::vector<std::string> places = program.empty() ? std::vector<std::string>() : ModulesBesideProgram(program);
  for (const std::string& place : places) {
    std::error_code failed;
    if (std::filesystem::exists(place, failed)) {
      return LoadPath(place, error);
    }
  }
  error = unregistered + ", and none is installed beside the program (" +
          (places.empty() ? std::string("its own file is unknown") : "looked for " + Listed(places)) +
          "); register it first with: regsvr path/to/libvellora.so";
  return false;
}

bool RegisteredModule::LoadPath(const std::string& path, std::string& error) {
  ServerPath = path;
  const std::string what = (FromRegistry ? "the registered module " : "the module ") + ServerPath;
  Module = LoadLibraryA(path.c_str());
  if (Module == nullptr) {
    error = what + " cannot be loaded (" + Win32Text(static_cast<LONG>(GetLastError())) + ")" +
            (FromRegistry ? "; register the built libvellora.so again with regsvr" : "");
    return false;
  }
  ConfigAudioPlay =
      reinterpret_cast<ConfigAudioPlayRoutine>(reinterpret_cast<void*>(GetProcAddress(Module, "ConfigAudioPlay")));
  if (ConfigAudioPlay == nullptr) {
    error = what + " does not export ConfigAudioPlay";
    return false;
  }
  ConfigAudioPlayEx = reinterpret_cast<ConfigAudioPlayExRoutine>(
      reinterpret_cast<void*>(GetProcAddress(Module, "ConfigAudioPlayEx")));
  return true;
}
