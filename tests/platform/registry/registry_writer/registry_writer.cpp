// A second process for the registry tests.
//   registry_writer churn PREFIX COUNT   registers Concurrent\PREFIX-i (a key with
//       an InprocServer32 subkey and two values) for i below COUNT, and
//       unregisters each odd one again right after;
//   registry_writer delete PATH          deletes the key at PATH;
//   registry_writer register MODULE COUNT  calls the module's DllRegisterServer
//       COUNT times.
// Exits non-zero when any call fails.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform.h"

namespace {

// Prints the failed action, the key and the raw status to stderr, and answers whether the status
// was ERROR_SUCCESS, so callers can chain calls with && and stop at the first failure already
// reported.
bool Check(LSTATUS status, const char* what, const std::string& key) {
  if (status != ERROR_SUCCESS) {
    std::fprintf(stderr, "registry_writer: %s %s: %ld\n", what, key.c_str(), static_cast<long>(status));
  }
  return status == ERROR_SUCCESS;
}

bool Register(const std::string& name) {
  const std::string key = "Concurrent\\" + name;
  HKEY server = nullptr;
  // The key's default value is set first, and RegSetValueA creates the key if it does not exist;
  // if either step fails the function returns before the handle is used, and `server` is still
  // null when creation failed.
  if (!Check(RegSetValueA(HKEY_CLASSES_ROOT, key.c_str(), REG_SZ, name.c_str(), 0), "describe", key) ||
      !Check(RegCreateKeyA(HKEY_CLASSES_ROOT, (key + "\\InprocServer32").c_str(), &server), "create", key)) {
    return false;
  }
  // sizeof counts the terminating NUL, so 5 bytes are stored for REG_SZ.
  const char model[] = "Both";
  // The result is kept rather than returned at once so that RegCloseKey below runs even when a
  // value could not be written.
  const bool written =
      Check(RegSetValueA(server, nullptr, REG_SZ, name.c_str(), 0), "set path", key) &&
      Check(RegSetValueExA(server, "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model), sizeof(model)),
            "set model", key);
  return Check(RegCloseKey(server), "close", key) && written;
}

bool Unregister(const std::string& name) {
  const std::string key = "Concurrent\\" + name;
  // The InprocServer32 subkey goes first because RegDeleteKeyA does not delete a key that still
  // has subkeys; a failure there skips the parent.
  return Check(RegDeleteKeyA(HKEY_CLASSES_ROOT, (key + "\\InprocServer32").c_str()), "delete server", key) &&
         Check(RegDeleteKeyA(HKEY_CLASSES_ROOT, key.c_str()), "delete", key);
}

bool RegisterModule(const char* path, int count) {
  HMODULE module = LoadLibraryA(path);
  if (module == nullptr) {
    std::fprintf(stderr, "registry_writer: cannot load %s: %lu\n", path, static_cast<unsigned long>(GetLastError()));
    return false;
  }
  typedef HRESULT(WINAPI * Entry)();
  auto entry = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(GetProcAddress(module, "DllRegisterServer")));
  // A missing DllRegisterServer export makes this false, so the loop never runs and false is
  // returned with no message; a COUNT of 0 or below with the export present answers true.
  bool registered = entry != nullptr;
  for (int at = 0; at < count && registered; ++at) {
    const HRESULT result = entry();
    if (FAILED(result)) {
      std::fprintf(stderr, "registry_writer: registration %d of %s: 0x%08x\n", at, path, static_cast<unsigned>(result));
      registered = false;
    }
  }
  // Reached on every path after a successful load, so the module is always freed.
  FreeLibrary(module);
  return registered;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "churn") == 0) {
    // atoi turns a non-numeric COUNT into 0, so nothing is registered and the exit status is 0.
    const int count = std::atoi(argv[3]);
    for (int at = 0; at < count; ++at) {
      const std::string name = std::string(argv[2]) + "-" + std::to_string(at);
      // Only odd indices are unregistered. With COUNT 4: -0 to -3 are registered, -1 and -3
      // removed again, leaving -0 and -2.
      if (!Register(name) || (at % 2 == 1 && !Unregister(name))) {
        return 1;
      }
    }
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "delete") == 0) {
    return Check(RegDeleteKeyA(HKEY_CLASSES_ROOT, argv[2]), "delete", argv[2]) ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "register") == 0) {
    return RegisterModule(argv[2], std::atoi(argv[3])) ? 0 : 1;
  }
  std::fprintf(stderr, "usage: registry_writer churn PREFIX COUNT | delete PATH | register MODULE COUNT\n");
  // Exit status 2 marks bad arguments; 1 marks a failed registry or module call.
  return 2;
}
