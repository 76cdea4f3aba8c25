// RegistryKey: owns one open registry key, or none, and closes it once when
// it goes out of scope. It never throws. A predefined root (HKEY_CLASSES_ROOT
// and its siblings) is never closed: a call may hand one back as the key it
// "opened" (RegCreateKeyA with no subkey name), but nobody opened it.
//
// No lock: its owner guards it like any other field.
#pragma once

#include "platform.h"

class RegistryKey {
 public:
  RegistryKey() noexcept = default;
  ~RegistryKey() { Close(); }

  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  HKEY Get() const noexcept { return Held; }
  explicit operator bool() const noexcept { return Held != nullptr; }

  // Closes the key held, if any; the owner is then empty.
  void Close() noexcept {
    HKEY old = Held;
    Held = nullptr;
    if (old != nullptr && !IsPredefinedRoot(old)) {
      RegCloseKey(old);
    }
  }
  // Hands the key to the caller, who now closes it.
  HKEY Detach() noexcept {
    HKEY held = Held;
    Held = nullptr;
    return held;
  }
  // For the out-parameter of RegCreateKeyA or RegOpenKeyExA: closes the key
  // held, then lets the callee write the new one. A failed call opens no key,
  // whatever it wrote: after a failure the caller drops the value with
  // Detach() and does not close it.
  PHKEY Receive() noexcept {
    Close();
    return &Held;
  }

 private:
  // The platform's predefined roots are the handle values from 0x80000000
  // up, a LONG sign-extended to a handle; no key that a call opens has one.
  static bool IsPredefinedRoot(HKEY key) noexcept {
    const auto value = reinterpret_cast<LONG_PTR>(key);
    return value < 0 && value >= static_cast<LONG>(0x80000000);
  }

  HKEY Held = nullptr;
};
