// The module's entry function as the loader drives it.
#include <gtest/gtest.h>

#include <string>

#include "platform.h"
#include "tests/support/loaded_module.h"
#include "tests/support/test_module/test_module_ids.h"

namespace {

int DetachCalls = 0;

std::string ModuleFileName(HMODULE module) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  return std::string(path, length);
}

void RecordDetach(BOOL loading, const CLSID* classId) {
  if (!loading && IsEqualCLSID(*classId, CLSID_TestObject)) {
    ++DetachCalls;
  }
}

TEST(ModuleEntry, AttachOnFirstLoadDetachOnLastFree) {
  HMODULE first = LoadLibraryA(TEST_MODULE_PATH);
  ASSERT_NE(nullptr, first);
  HMODULE second = LoadLibraryA(TEST_MODULE_PATH);
  EXPECT_EQ(first, second);

  EXPECT_EQ(1, ModuleExport<TestModuleCounterFunction>(first, "TestModuleAttachCalls")());
  EXPECT_EQ(first, ModuleExport<TestModuleInstanceFunction>(first, "TestModuleInstance")());
  ModuleExport<TestModuleSetInitProbeFunction>(first, "TestModuleSetInitProbe")(RecordDetach);

  DetachCalls = 0;
  FreeLibrary(second);
  EXPECT_EQ(0, DetachCalls);
  FreeLibrary(first);
  EXPECT_EQ(1, DetachCalls);
}

// A thread of the module that runs on with no object left (a worker that
// destroyed its own filter) holds the module: DllCanUnloadNow answers S_FALSE
// until it has ended, and the module stays loaded under it when the
// application frees its own reference meanwhile; it goes with the thread.
TEST(ModuleEntry, AThreadThatOutlivesItsObjectsHoldsTheModule) {
  HMODULE module = LoadLibraryA(TEST_MODULE_PATH);
  ASSERT_NE(nullptr, module);
  const auto canUnloadNow = ModuleExport<HRESULT (*)()>(module, "DllCanUnloadNow");
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = ModuleExport<TestModuleStartHeldThreadFunction>(module, "TestModuleStartHeldThread")(release);
  ASSERT_NE(nullptr, thread);
  for (int tries = 0; tries < 5000 && canUnloadNow() == S_OK; ++tries) {
    Sleep(1);
  }
  EXPECT_EQ(S_FALSE, canUnloadNow()) << "a thread runs the module's code";

  const std::string path = ModuleFileName(module);
  FreeLibrary(module);
  EXPECT_NE(nullptr, GetModuleHandleA(path.c_str())) << "unloaded under the thread";
  SetEvent(release);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 10000));
  DWORD exitCode = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &exitCode));
  EXPECT_EQ(7u, exitCode);
  EXPECT_EQ(nullptr, GetModuleHandleA(path.c_str())) << "the thread's end lets the module go";
  CloseHandle(thread);
  CloseHandle(release);
}

}  // namespace
