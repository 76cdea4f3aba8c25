// COM creation: initialisation per thread, the runtime's own classes, and the
// answers for a class nobody registered and for a thread outside COM.
#include "report.h"
#include "side_thread.h"

namespace conformance {

namespace {

// A class id that nobody registers.
constexpr CLSID kUnregistered = {0x5E1F0C2B, 0x77A4, 0x4E0D, {0x9B, 0x1C, 0x3A, 0x60, 0x2D, 0x8E, 0x41, 0xF7}};

HRESULT CreateAllocator(IUnknown** out) {
  return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                          reinterpret_cast<void**>(out));
}

}  // namespace

void CheckComBeforeInitialisation(Report& report) {
  Group group(report, "COM");
  IUnknown* object = reinterpret_cast<IUnknown*>(static_cast<ULONG_PTR>(1));
  group.Equal("CoCreateInstance before any thread initialised COM", CreateAllocator(&object), CO_E_NOTINITIALIZED);
  group.Check("... sets the result to none", object == nullptr);
}

void CheckCom(Report& report) {
  Group group(report, "COM");
  // This thread stays in the multithreaded apartment for the rest of the run.
  group.Equal("CoInitializeEx, multithreaded", CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  group.Equal("CoInitializeEx again", CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  CoUninitialize();
  group.Equal("CoInitializeEx into the other model", CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED),
              RPC_E_CHANGED_MODE);

  IUnknown* object = nullptr;
  group.Equal("CoCreateInstance of a runtime class", CreateAllocator(&object), S_OK);
  if (object != nullptr) {
    object->Release();
  }
  object = reinterpret_cast<IUnknown*>(static_cast<ULONG_PTR>(1));
  group.Equal("CoCreateInstance of an unregistered class",
              CoCreateInstance(kUnregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              REGDB_E_CLASSNOTREG);
  group.Check("... sets the result to none", object == nullptr);

  // Differs by design. The platform puts a thread that never initialised COM
  // into the multithreaded apartment implicitly while that apartment exists;
  // the stand-in refuses it, so that module code which forgets to initialise
  // COM on its own threads fails on Linux instead of working by luck.
  HRESULT outside = E_FAIL;
  {
    SideThread thread([&]() -> DWORD {
      IUnknown* made = nullptr;
      outside = CreateAllocator(&made);
      if (made != nullptr) {
        made->Release();
      }
      return 0;
    });
    thread.Join(INFINITE);
  }
  group.Equal(kOnStandin ? "a thread outside COM, while the MTA exists, is refused (stand-in, by design)"
                         : "a thread outside COM, while the MTA exists, is in the MTA (platform)",
              outside, kOnStandin ? CO_E_NOTINITIALIZED : S_OK);

  // A thread of its own in the multithreaded apartment creates, and after
  // CoUninitialize cannot.
  HRESULT inside = E_FAIL;
  HRESULT afterLeaving = E_FAIL;
  {
    SideThread thread([&]() -> DWORD {
      if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        IUnknown* made = nullptr;
        inside = CreateAllocator(&made);
        if (made != nullptr) {
          made->Release();
        }
        CoUninitialize();
      }
      // Implicitly in the process's apartment on the platform again, refused on the stand-in.
      IUnknown* made = nullptr;
      afterLeaving = CreateAllocator(&made);
      if (made != nullptr) {
        made->Release();
      }
      return 0;
    });
    thread.Join(INFINITE);
  }
  group.Equal("a thread that joined the MTA creates", inside, S_OK);
  group.Equal(kOnStandin ? "... and after CoUninitialize is refused (stand-in, by design)"
                         : "... and after CoUninitialize is still in the process's MTA (platform)",
              afterLeaving, kOnStandin ? CO_E_NOTINITIALIZED : S_OK);

  void* memory = CoTaskMemAlloc(64);
  group.Check("CoTaskMemAlloc", memory != nullptr);
  CoTaskMemFree(memory);
  CoTaskMemFree(nullptr);
}

}  // namespace conformance
