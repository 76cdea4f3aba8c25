// RegistryKey: the key it holds is closed when it goes, and not when it is
// handed over.
#include "module/registry_key.h"

#include <gtest/gtest.h>

#include "tests/support/registry_fixture.h"

namespace {

using RegistryKeyOwner = RegistryFixture;

// A closed handle is refused by every call that takes it.
bool IsOpen(HKEY key) {
  return RegQueryValueExA(key, nullptr, nullptr, nullptr, nullptr, nullptr) != ERROR_INVALID_HANDLE;
}

TEST_F(RegistryKeyOwner, ClosesTheKeyItHoldsWhenReplacedOrGone) {
  CreateKey("First");
  HKEY first = nullptr;
  HKEY second = nullptr;
  {
    RegistryKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CLASSES_ROOT, "First", 0, KEY_READ, key.Receive()));
    first = key.Get();
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CLASSES_ROOT, "Second", key.Receive()));
    second = key.Get();
    EXPECT_FALSE(IsOpen(first)) << "receiving a key closes the one held";
    EXPECT_TRUE(IsOpen(second));
  }
  EXPECT_FALSE(IsOpen(second));
}

TEST_F(RegistryKeyOwner, DetachHandsTheKeyOver) {
  HKEY detached = nullptr;
  {
    RegistryKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CLASSES_ROOT, "Kept", key.Receive()));
    detached = key.Detach();
    EXPECT_FALSE(key);
  }
  EXPECT_TRUE(IsOpen(detached));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(detached));
}

}  // namespace
