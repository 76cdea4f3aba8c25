#include "tools/common/registry_file_text.h"

#include <climits>

#include "standin_hooks.h"

std::string RegistryFileText() {
  char path[PATH_MAX];
  const DWORD length = StandinRegistryFilePath(path, sizeof(path));
  if (length == 0) {
    return "(none: neither VELLORA_REGISTRY nor HOME is set)";
  }
  return length < sizeof(path) ? std::string(path) : std::string("(a path too long to show)");
}
