// Object creation by class id: the runtime's own classes first, then the
// in-process servers that the registry names. Only a thread that has entered
// an apartment may create objects. `*out` is none after every failure.
#include <string>

#include "com/apartment.h"
#include "common/export_guard.h"
#include "com/inproc_servers.h"
#include "com/registered_server.h"
#include "com/runtime_class_factory.h"
#include "com/runtime_classes.h"

namespace {

using standin::RuntimeClass;
using standin::RuntimeClassState;

// Answers for everything but the in-process server path; `*row` or `*path`
// is set when creation can go ahead.
HRESULT LocateClass(REFCLSID classId, DWORD context, const RuntimeClass** row, std::optional<std::string>* path) {
  // Every check here answers before any class table is searched. A thread with no apartment
  // therefore gets CO_E_NOTINITIALIZED, even for a runtime class.
  if (!standin::ThreadHasApartment()) {
    return CO_E_NOTINITIALIZED;
  }
  // Only in-process creation is served. A context without CLSCTX_INPROC_SERVER finds nothing, not
  // even a runtime class.
  if ((context & CLSCTX_INPROC_SERVER) == 0) {
    return REGDB_E_CLASSNOTREG;
  }
  switch (standin::FindRuntimeClass(classId, row)) {
    case RuntimeClassState::Available:
      return S_OK;
    // A hidden runtime class is reported as not registered. The registry is not searched for it
    // either.
    case RuntimeClassState::Hidden:
      return REGDB_E_CLASSNOTREG;
    case RuntimeClassState::Absent:
      break;
  }
  *path = standin::FindRegisteredServer(classId);
  return path->has_value() ? S_OK : REGDB_E_CLASSNOTREG;
}

HRESULT CreateObject(REFCLSID classId, IUnknown* outer, DWORD context, REFIID iid, void** out) {
  const RuntimeClass* row = nullptr;
  std::optional<std::string> path;
  const HRESULT result = LocateClass(classId, context, &row, &path);
  if (FAILED(result)) {
    return result;
  }
  // On success exactly one of row and path is set: row for a runtime class, path for a registered
  // server.
  if (row != nullptr) {
    return row->create(outer, iid, out);
  }
  return standin::InprocServers::Instance().CreateInstance(*path, classId, outer, iid, out);
}

HRESULT FindClassObject(REFCLSID classId, DWORD context, REFIID iid, void** out) {
  const RuntimeClass* row = nullptr;
  std::optional<std::string> path;
  HRESULT result = LocateClass(classId, context, &row, &path);
  if (FAILED(result)) {
    return result;
  }
  if (row != nullptr) {
    // The factory starts with a count of zero. The AddRef/Release pair around QueryInterface frees
    // it when QueryInterface fails, and otherwise leaves only the caller's reference.
    IClassFactory* factory = new standin::RuntimeClassFactory(row->create);
    factory->AddRef();
    result = factory->QueryInterface(iid, out);
    factory->Release();
    return result;
  }
  return standin::InprocServers::Instance().GetClassObject(*path, classId, iid, out);
}

}  // namespace

extern "C" {

HRESULT WINAPI CoCreateInstance(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = nullptr;
  // Guarded turns an exception thrown during creation into E_OUTOFMEMORY. *out is cleared again
  // after any failure because a failing creation function may have written to it.
  const HRESULT result =
      standin::Guarded<HRESULT>(E_OUTOFMEMORY, [&] { return CreateObject(classId, outer, context, iid, out); });
  if (FAILED(result)) {
    *out = nullptr;
  }
  return result;
}

HRESULT WINAPI CoGetClassObject(REFCLSID classId, DWORD context, LPVOID, REFIID iid, LPVOID* out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = nullptr;
  const HRESULT result =
      standin::Guarded<HRESULT>(E_OUTOFMEMORY, [&] { return FindClassObject(classId, context, iid, out); });
  if (FAILED(result)) {
    *out = nullptr;
  }
  return result;
}

void WINAPI CoFreeUnusedLibraries() {
  // Each loaded server is asked, through InprocServers::FreeUnused, whether it can be unloaded
  // now.
  standin::GuardedVoid([] { standin::InprocServers::Instance().FreeUnused(); });
}

}  // extern "C"
