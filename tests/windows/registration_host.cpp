// "registered": the platform's filter mapper lists Vellora with merit
// MERIT_DO_NOT_USE (0x00200000). "unregistered": creating the class fails
// with REGDB_E_CLASSNOTREG and the mapper no longer lists it.
#include <cstring>

#include "tests/windows/host_support.h"

namespace {

// Whether the mapper lists a filter with Vellora's class id and name among
// those of at least `merit`.
bool MapperLists(Checks& checks, IFilterMapper2* mapper, DWORD merit) {
  Ref<IEnumMoniker> monikers;
  // No pin, media type or category is asked for, so only the merit floor narrows the list: every
  // filter of at least `merit` comes back.
  const HRESULT hr = mapper->EnumMatchingFilters(monikers.Receive(), 0, FALSE, merit, FALSE, 0, nullptr, nullptr,
                                                 nullptr, FALSE, FALSE, 0, nullptr, nullptr, nullptr);
  // A failed enumeration counts as a failed check of its own and reads here as not listed.
  if (!checks.Check(hr == S_OK && monikers, "EnumMatchingFilters(merit 0x%08lx) (0x%08lx)",
                    static_cast<unsigned long>(merit), static_cast<unsigned long>(hr))) {
    return false;
  }
  bool found = false;
  IMoniker* next = nullptr;
  // The loop ends at the end of the list or at the first entry that matches both class id and
  // name.
  while (!found && monikers->Next(1, &next, nullptr) == S_OK) {
    Ref<IMoniker> moniker(next);
    Ref<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.ReceiveVoid())) || !bag) {
      continue;
    }
    VARIANT value;
    VariantInit(&value);
    // A missing or non-string CLSID property leaves CLSID_NULL, so the entry is skipped below.
    CLSID classId = CLSID_NULL;
    if (SUCCEEDED(bag->Read(L"CLSID", &value, nullptr)) && value.vt == VT_BSTR) {
      CLSIDFromString(value.bstrVal, &classId);
    }
    VariantClear(&value);
    if (!IsEqualCLSID(classId, CLSID_Vellora)) {
      continue;
    }
    // The class id alone is not enough: an entry with the right id but another name does not
    // count, and the search goes on.
    found = SUCCEEDED(bag->Read(L"FriendlyName", &value, nullptr)) && value.vt == VT_BSTR &&
            wcscmp(value.bstrVal, L"Vellora") == 0;
    VariantClear(&value);
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  Checks checks;
  // Any argument count other than one, or a word other than these two, is a usage failure.
  const bool registered = argc == 2 && std::strcmp(argv[1], "registered") == 0;
  if (!registered && !(argc == 2 && std::strcmp(argv[1], "unregistered") == 0)) {
    checks.Check(false, "usage: registration_host registered|unregistered");
    return checks.Finish();
  }
  if (!checks.Check(SUCCEEDED(CoInitialize(nullptr)), "CoInitialize")) {
    return checks.Finish();
  }
  {
    Ref<IFilterMapper2> mapper;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                  mapper.ReceiveVoid());
    if (checks.Check(SUCCEEDED(hr) && mapper, "the platform's filter mapper (0x%08lx)",
                     static_cast<unsigned long>(hr))) {
      if (registered) {
        checks.Check(MapperLists(checks, mapper.Get(), MERIT_DO_NOT_USE), "the mapper lists \"Vellora\"");
        // Listed at a floor of 0x00200000 but not at 0x00200001 pins the merit at exactly
        // MERIT_DO_NOT_USE.
        checks.Check(!MapperLists(checks, mapper.Get(), MERIT_DO_NOT_USE + 1),
                     "with merit 0x00200000: not among filters of higher merit");
      } else {
        // A floor of 0 admits filters of any merit.
        checks.Check(!MapperLists(checks, mapper.Get(), 0), "the mapper no longer lists \"Vellora\"");
      }
    }
    if (!registered) {
      Ref<IBaseFilter> filter;
      hr = CoCreateInstance(CLSID_Vellora, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.ReceiveVoid());
      checks.Check(hr == REGDB_E_CLASSNOTREG && !filter, "creating CLSID_Vellora fails with REGDB_E_CLASSNOTREG (0x%08lx)",
                   static_cast<unsigned long>(hr));
    }
  }
  // The scope above ends the mapper's and filter's Refs first, so they are gone before COM is
  // uninitialized.
  CoUninitialize();
  return checks.Finish();
}
