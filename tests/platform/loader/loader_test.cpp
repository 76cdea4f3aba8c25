// The loader, with a probe module of our own: DllMain on first load and last
// free, module names and file names, exports, and the stand-in answering for
// the platform's COM library.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform.h"
#include "standin_hooks.h"

namespace {

// One DllMain call as reported by the probe, recorded in the order the loader made the calls.
struct DllMainCall {
  HINSTANCE instance;
  DWORD reason;
};

// Shared by all tests and cleared in SetUp; it is appended to from whichever thread runs DllMain.
std::vector<DllMainCall> probeCalls;
// The answer given to process attach; a test sets it to FALSE to make the load fail.
BOOL probeAttachAnswer = TRUE;

}  // namespace

// Exported from the executable with default visibility so the probe module can call it by name,
// and so GetProcAddress on the main module finds it.
extern "C" __attribute__((visibility("default"))) BOOL LoaderProbeNotified(HINSTANCE instance, DWORD reason) {
  probeCalls.push_back({instance, reason});
  // Only attach can be refused; every other reason answers TRUE.
  return reason == DLL_PROCESS_ATTACH ? probeAttachAnswer : TRUE;
}

namespace {

// The path is made canonical, so file names reported by the loader compare equal as strings;
// kProbeName is the path's last component.
const std::string kProbePath = std::filesystem::canonical(LOADER_PROBE_PATH).string();
const std::string kProbeName = std::filesystem::path(kProbePath).filename().string();

template <class Function>
Function Export(HMODULE module, const char* name) {
  // Casts through a plain function pointer type; a null result from GetProcAddress stays null.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The string is built from the returned length, so a failure that returns 0 gives an empty string;
// paths longer than the 1024-byte buffer come back cut short.
std::string FileNameOf(HMODULE module) {
  char path[1024];
  const DWORD length = GetModuleFileNameA(module, path, sizeof(path));
  return std::string(path, length);
}

class LoaderTest : public ::testing::Test {
 protected:
  // Each test starts with no recorded calls and attach accepted, because these globals outlive
  // individual tests.
  void SetUp() override {
    probeCalls.clear();
    probeAttachAnswer = TRUE;
  }
};

TEST_F(LoaderTest, AttachOnFirstLoadAndDetachOnLastFree) {
  HMODULE first = LoadLibraryA(kProbePath.c_str());
  ASSERT_NE(first, nullptr);
  // A second load of the same path returns the same handle and does not call DllMain again.
  HMODULE second = LoadLibraryA(kProbePath.c_str());
  EXPECT_EQ(second, first);
  ASSERT_EQ(probeCalls.size(), 1u);
  EXPECT_EQ(probeCalls[0].reason, static_cast<DWORD>(DLL_PROCESS_ATTACH));
  EXPECT_EQ(probeCalls[0].instance, first);

  auto counter = Export<LONG (*)()>(first, "ProbeCounter");
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(counter(), 1);
  // The module is found both by its file name and by its full path.
  EXPECT_EQ(GetModuleHandleA(kProbeName.c_str()), first);
  EXPECT_EQ(GetModuleHandleA(kProbePath.c_str()), first);
  EXPECT_EQ(FileNameOf(first), kProbePath);

  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(probeCalls.size(), 1u) << "one load is left";
  // The export still runs after the first free because one load remains; the result 2 shows that
  // it is the same copy.
  EXPECT_EQ(counter(), 2);
  EXPECT_TRUE(FreeLibrary(second));
  ASSERT_EQ(probeCalls.size(), 2u);
  EXPECT_EQ(probeCalls[1].reason, static_cast<DWORD>(DLL_PROCESS_DETACH));
  EXPECT_EQ(probeCalls[1].instance, first);

  EXPECT_EQ(GetModuleHandleA(kProbeName.c_str()), nullptr);
  // After the last free, the old handle is unknown: its file name length is 0 with
  // ERROR_MOD_NOT_FOUND, it has no exports, and a further free fails.
  EXPECT_EQ(GetModuleFileNameA(first, nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(GetProcAddress(first, "ProbeCounter"), nullptr);
  EXPECT_FALSE(FreeLibrary(first));
}

// A thread running the module's own code frees the module's last reference
// and ends in the same call: the module is detached and unloaded, and the
// thread ends with the code it gave, never returning into the unloaded code.
TEST_F(LoaderTest, FreeLibraryAndExitThreadUnloadsUnderTheEndingThread) {
  HMODULE module = LoadLibraryA(kProbePath.c_str());
  ASSERT_NE(module, nullptr);
  const auto routine = Export<LPTHREAD_START_ROUTINE>(module, "ProbeUnloadingThread");
  ASSERT_NE(routine, nullptr);
  // The module handle is the thread's parameter, which ProbeUnloadingThread passes to
  // FreeLibraryAndExitThread together with exit code 7.
  HANDLE thread = CreateThread(nullptr, 0, routine, module, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD exitCode = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &exitCode));
  EXPECT_EQ(exitCode, 7u);
  CloseHandle(thread);
  // The module is gone once the thread has ended, and its detach is the second recorded call.
  EXPECT_EQ(GetModuleHandleA(kProbeName.c_str()), nullptr);
  ASSERT_EQ(probeCalls.size(), 2u);
  EXPECT_EQ(probeCalls[1].reason, static_cast<DWORD>(DLL_PROCESS_DETACH));
}

TEST_F(LoaderTest, ALoadAfterTheLastFreeIsAFreshCopy) {
  HMODULE module = LoadLibraryA(kProbePath.c_str());
  Export<LONG (*)()>(module, "ProbeCounter")();
  FreeLibrary(module);
  module = LoadLibraryA(kProbePath.c_str());
  // Reading 1 again shows that the static counter started afresh, so the second load mapped a new
  // copy.
  EXPECT_EQ(Export<LONG (*)()>(module, "ProbeCounter")(), 1);
  FreeLibrary(module);
  // Two attaches and two detaches, one pair for each copy.
  EXPECT_EQ(probeCalls.size(), 4u);
}

TEST_F(LoaderTest, RefusedAttachIsFollowedByDetachAndFailsTheLoad) {
  // DllMain answers FALSE to attach; the load must then fail with ERROR_DLL_INIT_FAILED after a
  // detach call and leave no module behind.
  probeAttachAnswer = FALSE;
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA(kProbePath.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  ASSERT_EQ(probeCalls.size(), 2u);
  EXPECT_EQ(probeCalls[1].reason, static_cast<DWORD>(DLL_PROCESS_DETACH));
  EXPECT_EQ(GetModuleHandleA(kProbeName.c_str()), nullptr);

  // A later load with attach accepted still works, so the refused load left no state behind.
  probeAttachAnswer = TRUE;
  HMODULE module = LoadLibraryA(kProbePath.c_str());
  EXPECT_NE(module, nullptr);
  FreeLibrary(module);
}

TEST_F(LoaderTest, ConcurrentLoadsAndFreesPairAttachWithDetach) {
  // Returns 1 at the first failed load or missing export and 0 after 200 clean rounds; the
  // thread's exit code carries that result.
  auto loadAndFree = [](LPVOID) -> DWORD {
    for (int round = 0; round < 200; ++round) {
      HMODULE module = LoadLibraryA(kProbePath.c_str());
      if (module == nullptr || GetProcAddress(module, "ProbeCounter") == nullptr) {
        return 1;
      }
      FreeLibrary(module);
    }
    return 0;
  };
  HANDLE threads[] = {CreateThread(nullptr, 0, loadAndFree, nullptr, 0, nullptr),
                      CreateThread(nullptr, 0, loadAndFree, nullptr, 0, nullptr)};
  for (HANDLE thread : threads) {
    WaitForSingleObject(thread, INFINITE);
    // Starts at 1, so a failing GetExitCodeThread counts as a failure.
    DWORD failed = 1;
    GetExitCodeThread(thread, &failed);
    EXPECT_EQ(failed, 0u);
    CloseHandle(thread);
  }
  // DllMain runs under the loader lock, so the calls form a clean sequence.
  ASSERT_FALSE(probeCalls.empty());
  // DllMain runs only on a first load or a last free, so attaches and detaches must alternate
  // starting with an attach; an even total means the last free detached.
  for (size_t at = 0; at < probeCalls.size(); ++at) {
    EXPECT_EQ(probeCalls[at].reason, static_cast<DWORD>(at % 2 == 0 ? DLL_PROCESS_ATTACH : DLL_PROCESS_DETACH));
  }
  EXPECT_EQ(probeCalls.size() % 2, 0u);
}

TEST_F(LoaderTest, FilesThatCannotBeLoaded) {
  // A text file with a library suffix, written to the test temp directory and removed at the end.
  const std::string notALibrary = testing::TempDir() + "/not_a_library.so";
  std::ofstream(notALibrary) << "plain text";
  struct Case {
    std::string path;
    DWORD error;
  };
  // A missing absolute path, a bare name that is not found, and a file that is not a library.
  const Case cases[] = {{"/no/such/module.so", ERROR_MOD_NOT_FOUND},
                        {"no_such_module.so", ERROR_MOD_NOT_FOUND},
                        {notALibrary, ERROR_BAD_EXE_FORMAT}};
  for (const Case& given : cases) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(given.path.c_str()), nullptr) << given.path;
    EXPECT_EQ(GetLastError(), given.error) << given.path;
  }
  // None of these loads reached DllMain.
  EXPECT_EQ(probeCalls.size(), 0u);
  std::remove(notALibrary.c_str());
}

TEST_F(LoaderTest, ModuleFileNameCutsToTheBufferLikeThePlatform) {
  HMODULE module = LoadLibraryA(kProbePath.c_str());
  const DWORD length = static_cast<DWORD>(kProbePath.size());
  struct Case {
    DWORD size;
    DWORD result;
    DWORD error;  // 0: not set
  };
  // For a path of length L: a buffer of L+1 fits the path and its terminator, returns L and sets
  // no error; a buffer of L returns L with ERROR_INSUFFICIENT_BUFFER and holds L-1 characters plus
  // the terminator; a buffer of 5 holds four characters.
  const Case cases[] = {{length + 1, length, 0},
                        {length, length, ERROR_INSUFFICIENT_BUFFER},
                        {5, 5, ERROR_INSUFFICIENT_BUFFER},
                        {1, 1, ERROR_INSUFFICIENT_BUFFER}};
  for (const Case& given : cases) {
    // One extra '#' byte past the given size catches any write past the buffer.
    std::vector<char> buffer(given.size + 1, '#');
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(module, buffer.data(), given.size), given.result) << given.size;
    EXPECT_EQ(GetLastError(), given.error) << given.size;
    // The expected text is at most size-1 characters, because the last byte holds the terminator;
    // a size of 1 gives an empty string.
    const size_t written = std::min<size_t>(given.size - 1, length);
    EXPECT_EQ(std::string(buffer.data()), kProbePath.substr(0, written)) << given.size;
    EXPECT_EQ(buffer[given.size], '#') << "wrote past the buffer";
  }
  FreeLibrary(module);

  // A null module names the running executable, which /proc/self/exe resolves to;
  // GetModuleHandleA(nullptr) must give the same module.
  EXPECT_EQ(FileNameOf(nullptr), std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(FileNameOf(GetModuleHandleA(nullptr)), FileNameOf(nullptr));
  SetLastError(0);
  char path[16];
  // A made-up handle gives 0 and ERROR_MOD_NOT_FOUND.
  EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(0x1234), path, sizeof(path)), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(LoaderTest, GetProcAddressFindsOnlyTheModulesOwnExports) {
  HMODULE module = LoadLibraryA(kProbePath.c_str());
  EXPECT_NE(GetProcAddress(module, "DllMain"), nullptr);
  // ProbeUnexported is in the module but not exported, and CoInitializeEx is exported by a
  // different module, so lookups must stay within this module's own exports.
  for (const char* absent : {"ProbeUnexported", "NoSuchExport", "CoInitializeEx"}) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, absent), nullptr) << absent;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND)) << absent;
  }
  FreeLibrary(module);

  // The executable's own exports are found through the main module handle.
  EXPECT_EQ(Export<BOOL (*)(HINSTANCE, DWORD)>(GetModuleHandleA(nullptr), "LoaderProbeNotified"), &LoaderProbeNotified);
  EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(0x1234), "DllMain"), nullptr);
}

TEST_F(LoaderTest, PlatformLibraryNamesResolveToTheStandIn) {
  HMODULE ole32 = GetModuleHandleA("ole32.dll");
  ASSERT_NE(ole32, nullptr);
  // The ole32 handle resolves CoInitializeEx to the same function the test links against.
  EXPECT_EQ(Export<HRESULT (*)(LPVOID, DWORD)>(ole32, "CoInitializeEx"), &CoInitializeEx);
  for (const char* name : {"OLE32.DLL", "ole32", "combase.dll", "Kernel32.dll"}) {
    EXPECT_EQ(GetModuleHandleA(name), ole32) << name;
  }
  EXPECT_EQ(LoadLibraryA("ole32.dll"), ole32);
  EXPECT_TRUE(FreeLibrary(ole32));
  EXPECT_NE(FileNameOf(ole32).find("standin"), std::string::npos);

  // Hiding affects only the ole32.dll name, in any case; combase.dll still resolves, and the name
  // comes back once shown again.
  StandinHideModule("ole32.dll", TRUE);
  SetLastError(0);
  EXPECT_EQ(GetModuleHandleA("Ole32.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(GetModuleHandleA("combase.dll"), ole32);
  StandinHideModule("ole32.dll", FALSE);
  EXPECT_EQ(GetModuleHandleA("ole32.dll"), ole32);

  EXPECT_EQ(GetModuleHandleA("quartz.dll"), nullptr);
}

}  // namespace
