// Removing a key with everything below it, for the checks that leave keys
// under HKEY_CLASSES_ROOT. RegDeleteKeyA only removes a key without subkeys.
#pragma once

#include "platform.h"

namespace conformance {

// ERROR_SUCCESS, or ERROR_FILE_NOT_FOUND when there was no such key.
inline LSTATUS DeleteKeyTree(HKEY parent, const char* name) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExA(parent, name, 0, KEY_ALL_ACCESS, &key);
  if (status != ERROR_SUCCESS) {
    return status;
  }
  for (int rounds = 0; rounds < 1000; ++rounds) {
    char child[256];
    DWORD size = sizeof(child);
    if (RegEnumKeyExA(key, 0, child, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
        DeleteKeyTree(key, child) != ERROR_SUCCESS) {
      break;
    }
  }
  RegCloseKey(key);
  return RegDeleteKeyA(parent, name);
}

}  // namespace conformance
